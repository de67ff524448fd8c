#pragma once

#include "ContainerConfig.h"
#include "PluginCommand.h"
#include "PluginResult.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CommandDelegate;
class HybridPlugin;

// The object a container page puts on its web channel. The page's bridge
// script calls exec(); answers go back through pluginResult(). It holds the
// page's plug-in instances (one per class, made on first use) and the
// callback ids the page is waiting on. Main thread.
//
// Neither way does a long text hold the window: a long call is joined and
// read on a reader thread (one for all pages), and calls after it wait for
// it, so plug-ins get them in the page's order; a long answer goes out one
// piece a turn of the event loop, and answers after it wait for it.
class HybridBridge : public QObject {
    Q_OBJECT
public:
    static constexpr int kPluginRoom = 20;
    // The largest arguments of one call, in bytes of their JSON text as
    // UTF-8: beyond it the call ends with an error rather than a memory peak.
    static constexpr qsizetype kMaxArgumentsLength = 16 * 1024 * 1024;
    // Longer arguments cross from the page in pieces of at most this many
    // characters, so that no one message holds the window up.
    static constexpr qsizetype kArgumentsPieceLength = 256 * 1024;
    // A call whose pieces have not ended by then is dropped, pieces and all.
    static constexpr int kGatheringMs = 30000;
    // What a page's calls may hold at once, from their arrival until their
    // plug-in lets go of them (a plug-in's own queue included): a call past
    // either bound is refused. Each call counts three bytes for each byte of
    // its text (the text, and what it is read into), and kCallBytes more.
    static constexpr qsizetype kMaxHeldBytes = 100 * 1024 * 1024;
    static constexpr qsizetype kMaxHeldCalls = 10000;
    static constexpr qsizetype kCallBytes = 1024;
    // Longer answers cross to the page in pieces of at most this many
    // characters (pluginResultPiece, then pluginResult with the last).
    static constexpr qsizetype kAnswerPieceLength = 256 * 1024;

    // allowed: whether a page at that address may use the bridge.
    HybridBridge(ContainerConfig config, CommandDelegate *commandDelegate, std::function<bool(const QUrl &)> allowed,
                 QObject *parent = nullptr);
    ~HybridBridge() override;

    // From the page: whether the document at href gets the bridge, as the
    // number the bridge gives that document (0: it does not). The page's
    // side puts the number before the callback ids of the document's calls
    // and takes only answers that carry it: an answer never reaches a
    // document loaded after its call was made, whose ids start again.
    Q_INVOKABLE int attach(const QString &href);
    // From the page: one plug-in call. A bad call is answered ERROR when its
    // callback id can be answered at all, else dropped.
    Q_INVOKABLE void exec(const QString &href, const QString &callbackId, const QString &service, const QString &action,
                          const QJsonValue &arguments);
    // The same with the arguments as the page's JSON text, so that plug-ins
    // can keep the order of an object's members.
    Q_INVOKABLE void execText(const QString &href, const QString &callbackId, const QString &service,
                              const QString &action, const QString &argumentsJson);
    // From the page: the next piece of the arguments' text of the call that
    // execText then ends with its last piece. One call is gathered at a time,
    // within the cap and kGatheringMs.
    Q_INVOKABLE void appendArguments(const QString &href, const QString &callbackId, const QString &piece);

    // The UTF-8 length of the text, counted no further than past the cap.
    static qsizetype utf8LengthUpToCap(QStringView text);

    // Runs a checked command: ERROR for an unknown service, class or action.
    void dispatch(const PluginCommand &command);
    // Answers an open callback id; answers on ids not open are dropped. A
    // short one with no answer still going out goes at once.
    void sendPluginResult(const PluginResult &result, const QString &callbackId);

    // Makes the plug-ins marked to start with the page.
    void startPlugins();
    // A new document: the ids the old one waited on are forgotten, and the
    // calls and answers still on their way are dropped.
    void documentChanged();

