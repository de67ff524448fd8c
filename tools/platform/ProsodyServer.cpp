/*
 * Runs a Prosody server as a child process, with all of its files in one folder. start checks that
 * no earlier server holds the folder and that the first port is free. It then copies the
 * forwarding module, picks the ports, optionally makes a self-signed certificate and fills the
 * config template before launch starts the process and waits until every port accepts connections.
 * restart reuses the folder and config of the last start, stop terminates the process and kills it
 * if that fails, pause and resume freeze and thaw it with signals, and hasAccount looks for the
 * account file in the data folder.
 */
#include "ProsodyServer.h"

#include "SelfSignedCertificate.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace testplatform {

namespace {

// Set at build time; this folder holds the forwarding module and the config template.
const QString kTemplateDir = QStringLiteral(PROSODY_TEMPLATE_DIR);

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Returns true only when the whole buffer was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened, which callers read as no pid or as a
    // missing template.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint16 freePort()
{
    QTcpServer probe;
    // Asking for port 0 lets the system choose a port. On failure this returns 0, which start
    // reports as no free port.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool canListenOn(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// The process of the server that the pid file in the folder names, when it
// still runs: a new one there would quit at once, as the file is locked.
qint64 runningServerIn(const QString &folder)
{
    bool ok = false;
    const qint64 pid = readFile(folder + QStringLiteral("/prosody.pid")).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return 0;
    const QByteArray command = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The command-line check keeps a pid that another program has reused from counting. A missing
    // /proc entry reads as empty, which gives 0.
    return command.contains("prosody") ? pid : 0;
}

// Lua string literal.
QString quoted(const QString &text)
{
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again: a"b becomes "a\"b".
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

} // namespace

ProsodyServer::ProsodyServer() = default;

ProsodyServer::~ProsodyServer()
{
    stop();
}

bool ProsodyServer::isInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("prosody")).isEmpty();
}

QString ProsodyServer::certificatePath() const
{
    return m_folder + QStringLiteral("/cert.pem");
}

bool ProsodyServer::start(const QString &folder, const Options &options)
{
    stop();
    m_folder = QDir(folder).absolutePath();
    m_options = options;
    m_ports.clear();
    // Asked before anything in the folder is written, so that a start that
    // cannot be leaves the certificate the clients trust as it is.
    if (const qint64 pid = runningServerIn(m_folder)) {
        m_error = QStringLiteral("a push server (pid %1) still runs in %2").arg(pid).arg(m_folder);
        return false;
    }
    // Only the first port can be asked for; the rest always come from freePort.
    if (options.firstPort && !canListenOn(options.firstPort)) {
        m_error = QStringLiteral("port 127.0.0.1:%1 is in use by another program").arg(options.firstPort);
        return false;
    }
    if (!QDir().mkpath(m_folder + QStringLiteral("/data")) || !QDir().mkpath(m_folder + QStringLiteral("/modules"))) {
        m_error = QStringLiteral("cannot make %1").arg(m_folder);
        return false;
    }
    // QFile::copy does not overwrite an existing file, so the old module is removed first.
    QFile::remove(m_folder + QStringLiteral("/modules/mod_push_forward.lua"));
    if (!QFile::copy(kTemplateDir + QStringLiteral("/mod_push_forward.lua"),
                     m_folder + QStringLiteral("/modules/mod_push_forward.lua"))) {
        m_error = QStringLiteral("cannot copy the forwarding module");
        return false;
    }
    for (int i = 0; i < options.ports; ++i) {
        // For example, three ports with firstPort 5222 give 5222 plus two ports chosen by
        // freePort.
        const quint16 port = i == 0 && options.firstPort ? options.firstPort : freePort();
        if (port == 0) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        m_ports.append(port);
    }

    QString tlsModule, tlsLines;
    if (options.tls) {
        // Each start with TLS makes a new certificate and key; m_certificate keeps the certificate
        // for the clients to trust.
        const auto made = SelfSignedCertificate::make();
        if (!made || !writeFile(certificatePath(), made->certificate.toPem()) ||
            !writeFile(m_folder + QStringLiteral("/key.pem"), made->privateKey.toPem())) {
            m_error = QStringLiteral("cannot make the certificate");
            return false;
        }
        m_certificate = made->certificate;
        tlsModule = QStringLiteral("\"tls\";");
        tlsLines = QStringLiteral("ssl = { key = %1; certificate = %2; }")
                       .arg(quoted(m_folder + QStringLiteral("/key.pem")), quoted(certificatePath()));
    }
    QStringList ports, hosts;
    for (quint16 port : m_ports)
        ports << QString::number(port);
    for (const QString &host : options.hosts)
        hosts << QStringLiteral("VirtualHost %1").arg(quoted(host));

    QString config = QString::fromUtf8(readFile(kTemplateDir + QStringLiteral("/prosody.cfg.lua.in")));
    if (config.isEmpty()) {
        m_error = QStringLiteral("the config template is missing");
        return false;
    }
    // @BASE@ is replaced only right after a quote, and the quote is kept, so "@BASE@/data" becomes
    // the absolute folder followed by /data, still quoted.
    config
        .replace(QLatin1String("\"@BASE@"), QLatin1String("\"") + m_folder) // inside Lua strings
        .replace(QLatin1String("@PORTS@"), ports.join(QLatin1String(", ")))
        .replace(QLatin1String("@TLS_MODULE@"), tlsModule)
        .replace(QLatin1String("@TLS@"), tlsLines)
        .replace(QLatin1String("@HOSTS@"), hosts.join(QLatin1Char('\n')));
    if (!writeFile(m_folder + QStringLiteral("/prosody.cfg.lua"), config.toUtf8())) {
        m_error = QStringLiteral("cannot write the config");
        return false;
    }
    return launch();
}

