#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Files of the app home found damaged are moved aside rather than deleted:
// kept beside the original as "<name>.damaged-<date>-<time>", named in the
// log, and noted so that the user can be told once, in plain words, what was
// lost.
namespace DamagedFiles {

// Moves the file (or a folder or anything else in its place) aside; the new
// path, or nothing when it cannot be moved. `notice` is the sentence shown to
// the user.
std::optional<QString> setAside(const QString &path, const QString &notice);

// Makes sure a folder of the app's own stands at `path`: a file, a link that
// leads to no folder, or anything else in its place is set aside (with the
// notice) and the folder is made, owner-only. True when a folder is there
// afterwards. When `within` is given, a link is kept only when it leads to a
// folder inside it: one that leads out is set aside too, so that no part of
// the app works through it while another part refuses it.
bool ensureFolder(const QString &path, const QString &notice, const QString &within = {});

// A link at `path` that leads nowhere, or out of `within`, is set aside (with
// the notice); what is not a link is left alone. False when such a link is
// there and cannot be moved.
bool setAsideStrayLink(const QString &path, const QString &notice, const QString &within);

// A link at `path`, where the app keeps a file of its own and never a link,
// is set aside (with the notice), wherever it leads. False when it is there
// and cannot be moved.
bool setAsideLink(const QString &path, const QString &notice);

// Notes a notice for the user of something that was set aside elsewhere.
void tell(const QString &notice);

// Notes a notice that the caller keeps on the disk in a file of its own at
// `kept`, written and synced before what it tells of was mended. The next
// takeNotices returns it, once, while that file is there, and removes the
// file (on the disk before it answers); until then the file is the notice's
// only record, so a start cut short at any point tells it at the next start
// and never twice.
void tellKept(const QString &kept, const QString &notice);

// Whether the home's list (kNoticesFileName) holds the notice, to be told
// by the next takeNotices.
bool isNoted(const QString &notice);

// The notices of files set aside since the last call, oldest first. Once a
// home is set they are kept in it (kNoticesFileName in its preferences)
// until taken, so that a start killed before it could tell them tells them
// at the next; taken, they are gone from the disk before this answers.
QStringList takeNotices();
constexpr const char *kNoticesFileName = "DamagedNotices.txt";

// Called, on the thread that noted it, after each notice is noted (the app
// shows notices noted after its start too). An empty handler removes it.
void setNoticeHandler(std::function<void()> handler);

} // namespace DamagedFiles
