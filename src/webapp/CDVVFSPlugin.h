#pragma once

#include "HybridPlugin.h"
#include "ReservedNames.h"

#include <QString>

// The web apps' file store (VfsStore) as a plug-in. One package, Documents/vfs,
// is shared by every web app: any of them can read, replace or delete what
// another stored, and the scrambling only hides the bytes from a casual look,
// it is not encryption. Write-like actions answer OK with an inverted flag:
// false means the store did it, true that it did not.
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

private:
    void answerFlag(int code, const PluginCommand &command);

    QString fileKey; // declared by the page interface, unused
};
