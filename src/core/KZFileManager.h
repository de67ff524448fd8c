#pragma once

#include "ReservedNames.h"

#include <QString>

#include <sys/stat.h>

#include <optional>

// Where sub-apps live on disk: install folder Documents/<appId>, download
// folder Caches/DOWNLOAD_ROOT_DIRECTORY/<appId>, the user folder and the icon
// folder. App ids come from packages and the network, so every operation
// refuses an id that could name anything but its own folder, and every path it
// touches is resolved (links followed) and must stay inside its root.
// Stateless; safe on any thread.
class KZFileManager {
public:
    static constexpr const char *kDownloadRootName = ReservedNames::kDownloadRoot;
    static constexpr const char *kUserFolderName = ReservedNames::kUserFolder;
    static constexpr const char *kAppIconFolderName = ReservedNames::kAppIcons;
    // The container's bridge script, in the bundle and in each web app's folder.
    static constexpr const char *kBridgeScriptName = "hybrid.js";
    static constexpr const char *kBridgeScriptBundlePath = "www/hybrid.js";

    // The folder of the portal's web main page: the one id that is not an app
    // id of the catalogue.
    static constexpr const char *kHomePageId = ReservedNames::kHomePage;

    // App ids come from packages and the network: 1 to 64 letters, digits,
    // "_", "-" and "." (not first), and none of the names the program keeps
    // for itself (ReservedNames), "webview" included.
    static bool isValidAppId(const QString &appId);
    // Why the id is refused (for the log), or nothing for a valid one.
    static std::optional<QString> appIdRefusal(const QString &appId);
    // A valid app id, or the web main page's folder.
    static bool isValidFolderId(const QString &id);

    // Documents/<appId>; the flag (if given) says whether anything is there.
    // nullopt, flag untouched, for a refused id, a link in place of the folder
    // or a path leading outside.
    static std::optional<QString> getAppPathWithAppId(const QString &appId, bool *isPathExist = nullptr);
    // Documents/<appId>, without testing whether it exists.
    static std::optional<QString> appPathWithAppId(const QString &appId);
    // Deletes the install folder; true when it is gone or was not there.
    static bool removeAppInPathWithAppId(const QString &appId);
    // The app's installation as this process knows it, by device and inode:
    // noted when the program puts an installation in place (`folder`, a
    // descriptor of it), or from what the installer recorded in an earlier
    // run. A folder put at the app's path by anything else is not it.
    static void noteInstall(const QString &appId, int folder);
    // The installer's record of an earlier run ("device:inode", as
    // folderIdentity() gives it), for an app this run has noted none of.
    static void noteRecordedInstall(const QString &appId, const QString &identity);
    static bool knowsInstall(const QString &appId);
    // Whether `folder` is the app's installation as noted; false when none is.
    static bool isInstall(const QString &appId, int folder);
    // The same for a folder by what its descriptor gave (which cannot change).
    static bool isInstall(const QString &appId, const struct stat &folder);
    // A folder's device and inode as text; empty when `folder` is no folder.
    static QString folderIdentity(int folder);

    // <download root>/<appId>, with the same flag and refusals as above.
    static std::optional<QString> getDownloadFileDir(const QString &appId, bool *isPathExist = nullptr);
    // Deletes the download folder; true when it is gone or was not there.
    static bool removeDownloadFile(const QString &appId);

    // Documents/USER_ID and USER_ID/AppIcon, made on first use; the path is
    // returned even when it cannot be made.
    static QString userFilePath();
    static QString appIconPath();

    // Puts the bundle's bridge script into the app's folder, replacing any the
    // package brought; true on success.
    static bool replaceCordovajsForApp(const QString &appId);
    // The same for a folder that is not installed yet (an unpacked package).
    static bool putBridgeScript(const QString &folder);

    // True when path, with every link followed, lies strictly inside root.
    static bool isPathInside(const QString &path, const QString &root);

    // Size in bytes; 0 when nothing is at the path.
    static qint64 fileSizeAtPath(const QString &path);
    // The sizes of everything below the folder, at every depth, added up.
    static qint64 folderSizeAtPath(const QString &path);
    // "1023B", "1.0KB", "1.00MB", "1.000GB".
    static QString bytesToAvaiUnit(qint32 bytes);

private:
    static QString downloadRoot();
    // root/<appId> when the id is valid and the path stays inside root.
    static std::optional<QString> childPath(const QString &root, const QString &appId);
    // Removes a file, a link (not its target) or a folder tree.
    static bool removeItem(const QString &path, QString *error);
};
