/*
 * Each recording backend pairs knobs the test sets before the app calls (installed, supportApi,
 * token, handleUrls and the like) with records the test reads afterwards, appended in call order.
 * Getters and plain recorders are defined inline here. Calls that queue answers, keep handlers or
 * consume scripted responses are defined in RecordingBackends.cpp. The knobs default to success,
 * except push registration, which fails until a token is set.
 */
#pragma once

// Recording back-ends for the stand-ins of the phone's services: each
// records what the app asked of it and answers as the test scripts it.
// Install one with TestKit::overrideBackend<Service>(backend).

#include "Analytics.h"
#include "MessageComposer.h"
#include "PushRegistrar.h"
#include "SinaWeibo.h"
#include "TencentOAuth.h"
#include "WeChatApi.h"
#include "WeiboApi.h"
#include "YixinApi.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// A backend for tests: records every call; answers a registration with the
// token when one is set, else with the error.
class RecordingPushBackend : public PushRegistrar::Backend {
public:
    // Empty by default, so a fresh backend answers every registration with the failure handler.
    std::optional<QByteArray> token;
    // Passed to the failure handler only while token is empty.
    QString error = QStringLiteral("remote notifications are not available");

    // Counts registerForRemoteNotifications calls; registeredTypes holds each call's types value
    // in the same order.
    int registrations = 0;
    QList<int> registeredTypes;
    int unregistrations = 0;
    // Every badge value set, in order, so the last entry is the badge now shown.
    QList<int> badgeNumbers;
    // cancelAllLocalNotifications only counts in cancellations; it does not clear this list.
    QList<PushRegistrar::LocalNotification> scheduled;
    int cancellations = 0;

    void registerForRemoteNotifications(int types, PushRegistrar::TokenHandler registered,
                                        PushRegistrar::FailureHandler failed) override;
    void unregisterForRemoteNotifications() override { ++unregistrations; }
    void setBadgeNumber(int number) override { badgeNumbers.append(number); }
    void scheduleLocalNotification(const PushRegistrar::LocalNotification &notification) override
    {
        scheduled.append(notification);
    }
    void cancelAllLocalNotifications() override { ++cancellations; }
};

// Records the keys it was started with. Never log them.
class RecordingAnalyticsBackend : public Analytics::Backend {
public:
    // One entry per start, so a second start with the same key shows as a duplicate.
    QStringList startedKeys;
    QStringList events;
    void startWithAppKey(const QString &appKey) override { startedKeys.append(appKey); }
    // Always available; no knob turns it off.
    bool isAvailable() const override { return true; }
    void event(const QString &eventId) override { events.append(eventId); }
};

// Both composers there and able to send; finishMessage / finishMail end the
// oldest composer still shown.
class RecordingComposerBackend : public MessageComposer::Backend {
public:
    // messageClass and mailClass answer whether a composer exists; textCapable and mailCapable
    // answer whether it can send.
    bool messageClass = true;
    bool textCapable = true;
    bool mailClass = true;
    bool mailCapable = true;
    // Every controller presented, in order; entries stay after the composer is finished, unlike
    // the handlers.
    QList<MessageComposeViewController> presentedMessages;
    QList<MailComposeViewController> presentedMails;

    bool messageComposerAvailable() const override { return messageClass; }
    bool canSendText() const override { return textCapable; }
    bool mailComposerAvailable() const override { return mailClass; }
    bool canSendMail() const override { return mailCapable; }
    void presentMessageComposer(const MessageComposeViewController &controller,
                                MessageComposer::MessageFinished finished) override;
    void presentMailComposer(const MailComposeViewController &controller,
                             MessageComposer::MailFinished finished) override;
    bool finishMessage(MessageComposeResult result);
    bool finishMail(MailComposeResult result, const QString &error = {});

private:
    // One handler per composer presented and not yet finished; finishMessage and finishMail take
    // from the front.
    QList<MessageComposer::MessageFinished> m_messageHandlers;
    QList<MessageComposer::MailFinished> m_mailHandlers;
};

