#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The names the program gives its own files and folders in Documents (where
// every installed app has a folder named by its id) and in the download root
// (where every download has one too). An app id shares those folders with
// them, so no app id may be one of them, nor a name the program makes from
// one of them: its scratch copies ("vfs.new", "client.p12.Ab3dE9") and the
// copies of damaged ones it sets aside ("USER_ID.damaged-...").
namespace ReservedNames {

// Documents.
inline constexpr const char *kUserFolder = "USER_ID";           // database, icons, push ids
inline constexpr const char *kLocalPackages = "LocalAppFile";   // packages the user brings
inline constexpr const char *kFileStore = "vfs";                // the web apps' shared file store
inline constexpr const char *kFileStoreScratch = "vfs.new";     // the store while it is made
inline constexpr const char *kHomePage = "webview";             // the portal's web main page
inline constexpr const char *kVoiceNote = "kz.aac";             // the feedback page's recording
inline constexpr const char *kTunnelCertificate = "client.p12"; // the tunnel's client certificate
inline constexpr const char *kCompressedPictures = "ContentCompression";
// Documents/USER_ID.
inline constexpr const char *kAppIcons = "AppIcon";
// Library/Caches, the download root itself.
inline constexpr const char *kDownloadRoot = "DOWNLOAD_ROOT_DIRECTORY";

// Every name above.
QStringList all();

// Why the name is the program's own (for the log), or nothing when an app id
// may use it.
std::optional<QString> whyReserved(const QString &name);

} // namespace ReservedNames
