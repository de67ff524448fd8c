#include "KZCDVAppMenu.h"

#include "CommandDelegate.h"
#include "NotificationCenter.h"
#include "WebAppNotifications.h"

#include <QJsonObject>

KZCDVAppMenu::KZCDVAppMenu(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("setBackButton"), [this](const PluginCommand &command) { setBackButton(command); });
    addAction(QStringLiteral("exitApp"), [this](const PluginCommand &command) { exitApp(command); });
}

void KZCDVAppMenu::setBackButton(const PluginCommand &command)
{
    if (command.count() < 1 || !commandDelegate())
        return;
    const QJsonValue value = command.argumentAt(0);
    // The integer value of a number or of a text's leading digits.
    const int flag = value.isString() ? value.toString().trimmed().toInt() : value.toInt(int(value.toDouble()));
    commandDelegate()->setPageHandlesBack(flag != 0);
}

void KZCDVAppMenu::exitApp(const PluginCommand &command)
{
    NotificationCenter::defaultCenter().postNotificationName(
        QLatin1String(WebAppNotifications::kQuitApp), QJsonObject{{QStringLiteral("callbackId"), command.callbackId()},
                                                                  {QStringLiteral("service"), command.service()},
                                                                  {QStringLiteral("action"), command.action()}});
}
