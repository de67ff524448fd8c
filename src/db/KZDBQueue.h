#pragma once

#include "DispatchQueue.h"
#include "SqliteDatabase.h"

#include <QString>

#include <functional>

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

    // Runs the block on the queue and waits for it. A block that uses the
    // queue again from inside is a programming error: it asserts in debug
    // builds and otherwise runs at once instead of deadlocking.
    void inDatabase(const Block &block);
    // Runs the block in one transaction: committed when it returns true,
    // rolled back otherwise. Returns whether it was committed.
    bool inTransaction(const std::function<bool(SqliteDatabase &)> &block);
    void close();

private:
    SqliteDatabase &openDatabase();

    QString m_path;
    OpenCheck m_onOpen;
    SqliteDatabase m_db; // used only on the queue's thread
    DispatchQueue m_queue;
};
