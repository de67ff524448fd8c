#pragma once

#include "HybridPlugin.h"
#include "ReservedNames.h"

#include <QString>

#include <functional>
#include <optional>

// The web apps' file store (VfsStore) as a plug-in. One package, Documents/vfs,
// is shared by every web app: any of them can read, replace or delete what
// another stored, and the scrambling only hides the bytes from a casual look,
// it is not encryption. Write-like actions answer OK with an inverted flag:
// false means the store did it, true that it did not.
//
// The store belongs to a thread of its own: a call at the store's limits
// (30 MiB read, 15 MiB appended to 15 MiB) takes longer than the window may
// wait. Every action runs there, one at a time in the order of the calls of
// every page, and answers on the window's thread once it is done; a plug-in
// that has gone by then answers nothing.
class CDVVFSPlugin : public HybridPlugin {
    Q_OBJECT
public:
    static constexpr const char *kPackageName = ReservedNames::kFileStore;

    // Initialises the process-wide store with the package (first time only).
    explicit CDVVFSPlugin(CommandDelegate *commandDelegate);

    static QString packagePath();

    void vfsInit(const PluginCommand &command);
    void vfsWrite(const PluginCommand &command);
    void vfsRead(const PluginCommand &command);
    void vfsDelete(const PluginCommand &command);
    void vfsAppend(const PluginCommand &command);
    void vfsFileAtt(const PluginCommand &command);

    // The list text "name|size;..." as page entries {"file", "size"}.
    static QJsonArray fileEntries(const QByteArray &list);
    // A script value as a flag, the way the pages' values were read as
    // Booleans: true, non-zero numbers, and texts starting (after blanks, a
    // sign and zeros) with Y, y, T, t or a digit 1 to 9.
    static bool boolValue(const QJsonValue &value);

    // Calls handed to the store's thread whose answer (or none) has not come
    // back yet, the opening of the store included.
    int pendingCalls() const { return m_pending; }

private:
    // The store's answer to the command, made on the store's thread; nothing
    // for a call that gets no answer.
    using Work = std::function<std::optional<PluginResult>()>;
    void post(const PluginCommand &command, Work work);
    void fail(const PluginCommand &command);
    static PluginResult flag(int code);

    int m_pending = 0;

    QString fileKey; // declared by the page interface, unused
};
