#pragma once

#include "SqliteDatabase.h"

#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <chrono>

// What a confined connection's statement and its callbacks share: the
// layers, the first reason for a refusal, the deadline and the answer's size.
struct SqliteDatabase::Guard {
    Confinement layers;
    // Why the statement under way was refused; the first reason only.
    QString refusal;
    std::chrono::steady_clock::time_point deadline;
    qint64 answerBytes = 0;
    const std::atomic<bool> *abandoned = nullptr;

    int deny(const QString &why)
    {
        if (refusal.isEmpty())
            refusal = why;
        return SQLITE_DENY;
    }
};

// The reason given to the page for what its storage may not do.
inline QString notAllowedInWebApp(const QString &what)
{
    return QStringLiteral("%1 not allowed in a web app's database.").arg(what);
}