bool ProsodyServer::launch()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QStringLiteral("prosody"));
    m_process->setArguments({QStringLiteral("-F"), QStringLiteral("--config"), m_folder + "/prosody.cfg.lua"});
    m_process->setStandardOutputFile(m_folder + QStringLiteral("/stdout.txt"));
    m_process->setStandardErrorFile(m_folder + QStringLiteral("/stderr.txt"));
    // The server ends with us, also when we are killed: it keeps no port
    // and no pid file from the next start.
    const pid_t parent = ::getpid();
    // Runs in the child before prosody is executed: the kernel kills the child when this process
    // dies. If this process had already died before prctl ran, the child exits on its own.
    m_process->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // gone before the signal was set
            ::_exit(1);
    });
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("prosody does not start: %1").arg(m_process->errorString());
        m_process.reset();
        return false;
    }
    // Ready when every port accepts a connection.
    const QDeadlineTimer deadline(10000);
    for (quint16 port : m_ports) {
        for (;;) {
            if (m_process->state() != QProcess::Running) {
                m_error =
                    QStringLiteral("prosody ended: %1").arg(QString::fromUtf8(readFile(m_folder + "/stderr.txt")));
                m_process.reset();
                return false;
            }
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                break;
            if (deadline.hasExpired()) {
                m_error = QStringLiteral("prosody does not listen on port %1").arg(port);
                stop();
                return false;
            }
            // Serves as a short sleep that also notices the process ending.
            m_process->waitForFinished(20); // wakes early only when it ends
        }
    }
    return true;
}

void ProsodyServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // A stopped process would not act on SIGTERM, so it is continued first. If it has not
        // ended after 5 seconds, it is killed.
        resume();
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    m_process.reset();
}

bool ProsodyServer::restart()
{
    stop();
    return launch();
}

void ProsodyServer::pause()
{
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGSTOP);
}

void ProsodyServer::resume()
{
    if (isRunning())
        ::kill(pid_t(m_process->processId()), SIGCONT);
}

bool ProsodyServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool ProsodyServer::hasAccount(const QString &user, const QString &host) const
{
    // Prosody's file store escapes every character but letters and digits in folder names.
    auto encode = [](const QString &text) {
        // Each character other than a letter or digit becomes % and its lowercase hex code, so
        // user.1 becomes user%2e1.
        QString out;
        for (const QChar c : text)
            out += c.isLetterOrNumber() ? QString(c)
                                        : QLatin1Char('%') + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        return out;
    };
    return QFile::exists(QStringLiteral("%1/data/%2/accounts/%3.dat").arg(m_folder, encode(host), encode(user)));
}

} // namespace testplatform
