#pragma once

// Test certificates made by a shell script of openssl commands. Making them
// takes seconds, and CTest runs each test in a process of its own: they are
// made once a day into a folder of the build (under a scratch name, then
// renamed, so that parallel runs never see half a set).

#include "OpenSslServer.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

namespace TunnelTest {

// The folder of today's set under root, made by script when missing; the
// set is whole once last (a file the script makes last) exists. Empty, with
// the script's output in *error, when the script failed.
inline std::string certificatesOfTheDay(const QString &root, const char *script, const QString &last,
                                        std::string *error)
{
    const QString day = root + QLatin1Char('/') + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    if (QFileInfo::exists(day + QLatin1Char('/') + last))
        return day.toStdString();
    QDir().mkpath(root);
    QTemporaryDir fresh(root + QStringLiteral("/making-XXXXXX"));
    ChildProcess make;
    if (!fresh.isValid() || !make.start({"sh", "-c", script}, fresh.path().toStdString()) || make.wait() != 0) {
        *error = make.output();
        return {};
    }
    if (QDir().rename(fresh.path(), day))
        fresh.setAutoRemove(false);
    return day.toStdString();
}

} // namespace TunnelTest
