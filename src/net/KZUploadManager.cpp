/*
 * Drives a resumable chunked upload of the one file held in m_file. startUploadFile asks the
 * platform how far the file has got and copies that state in with applyFileState. If the file is
 * already finished it reports that; otherwise uploadDataWithProgress reads the chunk at
 * m_file.range, and uploadFileDataWithBlock posts it as multipart form data. chunkAnswered checks
 * the answer, updates the range, posts progress and sends the next chunk. The chain stops when the
 * file is finished, on an error, or when the range fails to advance. m_generation ties each
 * callback to the chain that started it: cancelRunning bumps it, and a handler that sees another
 * value returns without acting.
 */
#include "KZUploadManager.h"

#include "AppConfig.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZJsonValue.h"
#include "KZURLRequest.h"
#include "Logging.h"
#include "NetNotifications.h"
#include "NotificationCenter.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QVariant>

#include <limits>

namespace {

const QString kStatePath = QStringLiteral("category/savefileinfo.do");
const QString kChunkPath = QStringLiteral("category/saveblock.do");
// The offset that marks no position.
constexpr quint64 kNoPosition = quint64(std::numeric_limits<qint64>::max());

void post(const char *name, const QVariant &object)
{
    NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name), object);
}

// Outside the quotes of a header parameter nothing of the name may leak.
QByteArray quotedParameter(const QString &text)
{
    // For example, a"b becomes a%22b, and CR and LF are removed, so the value cannot end the
    // quoted parameter or start a new header line.
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "%22");
    bytes.replace('\r', "");
    bytes.replace('\n', "");
    return bytes;
}

} // namespace

KZUploadManager &KZUploadManager::sharedUploadManager()
{
    static KZUploadManager instance;
    return instance;
}

void KZUploadManager::startUploadFile(const KZFileModel &file, Progress progress, Failure failure)
{
    // Cancelling before the fields are replaced ensures that answers from the previous chain are
    // dropped rather than applied to this file.
    cancelRunning();
    m_file = file;
    m_progress = std::move(progress);
    m_failure = std::move(failure);
    const quint64 generation = m_generation;
    KZHttpRequest::getUploadFileInfoWithBlock(
        [this, generation](const std::optional<KZHttpError> &, const std::optional<QJsonObject> &result) {
            if (generation != m_generation)
                return;
            // The error argument is not examined: a missing result posts kUploadFailed, and the
            // failure callback is not called.
            if (!result) {
                KZLOG_ERROR("{}", "_______    获取分片上传信息 resultDic is nil");
                post(NetNotifications::kUploadFailed, m_file.fileLocalPath);
                return;
            }
            // The file code is not taken from this state answer; only chunk answers set it.
            applyFileState(m_file, result->value(QLatin1String("data")).toObject(), false);
            if (m_file.isFinshed)
                post(NetNotifications::kUploadExist, m_file.fileLocalPath);
            else
                uploadDataWithProgress(m_progress, m_failure, {});
        },
        kStatePath, m_file, AppConfig::shared().uploadUserName());
}

void KZUploadManager::pauseUpload()
{
    cancelRunning();
}

void KZUploadManager::cancelRunning()
{
    ++m_generation; // first: the aborted reply's handler must see it
    if (m_running)
        m_running->abort();
    m_running = nullptr;
}

void KZUploadManager::uploadDataWithProgress(Progress progress, Failure failure, KZValueCompletion)
{
    const quint64 offset = m_file.range;
    if (offset == kNoPosition)
        return;
    // A range at or past the end gives an empty chunk rather than nothing, and that empty chunk is
    // still sent.
    const std::optional<QByteArray> chunk = dataOfFile(m_file.fileLocalPath, offset, kChunkSize);
    if (!chunk)
        return;
    // Each chunk in the chain gets an empty completion; its results travel as notifications.
    uploadFileDataWithBlock([](const KZCompletionInfo &, bool) {}, kChunkPath, *chunk, std::move(progress),
                            std::move(failure));
}

