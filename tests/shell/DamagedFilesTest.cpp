// The program started on a home whose database or keychain item is damaged:
// it runs on fresh ones, keeps the damaged file beside them and says so once,
// over its first window.

#include "DamagedFiles.h"
#include "AppConfig.h"
#include "AppDelegate.h"
#include "CHKeychain.h"
#include "KZDBManager.h"
#include "KZSettingOperations.h"
#include "TestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

QStringList asideOf(const QString &path)
{
    const QFileInfo file(path);
    return file.dir().entryList({file.fileName() + QStringLiteral(".damaged-*")});
}

} // namespace

TEST_F(FreshHomeTest, TheProgramTellsOfADamagedFileOnceAfterItsFirstWindow)
{
    // Both on a start that opens on the guide: the database is read before
    // its first frame, the keychain (the device id) after it.
    struct Case {
        const char *name;
        QString path;
        bool database;
    };
    const Case cases[] = {
        {"database", KZDBManager::databasePath(), true},
        {"keychain", CHKeychain::itemPath(QLatin1String(AppDelegate::kKeychainItem)), false},
    };
    // No platform: its requests fail at once.
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KZDBManager::initDBSettings();
        KZDBManager::closeDB();
        const QByteArray garbage(4096, 'x'); // neither a database nor an item
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.path).absolutePath()));
        ASSERT_TRUE(TestKit::writeFile(c.path, garbage));
        const QString trace = home.path() + QStringLiteral("/launch-trace.txt");
        QFile::remove(trace);
        auto steps = [&] { return QString::fromUtf8(TestKit::readFile(trace)).split(u'\n', Qt::SkipEmptyParts); };

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PORTAL_QUIET"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PORTAL_LAUNCH_TRACE"), trace);
        environment.remove(QStringLiteral("PORTAL_HOME"));
        app.setProcessEnvironment(environment);
        const QString portal =
            QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../../portal")).absoluteFilePath();
        app.start(portal, {QStringLiteral("--home"), home.path()});
        ASSERT_TRUE(app.waitForStarted());
        ASSERT_TRUE(TestKit::waitUntil([&] { return steps().contains(QStringLiteral("badgeCleared")); },
                                       std::chrono::seconds(20)))
            << steps().join(u' ').toStdString();
        ASSERT_TRUE(TestKit::waitUntil([&] { return steps().contains(QStringLiteral("setAsideTold")); }))
            << steps().join(u' ').toStdString();
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(15000));
        EXPECT_EQ(app.exitCode(), 0);

        const QStringList lines = steps();
        EXPECT_EQ(lines.count(QStringLiteral("setAsideTold")), 1);
        EXPECT_GT(lines.indexOf(QStringLiteral("setAsideTold")), lines.indexOf(QStringLiteral("windowShown")));
        const QStringList aside = asideOf(c.path);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(TestKit::readFile(QFileInfo(c.path).dir().filePath(aside.first())), garbage);
        if (c.database) {
            KZDBManager::initDBSettings();
            EXPECT_FALSE(KZSettingOperations::querySettingDBData().isEmpty()) << "the program made fresh tables";
            EXPECT_TRUE(asideOf(c.path).size() == 1 && DamagedFiles::takeNotices().isEmpty()) << "and they are sound";
            KZDBManager::closeDB();
        }
    }
}
