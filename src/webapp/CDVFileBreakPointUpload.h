#pragma once

#include "HybridPlugin.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

struct KZFileModel;

// Resumable upload of a file through the upload manager: 2 MiB chunks from
// the count the platform already holds, progress as percentages, a pause.
// Answers are routed by the file's local path; the page sees only its own
// paths or the tokens of files the user picked (selectFile).
class CDVFileBreakPointUpload : public HybridPlugin {
    Q_OBJECT
public:
    explicit CDVFileBreakPointUpload(CommandDelegate *commandDelegate);
    ~CDVFileBreakPointUpload() override;

    // [0] a picked file's token, a file URL or a path. Later, keep-callback
    // set: OK {"uuid", "uploadResultCode": 200} when done, OK
    // {"uploadResultCode": 100} when the platform had it all, ERROR with 6
    // when paused, ERROR without message for any failure. At once: status 6
    // with 1 when [0] gives no path, ERROR for a file the page may not read.
    // Nothing for a photo-library address.
    void startUpload(const PluginCommand &command);
    // Stops the chunk under way: the start call gets ERROR with 6, this one OK.
    void pauseUpload(const PluginCommand &command);
    // Every later percentage text goes to this call (keep-callback set).
    void getUploadProgress(const PluginCommand &command);
    // Opens the native file dialog; OK {"token", "name", "size"} for the
    // chosen file, nothing when the user cancels. The token stands for the
    // file in this page's upload calls.
    void selectFile(const PluginCommand &command);

    // The record the manager gets: name, upper-case MD5, size, type, path.
    static std::optional<KZFileModel> fileRecord(const QString &path);

    QHash<QString, QString> startUploadDic() const { return m_startUploadDic; }
    std::optional<QString> progressCommandId() const { return m_progressCommandId; }

private:
    void registerNotifications();
    void answerPath(const QString &path, const PluginResult &result);

    QHash<QString, QString> m_startUploadDic; // local path to callback id
    QSet<QString> m_running;                  // paths whose start is not answered yet
    std::optional<QString> m_progressCommandId;
    bool m_registered = false;
};
