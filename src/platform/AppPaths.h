#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The app's own folders, laid out like a phone app's sandbox: an app home with
// Documents/, Library/Caches/, Library/Preferences/ and tmp/, plus the read-only
// bundle of resources. Tests and several instances each get their own home.
class AppPaths {
public:
    // Environment variable that names the app home (overridden by --home DIR).
    static constexpr const char *kHomeVariable = "PORTAL_HOME";
    // Environment variable that names the bundle folder.
    static constexpr const char *kBundleVariable = "PORTAL_BUNDLE";

    // Picks the home from "--home DIR" in the arguments, else the environment,
    // else the platform's application data folder, and creates the folders.
    // Returns false when the home cannot be made.
    static bool init(const QStringList &arguments);
    // The home that init() would take, as an absolute path; nothing is made.
    static QString homeFromArguments(const QStringList &arguments);
    // Uses the given folder as the app home. Folders it makes are owner-only
    // (0700); a folder that exists keeps its mode.
    static bool setHome(const QString &dir);

    // Why the folder or file cannot be trusted with the app's data: owned by
    // another user, or open to writes by group or others (who could plant a
    // configuration, a lock or a socket there). Nothing when it is sound or
    // does not exist.
    static std::optional<QString> trustProblem(const QString &path);

    static QString home();
    // The home once one is set; nothing before.
    static std::optional<QString> chosenHome();
    static QString documents();
    static QString caches();
    static QString preferences();
    static QString tmp();
    // Private folder for the secure item store.
    static QString keychain();
    // The web engine's own folder ("Library/WebEngine"): HOME names it for
    // the whole run (StartEnvironment), so that what the engine, Qt and the
    // sound system keep under HOME stays in the app's home.
    static QString webEngine();
    // Read-only resources; "resource/<theme>/..." and the bundled pages.
    static QString bundle();
    static QString bundleFile(const QString &relativePath);
};
