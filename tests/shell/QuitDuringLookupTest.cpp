// Quitting while a name lookup hangs: the program ends at once, and the
// lookup is left behind. Each case runs a child program with a resolver that
// holds lookups of its names until the test lets them go, so a child whose
// exit waits for the lookup does not end by itself.

#include "TestKit.h"
#include "UserEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct QuitCase {
    const char *mode;
    const char *work;
};

void PrintTo(const QuitCase &row, std::ostream *out)
{
    *out << row.mode;
}

const QuitCase kCases[] = {
    {"supervisor", "the tunnel supervisor's gateway lookup"},
    {"tunnel", "the tunnel's own connect to a gateway named by host"},
    {"push", "the push stream's connect to its server"},
    {"portal", "the app's first platform request"},
};

class QuitDuringLookupTest : public ::testing::TestWithParam<QuitCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::mkfifo(path("hold").toLocal8Bit().constData(), 0600), 0);
        // Held open by us: the resolver's reads block until we close it.
        hold = ::open(path("hold").toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(hold, 0);
    }
    void TearDown() override
    {
        release();
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(10000);
        }
    }

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    void release()
    {
        if (hold >= 0)
            ::close(hold);
        hold = -1;
    }
    QString makeAuthority()
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=test authority"), QStringLiteral("-days"),
                       QStringLiteral("1"), QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                       path("ca.crt")});
        openssl.waitForFinished(30000);
        return path("ca.crt");
    }

    QTemporaryDir dir;
    int hold = -1;
    QProcess child;
};

TEST_P(QuitDuringLookupTest, TheProgramEndsWithoutWaitingForTheLookup)
{
    const QuitCase &c = GetParam();
    QProcessEnvironment environment = UserEnvironment::environment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(SLOWRESOLVER_PATH));
    environment.insert(QStringLiteral("SLOW_RESOLVER_DIR"), dir.path());
    child.setProcessEnvironment(environment);
    const bool portal = QLatin1String(c.mode) == QLatin1String("portal");
    QStringList arguments{QStringLiteral("--home"), path("home")};
    if (portal) {
        // The real program, whose platform lives at a name that does not resolve.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("PORTAL_HOME"));
        child.setProcessEnvironment(environment);
        ASSERT_TRUE(QDir().mkpath(path("home")));
        ASSERT_TRUE(TestKit::writeFile(path("home") + QStringLiteral("/AppConfig.ini"),
                                       "[platform]\nnodeDirectoryHost=platform.blocked.invalid\n"
                                       "serviceCodeHost=platform.blocked.invalid\npinnedCertificates=" +
                                           makeAuthority().toUtf8() + "\n"));
    } else {
        arguments.prepend(QLatin1String(c.mode));
        if (QLatin1String(c.mode) == QLatin1String("tunnel"))
            arguments.append(makeAuthority());
    }
    child.start(portal ? QStringLiteral(PORTAL_PATH) : QStringLiteral(EXITCHILD_PATH), arguments);
    ASSERT_TRUE(child.waitForStarted());

    ASSERT_TRUE(TestKit::waitUntil([&] { return QFile::exists(path("started")); }, std::chrono::seconds(30)))
        << c.work << " made no lookup: " << child.readAllStandardError().toStdString();
    child.terminate();
    // The held lookup never ends by itself; a child that waits for it runs on.
    const bool ended =
        TestKit::waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
    release();
    if (!ended)
        child.waitForFinished(30000);
    EXPECT_TRUE(ended) << "quitting during " << c.work << " waited for the lookup";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray errors = child.readAllStandardError();
    EXPECT_FALSE(errors.contains("invalid nullptr parameter")) << errors.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Work, QuitDuringLookupTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<QuitCase> &info) { return std::string(info.param.mode); });

} // namespace
