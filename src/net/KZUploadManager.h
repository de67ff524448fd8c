#pragma once

#include "KZFileModel.h"
#include "KZHttpClient.h"
#include "KZHttpRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QNetworkReply;

// Resumable upload of one file at a time to the head-office node: the
// platform says how many bytes it holds, then the rest goes in 2 MiB chunks,
// each sent from the answer to the previous one. Progress and results go out
// as notifications. Main thread only.
class KZUploadManager {
public:
    // Bytes of this step, bytes of the chunk request so far, its total.
    using Progress = std::function<void(qint64 bytes, qint64 totalBytes, qint64 totalExpected)>;
    // A chunk request that failed in transport.
    using Failure = std::function<void(const KZHttpError &error)>;

    static constexpr qint64 kChunkSize = 2 * 1024 * 1024;

    // Object: the percentage text; the local path; the file record; the local path.

    static KZUploadManager &sharedUploadManager();

    // Starts or resumes the file from the count the platform holds. A chain
    // still under way is cancelled first.
    void startUploadFile(const KZFileModel &file, Progress progress, Failure failure);
    // Cancels the chunk under way; neither block of it runs. A later start
    // resumes from the platform's count.
    void pauseUpload();
    // Sends the chunk of the current file that starts at its range.
    void uploadDataWithProgress(Progress progress, Failure failure, KZValueCompletion complete);
    // Sends one chunk of the current file.
    void uploadFileDataWithBlock(KZValueCompletion block, const QString &path, const QByteArray &data,
                                 Progress progress, Failure failure);

    // Up to `length` bytes from `location`: fewer at the end, none past it;
    // none at all when the file cannot be read.
    static std::optional<QByteArray> dataOfFile(const QString &path, quint64 location, quint64 length);

    // The platform's file state ("result" "data") copied into the record.
    static void applyFileState(KZFileModel &file, const QJsonObject &data, bool withFileCode);
    // range / fileSize x 100 as "%.0f"; none for an empty file.
    static std::optional<QString> progressText(const KZFileModel &file);

    // One form-data file part; sets the multipart content type.
    static QByteArray multipartBody(const QString &name, const QString &fileName, const QString &mimeType,
                                    const QByteArray &content, QByteArray *contentType);

    void setMaxConcurrentDownloads(int count);
    int uploadCount() const;
    KZFileModel uploadFileInfo() const { return m_file; }

private:
    KZUploadManager() = default;
    void cancelRunning();
    void chunkAnswered(const KZHttpResponse &response, const KZValueCompletion &block);

    KZFileModel m_file;
    int m_width = 5;
    // Bumped by every start and pause: answers of an older chain are dropped.
    quint64 m_generation = 0;
    QPointer<QNetworkReply> m_running;
    Progress m_progress;
    Failure m_failure;
};
