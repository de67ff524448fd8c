#pragma once

#include <QByteArray>
#include <QString>

// The fontconfig file through which the user's own fonts and font settings
// reach a process whose HOME and folders of each kind are the app's. The
// system's configuration reads it where it reads a user's settings (its
// conf.d/50-user.conf includes fontconfig/fonts.conf of the config folder),
// among its own rules. fontconfig reads a path written with "~" against
// HOME, and one with prefix="xdg" against the folder of its kind; so the
// user's files whose paths it would read so are carried in it with those
// paths resolved against the user's folders, as the user's own session
// reads them. A file read as it stands (it needs none resolved, or it does
// not read as XML, whose error fontconfig then tells) is included by its
// path, as before.
namespace UserFontConfig {

// The user's folders as the user's session names them.
struct Folders {
    QString home;   // what "~" stands for
    QString config; // XDG_CONFIG_HOME, else ~/.config
    QString data;   // XDG_DATA_HOME, else ~/.local/share
    QString cache;  // XDG_CACHE_HOME, else ~/.cache
};

// The whole file: fontconfig's cache in `cacheFolder` (ahead of the
// system's), the user's font folders ($XDG_DATA_HOME/fonts, ~/.fonts), then
// the user's settings in the order fontconfig reads them
// (fontconfig/conf.d and fontconfig/fonts.conf of the config folder,
// ~/.fonts.conf.d, ~/.fonts.conf). The same bytes while none of these
// changes.
QByteArray file(const Folders &user, const QString &cacheFolder);

} // namespace UserFontConfig
