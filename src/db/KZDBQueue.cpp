/*
 * Runs SQLite work for one file either on the caller's thread or on a serial dispatch queue,
 * always under one mutex. `holding` takes that mutex and marks the thread as inside this queue's
 * block, so nested uses run at once on the same connection. `m_queued` counts pending
 * `inDatabaseLater` blocks, so a synchronous call goes through the queue only while such writes
 * are pending. `inTransaction` tracks nesting depth to choose between BEGIN and a savepoint.
 */
#include "KZDBQueue.h"

#include "Logging.h"
#include "OutsideFiles.h"

#include <QFile>

#include <utility>

KZDBQueue::KZDBQueue(const QString &path, OpenCheck onOpen)
    : m_path(path), m_onOpen(std::move(onOpen)), m_queue(QStringLiteral("KZDBQueue"))
{}

namespace {

// The queue whose block runs on this thread, if any.
thread_local const KZDBQueue *t_inBlock = nullptr;

} // namespace

KZDBQueue::~KZDBQueue()
{
    m_queue.sync([this] { holding([this] { m_db.close(); }); });
}

bool KZDBQueue::inBlock() const
{
    return t_inBlock == this;
}

void KZDBQueue::holding(const std::function<void()> &work)
{
    const std::lock_guard<std::mutex> hold(m_connection);
    // The previous marker is saved and restored rather than cleared, so a block of another queue
    // that uses this one gets its own marker back afterwards.
    const KZDBQueue *outer = std::exchange(t_inBlock, this);
    work();
    t_inBlock = outer;
}

SqliteDatabase &KZDBQueue::openDatabase()
{
    if (!m_db.isOpen()) {
        if (!m_db.open(m_path)) {
            KZLOG_ERROR("cannot open the database {}: {}", m_path, m_db.lastError());
        } else if (m_onOpen && !m_onOpen(m_db)) {
            KZLOG_ERROR("the database {} failed its checks on opening", m_path);
            m_db.close();
        } else {
            // The program's own: no page opens it, should it be renamed
            // into an app's folder.
            OutsideFiles::neverOutside(QFile::encodeName(m_path).toStdString());
        }
    }
    return m_db;
}

void KZDBQueue::inDatabase(const Block &block)
{
    if (inBlock()) {
        // A table operation called from inside a block joins it (and its
        // transaction) on the same connection.
        block(openDatabase());
        return;
    }
    const auto run = [&] { block(openDatabase()); };
    // Fast path: with no deferred write pending and the caller not on the queue's thread, the
    // block runs here under the mutex without a hop to the queue.
    if (m_queued.load() == 0 && !m_queue.isCurrent()) {
        holding(run);
        return;
    }
    // Queued writes go first, so a read sees them.
    m_queue.sync([&] { holding(run); });
}

bool KZDBQueue::inTransaction(const std::function<bool(SqliteDatabase &)> &block)
{
    bool committed = false;
    inDatabase([&](SqliteDatabase &db) {
        // Inside another transaction this one is a savepoint of it.
        const bool nested = m_transactionDepth > 0;
        // The name carries the depth, so each level gets its own savepoint: at depth 1 it is
        // "nested1", at depth 2 "nested2".
        const QString savepoint = QStringLiteral("nested%1").arg(m_transactionDepth);
        if (!(nested ? db.executeScript(QStringLiteral("SAVEPOINT ") + savepoint) : db.beginTransaction())) {
            KZLOG_ERROR("cannot begin a transaction: {}", db.lastError());
            return;
        }
        ++m_transactionDepth;
        const bool ok = block(db);
        --m_transactionDepth;
        if (nested) {
            if (!ok)
                db.executeScript(QStringLiteral("ROLLBACK TO ") + savepoint);
            // RELEASE also follows a ROLLBACK TO, which leaves the savepoint open; the result is
            // true only when the block succeeded and the release worked.
            committed = db.executeScript(QStringLiteral("RELEASE ") + savepoint) && ok;
            return;
        }
        if (ok) {
            committed = db.commit();
            if (!committed) {
                KZLOG_ERROR("cannot commit: {}", db.lastError());
                db.rollback();
            }
        } else {
            db.rollback();
        }
    });
    return committed;
}

void KZDBQueue::inDatabaseLater(Block block)
{
    if (inBlock()) {
        block(openDatabase());
        return;
    }
    // Counted before queuing, so an `inDatabase` call made right after this returns sees a pending
    // write and waits behind it instead of taking the fast path.
    ++m_queued;
    m_queue.async([this, block = std::move(block)] {
        holding([&] { block(openDatabase()); });
        --m_queued;
    });
}

void KZDBQueue::close()
{
    if (inBlock()) {
        m_db.close();
        return;
    }
    if (m_queued.load() == 0 && !m_queue.isCurrent()) {
        holding([this] { m_db.close(); });
        return;
    }
    m_queue.sync([this] { holding([this] { m_db.close(); }); });
}
