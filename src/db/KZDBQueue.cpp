#include "KZDBQueue.h"

#include "Logging.h"

KZDBQueue::KZDBQueue(const QString &path, OpenCheck onOpen)
    : m_path(path), m_onOpen(std::move(onOpen)), m_queue(QStringLiteral("KZDBQueue"))
{}

KZDBQueue::~KZDBQueue()
{
    m_queue.sync([this] { m_db.close(); });
}

SqliteDatabase &KZDBQueue::openDatabase()
{
    if (!m_db.isOpen()) {
        if (!m_db.open(m_path)) {
            KZLOG_ERROR("cannot open the database {}: {}", m_path, m_db.lastError());
        } else if (m_onOpen && !m_onOpen(m_db)) {
            KZLOG_ERROR("the database {} failed its checks on opening", m_path);
            m_db.close();
        }
    }
    return m_db;
}

void KZDBQueue::inDatabase(const Block &block)
{
    if (m_queue.isCurrent()) {
        Q_ASSERT_X(false, "KZDBQueue::inDatabase", "database queue entered again from inside a block");
        KZLOG_ERROR("database queue entered again from inside a block");
        block(openDatabase());
        return;
    }
    m_queue.sync([&] { block(openDatabase()); });
}

bool KZDBQueue::inTransaction(const std::function<bool(SqliteDatabase &)> &block)
{
    bool committed = false;
    inDatabase([&](SqliteDatabase &db) {
        if (!db.beginTransaction()) {
            KZLOG_ERROR("cannot begin a transaction: {}", db.lastError());
            return;
        }
        if (block(db)) {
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

void KZDBQueue::close()
{
    if (m_queue.isCurrent()) {
        m_db.close();
        return;
    }
    m_queue.sync([this] { m_db.close(); });
}
