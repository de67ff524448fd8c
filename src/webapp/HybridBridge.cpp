/*
 * Takes plug-in calls from a page, checks their origin and size, keeps them in arrival order and
 * answers through signals. exec and execText (after pieces gathered by appendArguments) turn each
 * call into an Incoming. Short texts are parsed here, long ones on the shared reader queue, and
 * enqueue and runWaitingCalls hold later calls behind a reading. run passes each call to dispatch
 * and the instance from pluginFor. Answers pass through sendPluginResult, which accepts only open
 * callback ids, into m_outgoing, and sendNextPiece emits one piece per event-loop turn. Held
 * counts what calls hold until the last copy of their hold goes.
 */
#include "HybridBridge.h"

#include "DispatchQueue.h"
#include "HybridPlugin.h"
#include "Logging.h"
#include "PluginRegistry.h"

#include <QJsonDocument>

#include <condition_variable>

HybridBridge::HybridBridge(ContainerConfig config, CommandDelegate *commandDelegate,
                           std::function<bool(const QUrl &)> allowed, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_commandDelegate(commandDelegate), m_allowed(std::move(allowed))
{
    m_pluginsByClass.reserve(kPluginRoom);
    m_gatheringTimer = new QTimer(this);
    m_gatheringTimer->setSingleShot(true);
    m_gatheringTimer->setInterval(kGatheringMs);
    // The replacement keeps the callback id with no pieces and a refusal, so the text is freed and
    // the closing execText answers with an error instead of reading part of a call.
    connect(m_gatheringTimer, &QTimer::timeout, this, [this] {
        // A page that never ends its call keeps nothing of it.
        if (m_gathering)
            m_gathering = Gathering{m_gathering->callbackId, {}, 0, QStringLiteral("arguments not ended in time")};
    });
    m_pieceTimer = new QTimer(this);
    m_pieceTimer->setSingleShot(true);
    m_pieceTimer->setInterval(0);
    connect(m_pieceTimer, &QTimer::timeout, this, &HybridBridge::sendNextPiece);
    // Relay and Held are shared, so a reading task or a plug-in thread that outlives the bridge
    // still reaches live memory.
    m_relay = std::make_shared<Relay>();
    m_relay->bridge = this;
    m_held = std::make_shared<Held>();
}

HybridBridge::~HybridBridge()
{
    {
        // A reading that ends after this lets its result go where it is.
        const std::lock_guard lock(m_relay->mutex);
        // Taken under the relay's lock: a reading that has already seen a live bridge finishes
        // posting before this clears it, and one that comes later sees null; Qt drops queued calls
        // for an object that is deleted.
        m_relay->bridge = nullptr;
    }
    qDeleteAll(m_pluginsByClass);
}

namespace {

// One reader for every page, one call at a time; it lives as long as the
// process.
DispatchQueue &reader()
{
    static DispatchQueue queue(QStringLiteral("HybridBridge"));
    return queue;
}

} // namespace

std::shared_ptr<void> HybridBridge::holdReader()
{
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // The queue runs one task at a time, so this waiting task stalls every later reading until the
    // gate opens.
    reader().async([gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
    });
    // A null pointer with a deleter still runs the deleter when its last copy goes, which opens
    // the gate.
    return std::shared_ptr<void>(nullptr, [gate](void *) {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
        gate->opened.notify_all();
    });
}

int HybridBridge::attach(const QString &href)
{
    // Each accepted document gets the next number, 1, 2, 3 and so on; a refused one gets 0.
    if (!m_allowed || !m_allowed(QUrl(href))) {
        KZLOG_WARN("no bridge for a page outside the web app");
        return 0;
    }
    return ++m_lastDocument;
}

void HybridBridge::exec(const QString &href, const QString &callbackId, const QString &service, const QString &action,
                        const QJsonValue &arguments)
{
    const QString refusal = refusalToHold(0);
    if (!refusal.isEmpty()) {
        // Even a refused call goes through enqueue, so its error answer keeps its place behind
        // calls still being read.
        enqueue(Incoming{href, callbackId, std::nullopt, refusal});
        return;
    }
    QString why;
    std::optional<PluginCommand> command = PluginCommand::fromCall(callbackId, service, action, arguments, &why);
    if (command)
        command->setHold(hold(0));
    enqueue(Incoming{href, callbackId, std::move(command), why});
}

namespace {

qsizetype heldFor(qsizetype textBytes)
{
    // For example, a 1 MiB text counts 3 MiB plus 1024 bytes.
    return 3 * textBytes + HybridBridge::kCallBytes;
}

} // namespace

QString HybridBridge::refusalToHold(qsizetype textBytes) const
{
    if (m_held->calls + 1 > kMaxHeldCalls)
        return QStringLiteral("too many calls waiting");
    if (m_held->bytes + heldFor(textBytes) > kMaxHeldBytes)
        return QStringLiteral("calls waiting too large");
    return {};
}

std::shared_ptr<const void> HybridBridge::hold(qsizetype textBytes)
{
    const qsizetype bytes = heldFor(textBytes);
    m_held->bytes += bytes;
    ++m_held->calls;
    // The deleter captures the shared Held, not the bridge, so dropping a command on any thread
    // after the bridge has gone still updates live counters.
    return std::shared_ptr<const void>(nullptr, [held = m_held, bytes](const void *) {
        held->bytes -= bytes;
        --held->calls;
    });
}

qsizetype HybridBridge::utf8LengthUpToCap(QStringView text)
{
    // Every character is at least one byte and at most three (a pair of
    // surrogates is four for two): most texts need no count.
    if (text.size() > kMaxArgumentsLength)
        return text.size();
    // When three bytes a character still fits the cap, the character count itself is returned
    // rather than the byte length: 1000 characters of any script give 1000.
    if (text.size() * 3 <= kMaxArgumentsLength)
        return text.size();
    qsizetype bytes = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The loop stops as soon as the sum passes the cap, so a result above it only says "over".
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
        m_gathering = Gathering{callbackId, {}, 0, {}};
        m_gatheringTimer->start();
    }
    if (!m_gathering->refusal.isEmpty())
        return;
    const qsizetype pieceBytes =
        piece.size() > kArgumentsPieceLength ? kMaxArgumentsLength + 1 : utf8LengthUpToCap(piece);
    if (m_gathering->bytes + pieceBytes > kMaxArgumentsLength) {
        m_gathering = Gathering{callbackId, {}, 0, QStringLiteral("arguments too large")};
        return;
    }
    // A call that would be refused when it ends is dropped now.
    const QString refusal = refusalToHold(m_gathering->bytes + pieceBytes);
    if (!refusal.isEmpty()) {
        m_gathering = Gathering{callbackId, {}, 0, refusal};
        return;
    }
    // The real UTF-8 size is added, not pieceBytes, which for shorter pieces can be the character
    // count.
    QByteArray utf8 = piece.toUtf8();
    m_gathering->bytes += utf8.size();
    m_gathering->pieces.append(std::move(utf8));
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
    const qsizetype before = gathered ? gathered->bytes : 0;
    if (gathered && !gathered->refusal.isEmpty()) {
        enqueue(Incoming{href, callbackId, std::nullopt, gathered->refusal});
        return;
    }
    // Gathered pieces plus the last text: with 16 MiB already gathered, any non-empty tail passes
    // the cap and is refused.
    const qsizetype bytes = before + utf8LengthUpToCap(argumentsJson);
    if (bytes > kMaxArgumentsLength) {
        enqueue(Incoming{href, callbackId, std::nullopt, QStringLiteral("arguments too large")});
        return;
    }
    const QString refusal = refusalToHold(bytes);
    if (!refusal.isEmpty()) {
        enqueue(Incoming{href, callbackId, std::nullopt, refusal});
        return;
    }
    // From here the call counts in Held until the command, or the reading task carrying the hold,
    // is gone; a failed parse releases it at once.
    std::shared_ptr<const void> held = hold(bytes);
    // Only a call that gathered no pieces and fits one piece is parsed here on the window's
    // thread.
    if (before == 0 && argumentsJson.size() <= kArgumentsPieceLength) {
        std::optional<PluginCommand> command =
            PluginCommand::fromCallText(callbackId, service, action, argumentsJson.toUtf8(), &why);
        if (command)
            command->setHold(std::move(held));
        enqueue(Incoming{href, callbackId, std::move(command), why});
        return;
    }
    // Joining and reading a text this long takes time in proportion: not on
    // the window's thread. The calls after it wait for it.
    const quint64 reading = ++m_lastReading;
    // The placeholder takes its place in line now; since m_incoming is no longer empty, enqueue
    // puts every later call behind it.
    m_incoming.push_back(Incoming{href, callbackId, std::nullopt, {}, reading});
    reader().async([relay = m_relay, reading, pieces = gathered ? std::move(gathered->pieces) : QByteArrayList(),
                    before, last = argumentsJson, callbackId, service, action, held = std::move(held)]() mutable {
        {
            const std::lock_guard lock(relay->mutex);
            if (!relay->bridge)
                return;
        }
        // Each buffer is let go as soon as it is copied, so the peak stays near one copy of the
        // text plus the pieces not yet joined.
        const QByteArray tail = last.toUtf8();
        last = QString();
        QByteArray text;
        text.reserve(before + tail.size());
        for (QByteArray &piece : pieces) {
            text += piece;
            piece = QByteArray();
        }
        pieces = QByteArrayList();
        text += tail;
        QString why;
        std::optional<PluginCommand> command = PluginCommand::fromCallText(callbackId, service, action, text, &why);
        text = QByteArray();
        if (command)
            command->setHold(std::move(held));
        // The lock is held across the post, so the destructor cannot clear the pointer and delete
        // the bridge between this check and invokeMethod.
        const std::lock_guard lock(relay->mutex);
        HybridBridge *bridge = relay->bridge;
        if (!bridge)
            return;
        QMetaObject::invokeMethod(
            bridge,
            [bridge, reading, command = std::move(command), why]() mutable {
                bridge->readingDone(reading, std::move(command), why);
            },
            Qt::QueuedConnection);
    });
}

