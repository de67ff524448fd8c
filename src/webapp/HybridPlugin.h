#pragma once

#include "PluginCommand.h"
#include "PluginResult.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class CommandDelegate;
class KZBaseViewController;

// The base of every plug-in a web page reaches through the bridge. One
// instance per container page, made on the first call of one of its service
// names (or when the page starts), living as long as the page. A plug-in
// lists its actions in its constructor; the container calls handle() on the
// main thread, one call at a time, in the page's order.
class HybridPlugin : public QObject {
    Q_OBJECT
public:
    explicit HybridPlugin(CommandDelegate *commandDelegate);
    ~HybridPlugin() override;

    // Runs the action the command names; false when the plug-in has no such
    // action (the container then answers ERROR).
    virtual bool handle(const PluginCommand &command);

    // Called once, after construction, for plug-ins started with the page.
    virtual void pluginInitialize() {}

    CommandDelegate *commandDelegate() const { return m_commandDelegate; }
    // The container page, when there is one.
    KZBaseViewController *viewController() const;

    bool hasAction(const QString &action) const { return m_actions.contains(action); }
    // The app whose page calls (CommandDelegate::webAppId); empty without one.
    QString webAppId() const;

protected:
    using Action = std::function<void(const PluginCommand &)>;
    void addAction(const QString &name, Action action);

    // Answers on the command's callback id.
    void send(const PluginResult &result, const PluginCommand &command) const;

private:
    CommandDelegate *m_commandDelegate;
    QHash<QString, Action> m_actions;
};
