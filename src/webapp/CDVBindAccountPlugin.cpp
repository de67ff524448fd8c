/*
 * Handles the page's "bindAccount" command: its arguments become a KZAccountBinding::Binding,
 * which KZAccountBinding::bind sends to its bind path, and the reply it passes back goes to the
 * page under that command. Account data updates are handed straight to KZAccountBinding.
 */
#include "CDVBindAccountPlugin.h"

#include "KZAccountBinding.h"
#include "KZSessionAccess.h"
#include "StringUtility.h"

#include <QPointer>

CDVBindAccountPlugin::CDVBindAccountPlugin(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("bindAccount"), [this](const PluginCommand &command) { bindAccount(command); });
}

void CDVBindAccountPlugin::bindAccount(const PluginCommand &command)
{
    if (command.count() < 3)
        return;
    KZAccountBinding::Binding binding{.accountType = KZSessionAccess::textOf(command.argumentAt(0)),
                                      .accountTypeName = KZSessionAccess::textOf(command.argumentAt(1)),
                                      .number = KZSessionAccess::textOf(command.argumentAt(2)),
                                      .nickName = KZSessionAccess::textOf(command.argumentAt(3))};
    // A nickname of only blank space is sent as a null text, the same as none given.
    if (StringUtility::isBlankString(binding.nickName))
        binding.nickName = QString();
    // The reply can arrive after the plug-in is deleted; the guarded pointer is then null and the
    // reply is dropped.
    QPointer<CDVBindAccountPlugin> self(this);
    KZAccountBinding::bind(QLatin1String(KZAccountBinding::kBindPath), KZAccountBinding::requestFields(binding),
                           binding, [self, command](const PluginResult &reply, bool) {
                               if (self)
                                   self->send(reply, command);
                           });
}

void CDVBindAccountPlugin::updateAccountData(const UserInfoModel &record)
{
    KZAccountBinding::updateAccountData(record);
}