    // Tests: the shared reader reads nothing until the returned value has
    // gone (every copy of it).
    static std::shared_ptr<void> holdReader();

    // Tests shorten kGatheringMs.
    void setGatheringMs(int milliseconds) { m_gatheringTimer->setInterval(milliseconds); }
    // The bytes held of the call being gathered.
    qsizetype gatheredBytes() const { return m_gathering ? m_gathering->bytes : 0; }
    // Calls not yet handed to their plug-in, and answers not yet all sent.
    qsizetype waitingCalls() const { return qsizetype(m_incoming.size()); }
    qsizetype waitingAnswers() const { return qsizetype(m_outgoing.size()); }
    // What the page's calls hold now, counted as above, and how many they are.
    qsizetype heldBytes() const { return m_held->bytes; }
    qsizetype heldCalls() const { return m_held->calls; }

    // The instance serving the service; null when none has been made.
    HybridPlugin *pluginForService(const QString &service) const;
    const ContainerConfig &config() const { return m_config; }

signals:
    // The answer as its JSON text ({"status", "message", "keepCallback"}):
    // the web channel hands a text over as it is, where it would convert a
    // JSON object member by member. For a long answer, its last piece: the
    // page joins it to the pieces before it.
    void pluginResult(const QString &callbackId, const QString &resultJson);
    // A piece of a long answer, in order, before its pluginResult. Only one
    // answer is in pieces at a time.
    void pluginResultPiece(const QString &callbackId, const QString &piece);

private:
    // A call in the page's order: run when it is first in line and read.
    struct Incoming {
        QString href;
        QString callbackId;
        std::optional<PluginCommand> command;
        QString why;
        quint64 reading = 0; // not 0: still being read off the window's thread
    };
    // An answer going out: the text from `sent` on is still to go.
    struct Outgoing {
        QString callbackId;
        QString text;
        qsizetype sent = 0;
    };
    void enqueue(Incoming call);
    // Why a call of that many bytes of text may not be held now, or nothing.
    QString refusalToHold(qsizetype textBytes) const;
    // Counts a call of that many bytes of text until the last copy of the
    // result has gone.
    std::shared_ptr<const void> hold(qsizetype textBytes);
    void readingDone(quint64 reading, std::optional<PluginCommand> command, const QString &why);
    void runWaitingCalls();
    void sendNextPiece();
    void run(const QString &href, const QString &callbackId, const std::optional<PluginCommand> &command,
             const QString &why);
    HybridPlugin *pluginFor(const QString &service);

    ContainerConfig m_config;
    CommandDelegate *m_commandDelegate;
    std::function<bool(const QUrl &)> m_allowed;
    int m_lastDocument = 0;
    QHash<QString, HybridPlugin *> m_pluginsByClass; // owned
    QSet<QString> m_openCallbacks;
    // The pieces so far of the call being gathered, each as UTF-8, joined by
    // the reader: joining them here would copy the text so far at every
    // piece. Refused once they pass the cap (and then kept empty).
    struct Gathering {
        QString callbackId;
        QByteArrayList pieces;
        qsizetype bytes = 0;
        QString refusal; // set: the text is dropped and the call refused
    };
    std::optional<Gathering> m_gathering;
    QTimer *m_gatheringTimer;
    std::deque<Incoming> m_incoming;
    quint64 m_lastReading = 0;
    std::deque<Outgoing> m_outgoing;
    QTimer *m_pieceTimer;
    // How a reading finds its bridge again: null once the bridge has gone,
    // which then waits for no reading under way.
    struct Relay {
        std::mutex mutex;
        HybridBridge *bridge = nullptr;
    };
    std::shared_ptr<Relay> m_relay;
    // Let go of on any thread: the plug-ins' threads drop calls too.
    struct Held {
        std::atomic<qsizetype> bytes = 0;
        std::atomic<qsizetype> calls = 0;
    };
    std::shared_ptr<Held> m_held;
};
