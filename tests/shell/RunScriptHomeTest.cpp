// The run command on a home another instance uses: it asks the home's lock
// first and, while the home is held, changes nothing in it (ports,
// configuration, certificates) and starts no platform. Its judgement of the
// lock matches the app's own (InstanceLock) for a held, a stale and a foreign
// lock.

#include "InstanceLock.h"
#include "TestKit.h"
#include "UserEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

namespace {

QString scriptPath(const char *name)
{
    return QStringLiteral(PORTAL_SOURCE_DIR "/scripts/") + QLatin1String(name);
}

struct ScriptRun {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

ScriptRun runScript(const char *name, const QStringList &arguments)
{
    QProcess script;
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.remove(QStringLiteral("PORTAL_HOME"));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral("bash"), QStringList{scriptPath(name)} + arguments);
    ScriptRun run;
    if (!script.waitForStarted() || !script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished();
        return run;
    }
    run.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    run.output = script.readAllStandardOutput();
    run.errors = script.readAllStandardError();
    return run;
}

// Every file and folder of the home with its bytes and time of change.
QStringList snapshot(const QString &home)
{
    QStringList entries;
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        entries << QStringLiteral("%1 %2 %3")
                       .arg(QDir(home).relativeFilePath(path))
                       .arg(info.lastModified().toMSecsSinceEpoch())
                       .arg(info.isFile() ? QString::fromLatin1(TestKit::readFile(path).toHex()) : QString());
    }
    entries.sort();
    return entries;
}

// A lock file as QLockFile writes it, for a holder of the given process,
// host and machine.
QByteArray lockText(qint64 pid, const QString &host, const QByteArray &machine)
{
    return QByteArray::number(pid) + "\nportal\n" + host.toUtf8() + '\n' + machine + '\n' + QSysInfo::bootUniqueId() +
           '\n';
}

// A process id that no process has: that of a child that has ended.
qint64 endedProcess()
{
    QProcess child;
    child.start(QStringLiteral("true"), {});
    const qint64 pid = child.waitForStarted() ? child.processId() : 0;
    child.waitForFinished();
    return pid;
}

enum class Lock { None, Held, Stale, Foreign };

struct LockCase {
    const char *name;
    Lock lock;
    bool inUse;
};

void PrintTo(const LockCase &c, std::ostream *out)
{
    *out << c.name;
}

const LockCase kLockCases[] = {
    {.name = "NoLock", .lock = Lock::None, .inUse = false},
    {.name = "HeldByARunningInstance", .lock = Lock::Held, .inUse = true},
    {.name = "LeftByAnEndedProcess", .lock = Lock::Stale, .inUse = false},
    {.name = "MadeOnAnotherMachine", .lock = Lock::Foreign, .inUse = true},
};

class HomeInUseTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(HomeInUseTest, TheScriptJudgesTheLockAsTheAppDoes)
{
    const LockCase &c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString lockPath = home.filePath(QLatin1String(InstanceLock::kFileName));
    InstanceLock holder(home.path());
    switch (c.lock) {
    case Lock::None:
        break;
    case Lock::Held:
        ASSERT_TRUE(holder.tryLock());
        break;
    case Lock::Stale:
        ASSERT_TRUE(TestKit::writeFile(
            lockPath, lockText(endedProcess(), QSysInfo::machineHostName(), QSysInfo::machineUniqueId())));
        break;
    case Lock::Foreign:
        ASSERT_TRUE(TestKit::writeFile(
            lockPath, lockText(4242, QStringLiteral("elsewhere"), QByteArray("0123456789abcdef0123456789abcdef"))));
        break;
    }
    const QStringList before = snapshot(home.path());

    const ScriptRun run = runScript("home-in-use.sh", {home.path()});
    EXPECT_EQ(run.exitCode, c.inUse ? 0 : 1) << run.errors.constData();
    if (c.lock == Lock::Held) {
        EXPECT_TRUE(run.output.contains(QByteArray::number(QCoreApplication::applicationPid()))) << run.output.data();
    }
    // The question leaves the home as it was: no lock file is made.
    EXPECT_EQ(snapshot(home.path()), before);

    // The app's own lock agrees.
    if (c.lock != Lock::Held) {
        InstanceLock app(home.path());
        EXPECT_EQ(app.tryLock(), !c.inUse);
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, HomeInUseTest, ::testing::ValuesIn(kLockCases), TestKit::RowName());

TEST(RunScriptTest, AHomeInUseIsLeftAsItWasAndNoPlatformStarts)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    InstanceLock running(home.path());
    ASSERT_TRUE(running.tryLock());
    // What the running instance relies on.
    ASSERT_TRUE(TestKit::writeFile(home.filePath(QStringLiteral("platform/ports")), "40001 40002\n"));
    ASSERT_TRUE(TestKit::writeFile(home.filePath(QStringLiteral("platform/cert.pem")), "running certificate\n"));
    ASSERT_TRUE(TestKit::writeFile(home.filePath(QStringLiteral("AppConfig.ini")),
                                   "[platform]\nnodeDirectoryHost=127.0.0.1:40001\n"));
    const QStringList before = snapshot(home.path());

    const ScriptRun run = runScript("run.sh", {QStringLiteral("--home"), home.path()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("is running on the app home")) << run.errors.constData();
    EXPECT_TRUE(run.errors.contains("nothing in it was changed")) << run.errors.constData();
    // Nothing written: no ports, configuration or certificate, and no
    // platform saying where it listens.
    EXPECT_EQ(snapshot(home.path()), before);
    EXPECT_TRUE(running.held());
}

} // namespace