void KZUploadManager::uploadFileDataWithBlock(KZValueCompletion block, const QString &path, const QByteArray &data,
                                              Progress progress, Failure failure)
{
    const QUrl base(GlobalData::shareInstance().qnServerCode.uploadUrl);
    auto client = KZHttpClient::make<KZHttpClient>(base);
    // These default headers carry the range read before sending, so they name the offset of this
    // chunk.
    client->setDefaultHeader("hashcode", m_file.hashCode);
    client->setDefaultHeader("range", QString::number(m_file.range));
    client->setDefaultHeader("username", AppConfig::shared().uploadUserName());

    QNetworkRequest request = client->requestWithPath(path);
    // Refused when the upload URL is unusable or the built request leaves its origin. The failure
    // is queued to the main thread so it never runs inside this call.
    if (!base.isValid() || base.isRelative() || !KZURLRequest::isSameOrigin(request.url(), base)) {
        // The signed headers and the device id go to the node's own host only.
        KZLOG_ERROR("chunk upload to {} refused: not the node's upload host", request.url().toString());
        const KZHttpError error{KZHttpError::Kind::Network, QNetworkReply::ProtocolUnknownError, 0,
                                QStringLiteral("the address is not on the node's upload host")};
        DispatchQueue::mainAsync([failure, error] {
            if (failure)
                failure(error);
        });
        return;
    }

    // The part's type is the file name with dots turned into slashes, so "pkg.ipk" gives
    // "pkg/ipk".
    QString mimeType = m_file.fileName;
    mimeType.replace(QLatin1Char('.'), QLatin1Char('/'));
    QByteArray contentType;
    const QByteArray body = multipartBody(QStringLiteral("ipk"), m_file.fileName, mimeType, data, &contentType);
    request.setRawHeader("Content-Type", contentType);
    KZURLRequest::addUploadHeader(request, path);

    const quint64 generation = m_generation;
    KZHttpClient::Handlers handlers;
    handlers.uploadProgress = std::move(progress);
    handlers.finished = [this, generation, block, failure](const KZHttpResponse &response) {
        if (generation != m_generation)
            return; // paused or replaced: neither block runs
        // Cleared only by the current chain's handler; a stale handler has returned above.
        m_running = nullptr;
        if (response.error) {
            KZLOG_ERROR("chunk upload failed: {}", response.error->description);
            if (failure)
                failure(*response.error);
            return;
        }
        chunkAnswered(response, block);
    };
    // The reply is kept so that cancelRunning can abort it and uploadCount can see it.
    m_running = client->send("POST", request, body, std::move(handlers));
}

void KZUploadManager::chunkAnswered(const KZHttpResponse &response, const KZValueCompletion &block)
{
    // Refusals of the answer post kUploadFailed and report false to the block. Transport errors go
    // to the failure callback instead.
    auto fail = [this, &block] {
        post(NetNotifications::kUploadFailed, m_file.fileLocalPath);
        if (block)
            block(std::monostate(), false);
    };

    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(response.body);
    KZLOG_INFO("分片上传数据传输成功。返回结果：{}  ", text);
    if (decoder.hasError() || text.trimmed().isEmpty()) {
        // Nothing to go on: stop and say so rather than stall as if it went up.
        KZLOG_ERROR("{}", "chunk answer is empty");
        fail();
        return;
    }
    // A body that is not a JSON object gives an empty object, so the code is missing and the check
    // below fails.
    const QJsonValue answer = QJsonDocument::fromJson(response.body).object();
    const QJsonValue result = answer[QLatin1String("result")];
    const std::optional<QString> code = KZJsonValue::text(result[QLatin1String("code")]);
    // A missing code compares unequal to the success code, so it is treated as a refusal.
    if (code != KZBaseHttpRequest::kSuccessCode) {
        KZLOG_ERROR("chunk refused, code {}", code.value_or(QString()));
        fail();
        return;
    }

    const quint64 before = m_file.range;
    // Taken before the notifications, because an observer of kUploadProgress may pause and so
    // start a new generation.
    const quint64 generation = m_generation;
    applyFileState(m_file, result[QLatin1String("data")].toObject(), true);
    if (auto percent = progressText(m_file))
        post(NetNotifications::kUploadProgress, *percent);
    if (generation != m_generation) {
        // Paused by an observer of the progress.
        if (block)
            block(std::monostate(), true);
        return;
    }
    // The next chunk is sent only when the range grew; an answer that repeats the range would
    // resend the same bytes forever.
    if (m_file.isFinshed) {
        post(NetNotifications::kUploadSuccess, QVariant::fromValue(m_file));
    } else if (m_file.range <= before) {
        // The same chunk again would never end.
        KZLOG_ERROR("chunk answer did not advance the range ({} after {})", m_file.range, before);
        fail();
        return;
    } else {
        uploadDataWithProgress(m_progress, m_failure, {});
    }
    if (block)
        block(std::monostate(), true);
}

