#pragma once

#include <QString>

#include <optional>

// What stands at an app's path in Documents is deleted by an install or an
// uninstall only where it is proven that app's installation: the folder its
// install record names (by device and inode), or, where the app has no
// record, a folder whose own description names the app and no other app's
// record names. Anything else found there (another app's folder, one that
// names no app, a link) is moved to a kept place beside the apps' folders
// (".kept-…", a name no app id can take, so no page reaches it), and the next
// start gives a kept folder back to the app it proves when that app's path
// holds nothing of its own. Every move is a rename relative to the held
// Documents folder that replaces nothing, and what is deleted is the folder
// that was judged, reached through its descriptor. Installs run one at a
// time; an uninstall runs on the window's thread.
namespace InstallFolders {

// Names in Documents beside the apps' folders: no app id starts with ".".
inline constexpr const char *kKeptPrefix = ".kept-";

// The app id the description of the held folder gives (trimmed, as the
// launcher reads it; empty when it gives none), read without following a
// link; nullopt when the folder holds no description file.
std::optional<QString> describedAppId(int folder);
// Whether a description naming that app id names the app whose folder id is
// given: an app's folder is named by its id; the portal's page's is
// "webview", the folder of the app the catalogue names so.
bool describesFolder(const QString &described, const QString &folderId);
// Whether the held folder is the installation of the app of that folder id.
bool isProven(int folder, const QString &folderId);

// What stood at an app's path, moved out of it for an install.
struct Vacated {
    QString name;    // where it is now, in Documents; empty when nothing stood there
    int folder = -1; // held when it is the app's earlier installation, to go
    bool kept = false;
};
// Moves what stands at the app's path out of it: the app's installation
// beside it ("." + id + ".replaced"), anything else to a kept place (synced
// before the path is taken). nullopt, and nothing moved, when it cannot.
// `documents` is a descriptor of Documents.
std::optional<Vacated> vacate(int documents, const QString &folderId);
// Puts the vacated item back at the app's path (true when nothing stood
// there) and lets go of its descriptor.
bool putBack(int documents, Vacated &vacated, const QString &folderId);
// Deletes the vacated installation through its descriptor, and its name
// when that still gives it; true when it is gone. Closes the descriptor.
bool discard(int documents, Vacated &vacated);

// An uninstall's file step: the app's install record goes, and the folder at
// its path with it where that is the app's; anything else is kept. True when
// nothing of the app's is left at its path.
bool uninstall(const QString &folderId);

// At the start, before any page runs: an update cut off before its new
// folder took the path gets its earlier one back; what a cut-off install or
// uninstall set aside goes where it is the app's, else is kept; a kept
// folder goes back to the app it proves where that app's path holds nothing
// of its own (what stood there is kept in its place). Returns how many
// updates were put back.
int repairAtStart();

// For tests: called with the name of the item about to be deleted in
// Documents, between the judgement of the folder and its deletion.
void setDiscardingHook(void (*hook)(const char *name));

} // namespace InstallFolders
