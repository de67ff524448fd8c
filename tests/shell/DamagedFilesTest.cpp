// The program started on a home whose database is damaged: it runs on fresh
// tables, keeps the damaged file beside them and says so once, over its
// first window.

#include "DamagedFiles.h"
#include "AppConfig.h"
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

TEST_F(FreshHomeTest, TheProgramTellsOfADamagedDatabaseOnceAfterItsFirstWindow)
{
    KZDBManager::initDBSettings();
    KZDBManager::closeDB();
    const QString database = KZDBManager::databasePath();
    const QByteArray garbage(4096, 'x'); // no database
    ASSERT_TRUE(TestKit::writeFile(database, garbage));
    // No platform: its requests fail at once.
    ASSERT_TRUE(TestKit::writeFile(AppConfig::defaultPath(),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:9\nserviceCodeHost=127.0.0.1:9\n"));
    const QString trace = home.path() + QStringLiteral("/launch-trace.txt");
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
    ASSERT_TRUE(
        TestKit::waitUntil([&] { return steps().contains(QStringLiteral("badgeCleared")); }, std::chrono::seconds(20)))
        << steps().join(u' ').toStdString();
    ASSERT_TRUE(TestKit::waitUntil([&] { return steps().contains(QStringLiteral("setAsideTold")); }));
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitCode(), 0);

    const QStringList lines = steps();
    EXPECT_EQ(lines.count(QStringLiteral("setAsideTold")), 1);
    EXPECT_GT(lines.indexOf(QStringLiteral("setAsideTold")), lines.indexOf(QStringLiteral("windowShown")));
    const QStringList aside = asideOf(database);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestKit::readFile(QFileInfo(database).dir().filePath(aside.first())), garbage);
    KZDBManager::initDBSettings();
    EXPECT_FALSE(KZSettingOperations::querySettingDBData().isEmpty()) << "the program made fresh tables";
    EXPECT_TRUE(asideOf(database).size() == 1 && DamagedFiles::takeNotices().isEmpty()) << "and they are sound";
}