// For example, a 5 MiB file read at 4 MiB with a length of 2 MiB gives 1 MiB. A location at or
// past the end gives an empty array, not nothing.
std::optional<QByteArray> KZUploadManager::dataOfFile(const QString &path, quint64 location, quint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        KZLOG_ERROR("cannot read the upload file {}: {}", path, file.errorString());
        return std::nullopt;
    }
    if (location >= quint64(file.size()))
        return QByteArray();
    if (!file.seek(qint64(location))) {
        KZLOG_ERROR("cannot seek in the upload file {}: {}", path, file.errorString());
        return std::nullopt;
    }
    return file.read(qint64(std::min<quint64>(length, quint64(file.size()) - location)));
}

void KZUploadManager::applyFileState(KZFileModel &file, const QJsonObject &data, bool withFileCode)
{
    const QJsonValue blocksize = data.value(QLatin1String("blocksize"));
    // The platform may send blocksize as a number or as text; both are accepted.
    file.blocksize = blocksize.isDouble() ? float(blocksize.toDouble()) : KZJsonValue::textOrEmpty(blocksize).toFloat();
    file.createTime = KZJsonValue::textOrEmpty(data.value(QLatin1String("createtime")));
    file.fileId = KZJsonValue::textOrEmpty(data.value(QLatin1String("id")));
    file.inerPath = KZJsonValue::textOrEmpty(data.value(QLatin1String("inerpath")));
    file.isFinshed = KZJsonValue::boolValue(data.value(QLatin1String("isfinished")));
    // Negative values are clamped to 0.
    file.range = quint64(std::max<qint64>(0, KZJsonValue::integerValue(data.value(QLatin1String("range")))));
    // Without the flag, or without the key, the record keeps the file code it had.
    if (withFileCode && data.contains(QLatin1String("filecode")))
        file.fileCode = KZJsonValue::textOrEmpty(data.value(QLatin1String("filecode")));
}

std::optional<QString> KZUploadManager::progressText(const KZFileModel &file)
{
    if (file.fileSize == 0)
        return std::nullopt;
    // For example, a range of 1048576 out of 4194304 gives "25"; the "%.0f" format rounds to a
    // whole number.
    const float percent = float(file.range) / float(file.fileSize) * 100.0f;
    return QString::asprintf("%.0f", double(percent));
}

QByteArray KZUploadManager::multipartBody(const QString &name, const QString &fileName, const QString &mimeType,
                                          const QByteArray &content, QByteArray *contentType)
{
    // The boundary is "Boundary+" followed by 16 upper-case hex digits, zero-padded from one
    // random 64-bit value.
    const QByteArray boundary =
        "Boundary+" +
        QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper().rightJustified(16, '0');
    // CR and LF are removed so the type cannot add header lines inside the part.
    QByteArray type = mimeType.toUtf8();
    type.replace('\r', "");
    type.replace('\n', "");
    QByteArray body;
    body.reserve(content.size() + 256);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + quotedParameter(name) + "\"; filename=\"" +
            quotedParameter(fileName) + "\"\r\n";
    body += "Content-Type: " + type + "\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    // The caller may pass null when it does not need the header value.
    if (contentType)
        *contentType = "multipart/form-data; boundary=" + boundary;
    return body;
}

void KZUploadManager::setMaxConcurrentDownloads(int count)
{
    m_width = count;
}

int KZUploadManager::uploadCount() const
{
    // Counts 1 only while a chunk reply is in flight; the QPointer also becomes null once that
    // reply is deleted.
    return m_running ? 1 : 0;
}
