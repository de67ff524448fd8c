#pragma once

#include "DispatchQueue.h"
#include "SqliteDatabase.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

// The database queue: a serial queue over one SQLite file. Each use runs a
// block synchronously with the open connection; close() closes it and the
// next use opens the file again.
class KZDBQueue {
public:
    using Block = std::function<void(SqliteDatabase &)>;

    // Runs after each opening of the file; a false answer closes it again, so
    // the blocks find no open database.
    using OpenCheck = std::function<bool(SqliteDatabase &)>;

    explicit KZDBQueue(const QString &path, OpenCheck onOpen = {});
    ~KZDBQueue();

    QString path() const { return m_path; }

    // Runs the block after the queued ones and waits for it. A use of the queue from
    // inside a block runs at once on the same connection, inside whatever
    // transaction the outer block holds.
    void inDatabase(const Block &block);
    // Queues the block and returns at once: for writes whose outcome the
    // caller does not need. Later uses of the queue see its effect.
    void inDatabaseLater(Block block);
    // Runs the block in one transaction: committed when it returns true,
    // rolled back otherwise. Returns whether it was committed. Inside another
    // transaction it is a savepoint: its work goes or stays with the outer one.
    bool inTransaction(const std::function<bool(SqliteDatabase &)> &block);
    void close();

private:
    SqliteDatabase &openDatabase();
    // True inside a block of this queue, on whichever thread it runs.
    bool inBlock() const;
    // Runs the work holding the connection, marked as inside a block.
    void holding(const std::function<void()> &work);

    QString m_path;
    OpenCheck m_onOpen;
    SqliteDatabase m_db;        // used only while m_connection is held
    int m_transactionDepth = 0; // likewise
    // Held by whichever thread runs a block: a waiting caller runs its block
    // itself, without a hop to the queue's thread and back, when no queued
    // block is waiting to go first.
    std::mutex m_connection;
    std::atomic<int> m_queued{0}; // blocks of inDatabaseLater not yet done
    DispatchQueue m_queue;
};
