/*
 * Test backend for the SinaWeibo client. logIn counts the call and, on the next event-loop turn,
 * reports success with the configured token, user id and an expiry one hour ahead, or reports
 * failure with "cancelled". logOut only counts. send passes each request to KZSinaWeiboApi with
 * its parent client's token.
 */
#pragma once

// A Sina Weibo library whose log-in the test scripts and whose API requests
// go over HTTPS to the configured API host (the test platform).

#include "KZSinaWeiboApi.h"
#include "SinaWeibo.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

class ScriptedSinaWeiboBackend : public SinaWeibo::Backend {
public:
    static constexpr const char *kToken = "demo-weibo-token";
    QString userId = QStringLiteral("demo-weibo-uid");
    QString accessToken = QLatin1String(kToken);
    bool succeed = true;
    int logIns = 0;
    int logOuts = 0;

    void logIn(SinaWeibo *client) override
    {
        ++logIns;
        // The fields are copied now and the client is held by QPointer. Later edits to the fields
        // therefore do not change this log-in, and a client deleted before the timer fires gets no
        // report.
        QPointer<SinaWeibo> target(client);
        const QString id = userId;
        const QString token = accessToken;
        const bool ok = succeed;
        QTimer::singleShot(0, [target, id, token, ok] {
            if (!target)
                return;
            if (ok)
                target->didLogIn(token, id, QDateTime::currentDateTimeUtc().addSecs(3600));
            else
                target->didFailLogIn(QStringLiteral("cancelled"));
        });
    }
    void logOut(SinaWeibo *) override { ++logOuts; }
    bool handleOpenURL(SinaWeibo *, const QUrl &) override { return false; }
    void send(SinaWeiboRequest *request) override
    {
        // A request whose parent is not a SinaWeibo is sent with an empty token.
        auto *client = qobject_cast<SinaWeibo *>(request->parent());
        KZSinaWeiboApi::send(request, client ? client->accessToken() : QString());
    }
};