// Installed unless told otherwise; a URL handed back delivers the first
// queued answer.
class RecordingWeChatBackend : public WeChatApi::Backend {
public:
    // installed also sets what both sendReq overloads return; supportApi is only reported, never
    // checked by other calls.
    bool installed = true;
    bool supportApi = true;
    QStringList registeredIds;
    QList<WeChatApi::SendMessageReq> sentMessages;
    QList<WeChatApi::SendAuthReq> sentAuths;
    QList<QUrl> openedUrls;
    // Scripted by the test; each handleOpenURL call removes and delivers the first entry.
    QList<WeChatApi::Resp> pendingResponses;

    bool registerApp(const QString &appId) override;
    bool isWXAppInstalled() const override { return installed; }
    bool isWXAppSupportApi() const override { return supportApi; }
    bool sendReq(const WeChatApi::SendMessageReq &request) override;
    bool sendReq(const WeChatApi::SendAuthReq &request) override;
    bool handleOpenURL(const QUrl &url, WeChatApi::Delegate *delegate) override;
};

class RecordingYixinBackend : public YixinApi::Backend {
public:
    // Same scheme as the WeChat backend: installed drives sendReq's result and pendingResponses
    // feeds handleOpenURL.
    bool installed = true;
    bool supportApi = true;
    QStringList registeredIds;
    QList<YixinApi::SendMessageReq> sentMessages;
    QList<QUrl> openedUrls;
    QList<YixinApi::Resp> pendingResponses;

    bool registerApp(const QString &appId) override;
    bool isYXAppInstalled() const override { return installed; }
    bool isYXAppSupportApi() const override { return supportApi; }
    bool sendReq(const YixinApi::SendMessageReq &request) override;
    bool handleOpenURL(const QUrl &url, YixinApi::Delegate *delegate) override;
};

class RecordingQQBackend : public TencentOAuth::Backend {
public:
    // installed also selects the result code sendText returns.
    bool installed = true;
    bool supportSSO = true;
    bool startAuthorisation = true; // false: authorize answers false
    // The permissions of each authorize call, in order; authorising keeps only the latest client.
    QList<QStringList> authorisations;
    // Counted only; getUserInfo always answers true and ignores the client.
    int userInfoRequests = 0;
    QList<QUrl> openedUrls;
    QStringList sentTexts;
    QPointer<TencentOAuth> authorising;

    bool iphoneQQInstalled() const override { return installed; }
    bool iphoneQQSupportSSOLogin() const override { return supportSSO; }
    bool authorize(TencentOAuth *oauth, const QStringList &permissions) override;
    bool getUserInfo(TencentOAuth *oauth) override;
    bool handleOpenURL(const QUrl &url) override;
    int sendText(const QString &text) override;
};

class RecordingSinaWeiboBackend : public SinaWeibo::Backend {
public:
    // Counts only; the client passed to logIn and logOut is not kept.
    int logIns = 0;
    int logOuts = 0;
    QList<QUrl> openedUrls;
    // What handleOpenURL answers; the URL is recorded regardless.
    bool handleUrls = true;
    // QPointer entries read as null once a sent request is destroyed.
    QList<QPointer<SinaWeiboRequest>> requests;

    void logIn(SinaWeibo *) override { ++logIns; }
    void logOut(SinaWeibo *) override { ++logOuts; }
    bool handleOpenURL(SinaWeibo *client, const QUrl &url) override;
    void send(SinaWeiboRequest *request) override { requests.append(request); }
};

class RecordingTencentWeiboBackend : public WeiboApi::Backend {
public:
    // cancellations counts cancelAuth calls; requests keeps a copy of each request, in order.
    int logins = 0;
    int cancellations = 0;
    QList<WeiboApi::Request> requests;
    QList<QUrl> openedUrls;
    // What handleOpenURL answers; the client argument is ignored and the URL recorded regardless.
    bool handleUrls = true;

    void loginWithDelegate(WeiboApi *) override { ++logins; }
    void request(WeiboApi *, const WeiboApi::Request &request) override { requests.append(request); }
    void cancelAuth(WeiboApi *) override { ++cancellations; }
    bool handleOpenURL(WeiboApi *, const QUrl &url) override;
};
