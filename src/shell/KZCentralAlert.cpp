/*
 * Routes the request layer's alert hook to a one-button AlertView, and moves to the main thread
 * when the hook fires on another thread.
 */
#include "KZCentralAlert.h"

#include "AlertView.h"
#include "KZBaseHttpRequest.h"

#include <QCoreApplication>
#include <QThread>

void KZCentralAlert::install()
{
    KZBaseHttpRequest::setAlertHook([](const QString &message) {
        // With no application object there is nowhere to show the alert, so the message is
        // dropped.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        // Widgets live on the main thread only.
        if (QThread::currentThread() == app->thread())
            showAlert(message);
        else
            QMetaObject::invokeMethod(
                app, [message] { showAlert(message); }, Qt::QueuedConnection);
    });
}

AlertView *KZCentralAlert::showAlert(const QString &message)
{
    auto *alert = new AlertView(QStringLiteral(""), message, QStringLiteral("确定"));
    alert->show();
    return alert;
}
