#pragma once

#include "CompletionSpy.h"
#include "ScopedOverride.h"

#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <spdlog/common.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

namespace spdlog::sinks {
template <typename Mutex> class ringbuffer_sink;
}

namespace TestKit {

// Runs the event loop until the predicate holds or the time is up; returns
// whether it holds.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The bound on a test page's first load: it includes the web engine's start
// in the test's fresh process, a few seconds on an idle processor and many
// times that on a quarter of a crowded one. It only catches a page that never
// loads, well inside CTest's timeout.
constexpr int kFirstPageLoadMs = 120000;

// Runs the event loop for pending queued calls without waiting on a clock.
void processEvents();

// Input as a user gives it: a left click in the widget's centre (or at a
// point), and typed text into the focused widget.
void click(QWidget *widget, QPoint at = {});
void typeText(QWidget *widget, const QString &text);

// The test library's pointer and its clock serve every test of a program.
// A test may end with a button still held (its page went under the finger);
// the next test's first press would then come a millisecond after it, which
// the app takes for a stray tap meant for the page that went. So the main
// lets go of every held button after each test, off every page.
void liftPointer();

// Writes bytes to a file, making its folder; returns success.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// The path of RELATIVE in the app home's documents folder.
QString inDocuments(const QString &relative);

// Names each case of a parameterised suite after its row's `name`:
//     INSTANTIATE_TEST_SUITE_P(Answers, Login, ::testing::ValuesIn(loginCases()), TestKit::RowName());
// Give the row type a PrintTo that prints the name too, or CTest shows the
// row's bytes beside it.
struct RowName {
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return std::string(info.param.name);
    }
};

// A fresh, empty app home for the current test, removed afterwards. The user
// defaults and every other home-bound store are reopened in it.
class FreshHome {
public:
    FreshHome();
    ~FreshHome();
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previous;
};

// Collects what the app logs while it lives.
// While alive, every write of this process past the given file size fails,
// as on a full disk (SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long m_before;
    void (*m_handler)(int);
};

class LogCapture {
public:
    // Lines below `least` are not kept (a flood of them would push out the
    // lines a test counts).
    explicit LogCapture(spdlog::level::level_enum least = spdlog::level::trace);
    ~LogCapture();
    std::string text() const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink<std::mutex>> m_sink;
};

// Every file and folder under `folder` (hidden ones too), as sorted paths
// below it.
QStringList entriesUnder(const QString &folder);

// Threads of this process now (-1 when /proc cannot be read).
int processThreads();

// One test of this program, run in a program of its own as a user starts
// it: in the environment this one was started with (UserEnvironment), with
// `variables` set (an empty value removes one), and so with a fresh user
// home and app home of its own. Its output, and whether it ran and passed.
struct ChildRun {
    bool passed = false;
    QByteArray output;
};
ChildRun runChildTest(const QString &test, const QList<std::pair<QString, QString>> &variables = {},
                      std::chrono::milliseconds deadline = std::chrono::minutes(2));

} // namespace TestKit

// Readable failure messages for Qt values.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

// Fixture base for tests that need their own app home.
class FreshHomeTest : public ::testing::Test {
protected:
    TestKit::FreshHome home;
};
