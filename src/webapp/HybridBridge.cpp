#include "HybridBridge.h"

#include "HybridPlugin.h"
#include "Logging.h"
#include "PluginRegistry.h"

#include <QJsonDocument>

HybridBridge::HybridBridge(ContainerConfig config, CommandDelegate *commandDelegate,
                           std::function<bool(const QUrl &)> allowed, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_commandDelegate(commandDelegate), m_allowed(std::move(allowed))
{
    m_pluginsByClass.reserve(kPluginRoom);
    m_gatheringTimer = new QTimer(this);
    m_gatheringTimer->setSingleShot(true);
    m_gatheringTimer->setInterval(kGatheringMs);
    connect(m_gatheringTimer, &QTimer::timeout, this, [this] {
        // A page that never ends its call keeps nothing of it.
        if (m_gathering)
            m_gathering = Gathering{m_gathering->callbackId, {}, QStringLiteral("arguments not ended in time")};
    });
}

HybridBridge::~HybridBridge()
{
    qDeleteAll(m_pluginsByClass);
}

bool HybridBridge::attach(const QString &href)
{
    const bool allowed = m_allowed && m_allowed(QUrl(href));
    if (!allowed)
        KZLOG_WARN("no bridge for a page outside the web app");
    return allowed;
}

void HybridBridge::exec(const QString &href, const QString &callbackId, const QString &service, const QString &action,
                        const QJsonValue &arguments)
{
    QString why;
    run(href, callbackId, PluginCommand::fromCall(callbackId, service, action, arguments, &why), why);
}

qsizetype HybridBridge::utf8LengthUpToCap(QStringView text)
{
    // Every character is at least one byte and at most three (a pair of
    // surrogates is four for two): most texts need no count.
    if (text.size() > kMaxArgumentsLength)
        return text.size();
    if (text.size() * 3 <= kMaxArgumentsLength)
        return text.size();
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        bytes += u < 0x80 ? 1 : (u < 0x800 || c.isSurrogate()) ? 2 : 3;
        if (bytes > kMaxArgumentsLength)
            break;
    }
    return bytes;
}

void HybridBridge::appendArguments(const QString &href, const QString &callbackId, const QString &piece)
{
    if (!m_allowed || !m_allowed(QUrl(href)) || !PluginCommand::isPlainName(callbackId))
        return;
    // The sizes first, before any copy: a piece too long, or one that takes
    // the call past the cap, leaves only the refusal.
    if (!m_gathering || m_gathering->callbackId != callbackId) {
        m_gathering = Gathering{callbackId, {}, {}};
        m_gatheringTimer->start();
    }
    if (!m_gathering->refusal.isEmpty())
        return;
    if (piece.size() > kArgumentsPieceLength ||
        m_gathering->text.size() + utf8LengthUpToCap(piece) > kMaxArgumentsLength) {
        m_gathering = Gathering{callbackId, {}, QStringLiteral("arguments too large")};
        return;
    }
    m_gathering->text += piece.toUtf8();
}

void HybridBridge::execText(const QString &href, const QString &callbackId, const QString &service,
                            const QString &action, const QString &argumentsJson)
{
    QString why;
    std::optional<Gathering> gathered;
    if (m_gathering && m_gathering->callbackId == callbackId)
        gathered.swap(m_gathering);
    m_gathering.reset();
    m_gatheringTimer->stop();
    const qsizetype before = gathered ? gathered->text.size() : 0;
    if (gathered && !gathered->refusal.isEmpty()) {
        run(href, callbackId, std::nullopt, gathered->refusal);
        return;
    }
    if (before + utf8LengthUpToCap(argumentsJson) > kMaxArgumentsLength) {
        why = QStringLiteral("arguments too large");
        run(href, callbackId, std::nullopt, why);
        return;
    }
    QByteArray text = gathered ? std::move(gathered->text) : QByteArray();
    text += argumentsJson.toUtf8();
    gathered.reset();
    run(href, callbackId, PluginCommand::fromCallText(callbackId, service, action, text, &why), why);
}

void HybridBridge::run(const QString &href, const QString &callbackId, const std::optional<PluginCommand> &command,
                       const QString &why)
{
    if (!m_allowed || !m_allowed(QUrl(href))) {
        KZLOG_WARN("plug-in call from a page outside the web app dropped");
        return;
    }
    if (!command) {
        KZLOG_WARN("bad plug-in call: {}", why);
        if (PluginCommand::isPlainName(callbackId)) {
            m_openCallbacks.insert(callbackId);
            sendPluginResult(PluginResult::error(why), callbackId);
        }
        return;
    }
    m_openCallbacks.insert(command->callbackId());
    dispatch(*command);
}

void HybridBridge::dispatch(const PluginCommand &command)
{
    HybridPlugin *plugin = pluginFor(command.service());
    if (!plugin) {
        KZLOG_WARN("no plug-in for service {}", command.service());
        sendPluginResult(PluginResult::error(QStringLiteral("unknown service: %1").arg(command.service())),
                         command.callbackId());
        return;
    }
    if (!plugin->handle(command)) {
        KZLOG_WARN("service {} has no action {}", command.service(), command.action());
        sendPluginResult(PluginResult::error(QStringLiteral("unknown action: %1").arg(command.action())),
                         command.callbackId());
    }
}

void HybridBridge::sendPluginResult(const PluginResult &result, const QString &callbackId)
{
    if (!m_openCallbacks.contains(callbackId)) {
        KZLOG_INFO("answer on a spent callback id dropped");
        return;
    }
    if (!result.keepCallback())
        m_openCallbacks.remove(callbackId);
    emit pluginResult(callbackId, result.toJsonText());
}

void HybridBridge::startPlugins()
{
    for (const QString &service : m_config.startupPlugins()) {
        const bool made = !m_pluginsByClass.contains(m_config.pluginMap().value(service));
        HybridPlugin *plugin = pluginFor(service);
        if (plugin && made)
            plugin->pluginInitialize();
    }
}

void HybridBridge::documentChanged()
{
    m_openCallbacks.clear();
    m_gathering.reset();
    m_gatheringTimer->stop();
}

HybridPlugin *HybridBridge::pluginForService(const QString &service) const
{
    return m_pluginsByClass.value(m_config.pluginMap().value(service));
}

HybridPlugin *HybridBridge::pluginFor(const QString &service)
{
    const QString className = m_config.pluginMap().value(service);
    if (className.isEmpty())
        return nullptr;
    if (HybridPlugin *plugin = m_pluginsByClass.value(className))
        return plugin;
    HybridPlugin *plugin = PluginRegistry::shared().create(className, m_commandDelegate);
    if (!plugin) {
        KZLOG_WARN("plug-in class {} is not known", className);
        return nullptr;
    }
    m_pluginsByClass.insert(className, plugin);
    return plugin;
}
