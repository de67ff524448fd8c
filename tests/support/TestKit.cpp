/*
 * Carries out the test helpers: running the event loop until a condition holds, giving input as a
 * user would, running one test in a child process, file helpers, and scoped objects that change
 * process-wide state. FreshHome, FileSizeLimit and LogCapture each change something the whole
 * process shares in the constructor and put it back in the destructor: the app home with the user
 * defaults, the file-size limit with the SIGXFSZ handler, and the logger's sinks.
 */
#include "TestKit.h"

#include "AppPaths.h"
#include "Logging.h"
#include "UserDefaults.h"
#include "UserEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>

#include <sys/resource.h>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>

namespace TestKit {

// The predicate is checked before the deadline, so one that already holds returns true even with a
// zero timeout.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(1);
    }
    return true;
}

void processEvents()
{
    // Three passes, so calls queued by events handled in one pass get run in a later one.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void click(QWidget *widget, QPoint at)
{
    // A null point means the centre, so a click at exactly (0,0) lands in the centre instead.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
}

void typeText(QWidget *widget, const QString &text)
{
    widget->setFocus();
    QTest::keyClicks(widget, text);
}

void liftPointer()
{
    // The test library's own record of held buttons; with none held there is nothing to release.
    const Qt::MouseButtons held = QTestPrivate::qtestMouseButtons;
    if (held == Qt::NoButton)
        return;
    // The release goes where no page is; the app still sees it, and the
    // library moves its clock on past a double click, as after any release.
    QWidget nowhere;
    for (const Qt::MouseButton button :
         {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
        if (held.testFlag(button))
            QTest::mouseRelease(&nowhere, button);
}

int processThreads()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line "Threads:\t5" gives mid(8) = "\t5", trimmed and read as 5.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

ChildRun runChildTest(const QString &test, const QList<std::pair<QString, QString>> &variables,
                      std::chrono::milliseconds deadline)
{
    QProcessEnvironment environment = UserEnvironment::environment();
    for (const auto &[name, value] : variables) {
        // An empty value unsets the variable for the child instead of setting it to "".
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same program, filtered to the one named test.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
    ChildRun run;
    if (!child.waitForFinished(int(deadline.count()))) {
        // Killed and waited on before its output is read; passed stays false.
        child.kill();
        child.waitForFinished();
        run.output = child.readAll() + "\n(killed: it did not end in time)";
        return run;
    }
    run.output = child.readAll();
    // A skipped test also exits with 0, so the summary must show one passed test and no skip.
    run.passed = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 run.output.contains("[  PASSED  ] 1 test") && !run.output.contains("[  SKIPPED ]");
    return run;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as failure; a folder that could not be made shows up as a failed open.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString inDocuments(const QString &relative)
{
    return AppPaths::documents() + QLatin1Char('/') + relative;
}

FreshHome::FreshHome() : m_dir(std::make_unique<QTemporaryDir>()), m_previous(AppPaths::home())
{
    AppPaths::setHome(m_dir->path() + QStringLiteral("/home"));
    UserDefaults::resetStandardUserDefaults();
}

FreshHome::~FreshHome()
{
    UserDefaults::resetStandardUserDefaults();
    AppPaths::setHome(m_previous);
}

QString FreshHome::path() const
{
    return AppPaths::home();
}

} // namespace TestKit

TestKit::FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_before = limit.rlim_cur;
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit is kept.
    limit.rlim_cur = rlim_t(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TestKit::FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(m_before);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_handler);
}

QStringList TestKit::entriesUnder(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(folder.size()));
    entries.sort();
    return entries;
}

TestKit::LogCapture::LogCapture(spdlog::level::level_enum least)
    : m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64))
{
    m_sink->set_level(least);
    Logging::logger().sinks().push_back(m_sink);
}

TestKit::LogCapture::~LogCapture()
{
    auto &sinks = Logging::logger().sinks();
    // Removed by pointer, so only this capture's sink goes.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
}

std::string TestKit::LogCapture::text() const
{
    std::string all;
    // Lines are joined as formatted, with no separator added.
    for (const std::string &line : m_sink->last_formatted())
        all += line;
    return all;
}