void HybridBridge::readingDone(quint64 reading, std::optional<PluginCommand> command, const QString &why)
{
    // Placeholders are found by their number; documentChanged empties m_incoming, so a reading
    // from a document that has gone finds nothing and its command, with its hold, is dropped.
    for (Incoming &call : m_incoming) {
        if (call.reading != reading)
            continue;
        call.command = std::move(command);
        call.why = why;
        call.reading = 0;
        runWaitingCalls();
        return;
    }
    // Its document has gone.
}

void HybridBridge::enqueue(Incoming call)
{
    // Runs at once only when nothing waits, so no call overtakes one still being read.
    if (m_incoming.empty()) {
        run(call.href, call.callbackId, call.command, call.why);
        return;
    }
    m_incoming.push_back(std::move(call));
}

void HybridBridge::runWaitingCalls()
{
    // Taken from the line before it runs: a plug-in that turns the event loop
    // finds the line as it should be.
    while (!m_incoming.empty() && m_incoming.front().reading == 0) {
        Incoming call = std::move(m_incoming.front());
        m_incoming.pop_front();
        run(call.href, call.callbackId, call.command, call.why);
    }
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
        // The id is opened only to carry this error answer, which spends it; an id that is not a
        // plain name gets no answer.
        if (PluginCommand::isPlainName(callbackId)) {
            m_openCallbacks.insert(callbackId);
            sendPluginResult(PluginResult::error(why), callbackId);
        }
        return;
    }
    // Opened before dispatch, so an answer the plug-in sends while still in handle is accepted.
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
    m_outgoing.push_back(Outgoing{callbackId, result.toJsonText()});
    // Only an answer arriving on an empty line starts sending; later ones go out after it, from
    // sendNextPiece.
    if (m_outgoing.size() == 1)
        sendNextPiece();
}

