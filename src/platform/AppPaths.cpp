/*
 * Keeps the app home in one process-wide string guarded by a mutex and derives every sandbox
 * folder path from it. homeFromArguments only resolves a folder; setHome creates it and its
 * subfolders, then records it. Each accessor reaches the home through homeOrDefault, which runs
 * init with no arguments the first time nothing has been set, so the first call may create
 * folders. bundle() is resolved separately from the home, and trustProblem inspects a path's owner
 * and mode without touching it.
 */
#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards g_home only; an empty g_home means no home has been chosen yet.
QMutex g_mutex;
QString g_home;

const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Makes the folder and each missing one above it owner-only; a folder that
// already exists keeps its mode (it may be the user's own, given by --home).
bool makeFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    QStringList missing;
    // Walks upward, collecting each ancestor that does not exist: for /a/b/c where only /a exists,
    // missing becomes [/a/b, /a/b/c], so parents are made before children. The break stops at the
    // root, whose path() is itself.
    for (QString at = clean; !at.isEmpty() && !QFileInfo::exists(at); at = QFileInfo(at).path()) {
        missing.prepend(at);
        if (at == QFileInfo(at).path())
            break;
    }
    for (const QString &folder : std::as_const(missing)) {
        // A failed mkdir is accepted when the folder exists anyway, for example because another
        // process made it in between.
        if (!QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            return false;
        QFile::setPermissions(folder, kOwnerOnly);
    }
    return QFileInfo(clean).isDir();
}

QString homeOrDefault()
{
    QMutexLocker lock(&g_mutex);
    if (g_home.isEmpty()) {
        // The lock is released first because setHome takes g_mutex itself, and QMutex is not
        // recursive.
        lock.unlock();
        AppPaths::init({});
        lock.relock();
    }
    return g_home;
}

} // namespace

QString AppPaths::homeFromArguments(const QStringList &arguments)
{
    QString dir;
    // Only the first "--home" counts; a trailing "--home" with no value falls through to the
    // environment variable.
    const qsizetype at = arguments.indexOf(QStringLiteral("--home"));
    if (at >= 0 && at + 1 < arguments.size())
        dir = arguments.at(at + 1);
    if (dir.isEmpty())
        dir = qEnvironmentVariable(kHomeVariable);
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (dir.isEmpty())
            dir = QDir::homePath() + QStringLiteral("/.portal");
    }
    // A relative folder is resolved against the current working directory.
    return QDir::cleanPath(QDir(dir).absolutePath());
}

bool AppPaths::init(const QStringList &arguments)
{
    return setHome(homeFromArguments(arguments));
}

bool AppPaths::setHome(const QString &dir)
{
    const QString home = QDir::cleanPath(QDir(dir).absolutePath());
    // Every subfolder is attempted even after one fails, and ok stays false once any fails. The
    // home is recorded even when ok is false.
    bool ok = makeFolder(home);
    for (const char *sub :
         {"Documents", "Library/Caches", "Library/Preferences", "Library/Keychain", "Library/WebEngine", "tmp"})
        ok = makeFolder(home + QLatin1Char('/') + QLatin1String(sub)) && ok;
    QMutexLocker lock(&g_mutex);
    g_home = home;
    return ok;
}

std::optional<QString> AppPaths::trustProblem(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat link {};
    struct stat target {};
    // A path that does not exist yields nothing. Because lstat does not follow a link, the link's
    // owner is checked here and its target's owner after stat.
    if (::lstat(name.constData(), &link) != 0)
        return std::nullopt;
    // A link counts with its own owner and with what it points to.
    if (link.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(link.st_uid);
    if (::stat(name.constData(), &target) != 0)
        return std::nullopt;
    if (target.st_uid != ::getuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(target.st_uid);
    // Only the target's mode is checked: for example, mode 0775 has the group-write bit, so it is
    // reported as "mode 775".
    if (target.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 may be written by other users (mode %2)")
            .arg(path)
            .arg(QString::number(target.st_mode & 07777, 8));
    return std::nullopt;
}

QString AppPaths::home()
{
    return homeOrDefault();
}
std::optional<QString> AppPaths::chosenHome()
{
    QMutexLocker lock(&g_mutex);
    // Unlike home(), this never triggers init.
    return g_home.isEmpty() ? std::nullopt : std::optional<QString>(g_home);
}

QString AppPaths::documents()
{
    return homeOrDefault() + QStringLiteral("/Documents");
}
QString AppPaths::caches()
{
    return homeOrDefault() + QStringLiteral("/Library/Caches");
}
QString AppPaths::preferences()
{
    return homeOrDefault() + QStringLiteral("/Library/Preferences");
}
QString AppPaths::tmp()
{
    return homeOrDefault() + QStringLiteral("/tmp");
}
QString AppPaths::keychain()
{
    return homeOrDefault() + QStringLiteral("/Library/Keychain");
}

QString AppPaths::webEngine()
{
    return homeOrDefault() + QStringLiteral("/Library/WebEngine");
}

QString AppPaths::bundle()
{
    // The order is: the environment variable, then a "bundle" folder beside the executable, then
    // the compiled-in folder. The middle step needs a QCoreApplication for applicationDirPath.
    const QString fromEnv = qEnvironmentVariable(kBundleVariable);
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/bundle");
        if (QFile::exists(beside))
            return beside;
    }
    return QStringLiteral(PORTAL_BUNDLE_DIR);
}

QString AppPaths::bundleFile(const QString &relativePath)
{
    return bundle() + QLatin1Char('/') + relativePath;
}
