// The test platform (build/testplatform) as a process of its own, in a
// folder of its own, so that a benchmark's process holds only its side's
// work. It ends with the benchmark, which a failure ends without
// destructors.

#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

namespace bench {

struct PlatformProcess {
    QTemporaryDir folder;
    QProcess process;
    QString host;

    QString certificate() const { return folder.filePath(QStringLiteral("cert.pem")); }

    // Starts the platform on a free port with `more` arguments; true once it
    // says where it listens ("testplatform listening on https://HOST:PORT").
    bool start(const QStringList &more = {})
    {
        if (!folder.isValid())
            return false;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.start(
            QStringLiteral(TESTPLATFORM_PATH),
            QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), folder.path()} + more);
        if (!process.waitForStarted())
            return false;
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains('\n') && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            said += process.readAllStandardOutput();
        }
        const QByteArray line = said.left(said.indexOf('\n'));
        if (!line.contains("https://"))
            return false;
        host = QString::fromLatin1(line.mid(line.indexOf("https://") + 8).trimmed());
        return QFileInfo::exists(certificate());
    }

    ~PlatformProcess()
    {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

} // namespace bench