void HybridBridge::sendNextPiece()
{
    if (m_outgoing.empty())
        return;
    Outgoing &next = m_outgoing.front();
    const qsizetype left = next.text.size() - next.sent;
    // With K as 1024, a 600 K-character answer goes out as pieces of 256 K and 256 K, then
    // pluginResult with the last 88 K.
    if (left > kAnswerPieceLength) {
        qsizetype end = next.sent + kAnswerPieceLength;
        // Never between the two halves of a pair: each piece crosses as UTF-8.
        if (next.text.at(end - 1).isHighSurrogate())
            --end;
        const QString piece = next.text.mid(next.sent, end - next.sent);
        next.sent = end;
        // The next piece waits for a zero-interval timer, one event-loop turn, so other events run
        // between pieces.
        m_pieceTimer->start();
        emit pluginResultPiece(next.callbackId, piece);
        return;
    }
    // Moved out and popped before the signal, so a slot that calls back into the bridge finds the
    // line without this answer.
    const Outgoing done = std::move(next);
    m_outgoing.pop_front();
    if (!m_outgoing.empty())
        m_pieceTimer->start();
    // An answer never split goes whole; otherwise only the rest from `sent` on goes.
    emit pluginResult(done.callbackId, done.sent == 0 ? done.text : done.text.mid(done.sent));
}

void HybridBridge::startPlugins()
{
    for (const QString &service : m_config.startupPlugins()) {
        // Tested before pluginFor can make the instance, so pluginInitialize runs only for one
        // this loop created, once even when several services share its class.
        const bool made = !m_pluginsByClass.contains(m_config.pluginMap().value(service));
        HybridPlugin *plugin = pluginFor(service);
        if (plugin && made)
            plugin->pluginInitialize();
    }
}

void HybridBridge::documentChanged()
{
    // Placeholders of readings under way go too, so their readingDone finds nothing; gathered
    // pieces are freed.
    m_openCallbacks.clear();
    m_incoming.clear();
    m_outgoing.clear();
    m_pieceTimer->stop();
    m_gathering.reset();
    m_gatheringTimer->stop();
}

HybridPlugin *HybridBridge::pluginForService(const QString &service) const
{
    return m_pluginsByClass.value(m_config.pluginMap().value(service));
}

HybridPlugin *HybridBridge::pluginFor(const QString &service)
{
    // Instances are keyed by class, so services mapped to one class share one instance.
    const QString className = m_config.pluginMap().value(service);
    if (className.isEmpty())
        return nullptr;
    if (HybridPlugin *plugin = m_pluginsByClass.value(className))
        return plugin;
    // A null from the registry is not stored, so a later call for that service asks the registry
    // again.
    HybridPlugin *plugin = PluginRegistry::shared().create(className, m_commandDelegate);
    if (!plugin) {
        KZLOG_WARN("plug-in class {} is not known", className);
        return nullptr;
    }
    m_pluginsByClass.insert(className, plugin);
    return plugin;
}
