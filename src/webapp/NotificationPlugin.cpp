/*
 * Registers a toast action that shows a plug-in argument as a short notice on the plug-in's page.
 */
#include "NotificationPlugin.h"

#include "KZBaseViewController.h"

#include <QJsonValue>

NotificationPlugin::NotificationPlugin(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("toast"), [this](const PluginCommand &command) { toast(command); });
}

void NotificationPlugin::toast(const PluginCommand &command)
{
    if (command.count() < 1)
        return;
    KZBaseViewController *page = viewController();
    if (!page)
        return;
    const QJsonValue text = command.argumentAt(0);
    // Numbers and flags are shown as the page wrote them.
    page->showMBHudAWhile(text.isString() ? text.toString() : text.toVariant().toString());
}
