#include "AppConfig.h"
#include "AppDelegate.h"
#include "AppPaths.h"
#include "DispatchQueue.h"
#include "ExitDeadline.h"
#include "InstanceLock.h"
#include "KZAfterFirstFrame.h"
#include "KZDBManager.h"
#include "KZFileDialog.h"
#include "KZURLEntry.h"
#include "KitFont.h"
#include "Logging.h"
#include "QuitOnSignals.h"
#include "ScratchFiles.h"
#include "StartEnvironment.h"
#include "UserEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace {

// Which folder of the home's layout could not be made, and what to do.
QString folderProblem()
{
    for (const QString &folder :
         {AppPaths::home(), AppPaths::home() + QStringLiteral("/Library"), AppPaths::documents(), AppPaths::caches(),
          AppPaths::preferences(), AppPaths::keychain(), AppPaths::webEngine(), AppPaths::tmp()}) {
        const QFileInfo info(folder);
        if (info.isDir())
            continue;
        if (info.exists() || info.isSymLink())
            return QStringLiteral("%1 must be a folder and is not one; move it out of the way (or remove it) and "
                                  "start again")
                .arg(folder);
        return QStringLiteral("the folder %1 cannot be made; make sure the folder it is in can be written, or "
                              "choose another home with --home")
            .arg(folder);
    }
    return QStringLiteral("it cannot be made or written");
}

} // namespace

int main(int argc, char *argv[])
{
    // What programs started for the user get (the environment, the umask,
    // the signals, the limits), kept before anything changes it; the
    // process's own is settled below, before any thread starts.
    UserEnvironment::capture();
    // Everything the app writes (database, defaults, keychain, logs) is the
    // user's alone.
    ::umask(077);
    QApplication::setApplicationName(QStringLiteral("portal"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // The home holds what the app trusts without asking (its configuration,
    // its lock, the socket that takes URLs): nobody else may own or write it.
    const QString chosenHome = AppPaths::homeFromArguments(arguments);
    auto refuse = [&chosenHome](const QString &problem) {
        std::fprintf(stderr,
                     "portal: refusing the app home %s: %s. The home and the files in it must belong to this user "
                     "and be writable by nobody else; choose another with --home.\n",
                     qPrintable(chosenHome), qPrintable(problem));
        return 1;
    };
    if (const std::optional<QString> problem = AppPaths::trustProblem(chosenHome))
        return refuse(*problem);
    if (!AppPaths::init(arguments)) {
        std::fprintf(stderr, "portal: cannot make the app home %s: %s\n", qPrintable(AppPaths::home()),
                     qPrintable(folderProblem()));
        return 1;
    }
    StartEnvironment::settle();

    QApplication app(argc, argv);
    // The bundle version the platform sees in the User-Agent.
    QApplication::setApplicationVersion(QStringLiteral(PORTAL_VERSION));
    KZFileDialog::installTranslations();

    for (const QString &path :
         {AppConfig::defaultPath(), QDir(AppPaths::home()).absoluteFilePath(QLatin1String(InstanceLock::kFileName)),
          KZURLEntry::serverName()}) {
        if (const std::optional<QString> problem = path.isEmpty() ? std::nullopt : AppPaths::trustProblem(path))
            return refuse(*problem);
    }
    // One instance per home: a second start hands its URL (if any) to the
    // running one and ends.
    const std::optional<QUrl> openUrl = KZURLEntry::urlFromArguments(QApplication::arguments());
    InstanceLock instanceLock(AppPaths::home());
    if (!instanceLock.tryLock()) {
        if (!instanceLock.heldByAnother()) {
            std::fprintf(stderr,
                         "portal: the app home %s cannot be written (the lock file %s cannot be made); choose a "
                         "writable folder with --home\n",
                         qPrintable(AppPaths::home()), qPrintable(instanceLock.fileName()));
            return 1;
        }
        if (openUrl && KZURLEntry::forwardToRunningInstance(*openUrl)) {
            std::fprintf(stderr, "portal: the URL went to the instance already running on %s\n",
                         qPrintable(AppPaths::home()));
            return 0;
        }
        std::fprintf(stderr, "portal: %s\n", qPrintable(instanceLock.refusal()));
        return 1;
    }
    // No other instance writes in this home now: what an earlier one left
    // half-written when it was killed can go.
    ScratchFiles::removeStale(instanceLock);
    if (auto error = AppConfig::shared().load(AppConfig::defaultPath())) {
        std::fprintf(stderr, "portal: %s\n", qPrintable(*error));
        return 1;
    }
    if (!quitOnSignals(app))
        std::fprintf(stderr, "portal: cannot install the signal handlers\n");

    KZLOG_INFO("app home {}", AppPaths::home());
    int status = 0;
    {
        AppDelegate delegate;
        KZURLEntry urlEntry([&delegate](const QUrl &url) { return delegate.openURL(url); });
        urlEntry.listen();
        delegate.didFinishLaunchingWithOptions();
        // Listing the system's faces costs more than the first screen, which
        // draws no text: the check follows its first frame.
        runAfterFirstFrame(delegate.window(), KitFont::reportMissingFaces);
        if (openUrl)
            urlEntry.openURL(*openUrl);
        status = app.exec();
    }
    // The traffic samples still queued are written, and the queues that
    // last as long as the process take no more, before the statics their
    // jobs use go.
    const bool lastingFinished = DispatchQueue::finishLastingQueues(std::chrono::seconds(1));
    // The queued database writes are done before the exit is bounded: the
    // bound below ends the process without the at-exit drain.
    KZDBManager::finishQueuedWrites();
    // A page's statement, interrupted when its page closed, ends at its next
    // step and its thread with it; one that does not in time is left to the
    // bound below, with nothing more of the exit run beside it.
    const bool queuesGone = DispatchQueue::waitForQueuesGone(std::chrono::seconds(1));
    Logging::flush();
    if (!queuesGone || !lastingFinished)
        std::_Exit(status);
    // What is left is Qt's own teardown, which would wait for a host-name
    // lookup still running (a request sent just before the quit); the web
    // engine's closing gets the time it normally needs.
    endProcessWithin(std::chrono::seconds(2), status);
    return status;
}
