// The set-up shared by the fuzz targets and the replay program's table.

#include "FuzzTarget.h"

#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <string>

namespace fuzz {

// The table is a function-local static, built on first use, so registerTarget calls from other
// files' static initializers find it ready whatever their order; a second name replaces the first.
std::map<std::string, Body> &targets()
{
    static std::map<std::string, Body> table;
    return table;
}

int registerTarget(const char *name, Body body)
{
    targets()[name] = body;
    return 0;
}

namespace {

// Empty until setUp runs, so scratch() gives an empty string before then.
QByteArray g_scratch;

} // namespace

void setUp()
{
    // The guard makes setUp safe to call from each entry; only the first call builds anything.
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("PORTAL_QUIET", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    // Static so the application outlives every input; its argc and argv must stay alive as long as
    // it does.
    static QCoreApplication app(argc, argv);
    static QTemporaryDir home;
    if (!home.isValid() || !AppPaths::setHome(home.path() + QStringLiteral("/home"))) {
        std::fprintf(stderr, "fuzz: cannot make a temporary app home\n");
        std::abort();
    }
    const QString scratch = home.path() + QStringLiteral("/scratch");
    QDir().mkpath(scratch);
    g_scratch = QFile::encodeName(scratch);
}

const char *scratch()
{
    return g_scratch.constData();
}

} // namespace fuzz
