/*
 * Keeps a plug-in's actions by name and runs the one a command names. Answers and the app id go
 * through the command delegate; with no delegate nothing is sent and the id is empty.
 */
#include "HybridPlugin.h"

#include "CommandDelegate.h"
#include "KZBaseViewController.h"

HybridPlugin::HybridPlugin(CommandDelegate *commandDelegate) : m_commandDelegate(commandDelegate) {}

HybridPlugin::~HybridPlugin() = default;

// The action runs at once, within this call; true means only that it was found, not that it
// succeeded.
bool HybridPlugin::handle(const PluginCommand &command)
{
    const auto it = m_actions.constFind(command.action());
    if (it == m_actions.constEnd())
        return false;
    (*it)(command);
    return true;
}

KZBaseViewController *HybridPlugin::viewController() const
{
    return m_commandDelegate ? m_commandDelegate->viewController() : nullptr;
}

void HybridPlugin::addAction(const QString &name, Action action)
{
    m_actions.insert(name, std::move(action));
}

void HybridPlugin::send(const PluginResult &result, const PluginCommand &command) const
{
    if (m_commandDelegate)
        m_commandDelegate->sendPluginResult(result, command.callbackId());
}

QString HybridPlugin::webAppId() const
{
    return m_commandDelegate ? m_commandDelegate->webAppId() : QString();
}
