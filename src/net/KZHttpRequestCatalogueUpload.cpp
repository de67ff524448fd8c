/*
 * Sends the platform's signed ajax proxy calls and its file uploads, and reads the answers of a
 * few catalogue posts. Each ajax method builds a fresh client through proxyClient, which sets the
 * device id, a timestamp, the app codes and a HASH over them as default headers. It then hands its
 * request to sendProxy, which refuses any URL whose origin differs from the client's base before
 * posting. Uploads go through multipartUpload against the qnServerCode upload address, with the
 * same origin check. Refusals complete later on the main thread, so a refused caller never has its
 * block run inside its own call.
 */
#include "KZHttpRequest.h"
#include "KZRequestSupport.h"
#include "NetNotifications.h"

#include "AppHttpClient.h"
#include "DispatchQueue.h"
#include "GlobalData.h"
#include "KZJsonValue.h"
#include "KZURLRequest.h"
#include "KZUploadManager.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "StringUtility.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>

namespace {

using namespace KZRequestSupport;

// Signed headers and the device id go only to the node they were made for.
bool onNode(const QUrl &target, const QUrl &base)
{
    // An invalid, relative or host-less base matches nothing, so an empty or relative node address
    // refuses every request instead of letting isSameOrigin compare against it.
    return base.isValid() && !base.isRelative() && !base.host().isEmpty() && target.isValid() &&
           KZURLRequest::isSameOrigin(target, base);
}

KZHttpError refusal(const QUrl &target)
{
    // The target is logged with its user info removed, so credentials embedded in the URL stay out
    // of the log.
    KZLOG_ERROR("request to {} refused: not the node's own host", target.toString(QUrl::RemoveUserInfo));
    // Reported as a Network-kind error with status 0, since no reply exists for a request that was
    // never sent.
    return KZHttpError{KZHttpError::Kind::Network, QNetworkReply::ProtocolUnknownError, 0,
                       QStringLiteral("the address is not on the node's own host")};
}

// Completes later on the main thread, never from inside the caller's call.
template <typename Block, typename... Args> void completeLater(const Block &block, Args... args)
{
    // The block and the arguments are captured by copy, so they outlive the caller's frame until
    // the main loop runs the job; a null block is skipped.
    DispatchQueue::mainAsync([block, args...] {
        if (block)
            block(args...);
    });
}

// A fresh client on the ajax address (by default the current node's) with
// the web app's signature.
std::shared_ptr<KZHttpClient> proxyClient(const QString &serverCode, const QString &clientCode, const QString &appCode,
                                          const QString &prehash,
                                          const QString &ajaxUrl = GlobalData::shareInstance().currentNode.ajaxUrl)
{
    // Called on the class, not on this client, each time a proxy client is made.
    KZHttpClient::addAcceptableContentTypes({QStringLiteral("application/json"), QStringLiteral("text/html"),
                                             QStringLiteral("text/plain"), QStringLiteral("application/x-json")});
    // The trailing slash makes the ajax address end in a directory, so paths resolved against it
    // land beneath it instead of replacing its last segment.
    const QString base = QStringLiteral("%1/").arg(ajaxUrl);
    auto client = KZHttpClient::make<KZHttpClient>(QUrl(base));
    const QString deviceId = GlobalData::shareInstance().deviceUUID;
    // The timestamp is read once and used both as the TIMESTAMP header and inside the hash, so the
    // two always agree.
    const QString timestamp = StringUtility::createCurrentMilliSecond();
    client->setDefaultHeader("Accept", QStringLiteral("application/json"));
    client->setDefaultHeader("deviceId", deviceId);
    client->setDefaultHeader("TIMESTAMP", timestamp);
    client->setDefaultHeader("APPSERVERCODE", serverCode);
    client->setDefaultHeader("APPCLIENTCODE", clientCode);
    client->setDefaultHeader("APPCODE", appCode);
    client->setDefaultHeader("User-Agent", AppHttpClient::platformUserAgent());
    // The hash covers the header values plus prehash; prehash enters only the hash and is never
    // sent as a header.
    client->setDefaultHeader(
        "HASH", KZHttpRequest::sortAndHashCoder({deviceId, clientCode, appCode, serverCode, timestamp, prehash}));
    return client;
}

// Posts the request through client and splits its result into the (error, value) completion: a
// success gives (none, answer), a failure gives (error, none).
void sendProxy(const std::shared_ptr<KZHttpClient> &client, QNetworkRequest request, const QByteArray &body,
               const QByteArray &contentType, const KZErrorResultCompletion<QJsonValue> &block)
{
    // The check runs on the request's final URL, after the query and form calls have replaced it
    // with setUrl, so a URL on another host is refused here whichever caller built it.
    if (!onNode(request.url(), client->baseURL())) {
        completeLater(block, std::optional<KZHttpError>(refusal(request.url())), std::optional<QJsonValue>());
        return;
    }
    // Set only when given; the calls without a body pass an empty content type.
    if (!contentType.isEmpty())
        request.setRawHeader("Content-Type", contentType);
    // Always POST, even for the calls named as plain requests or queries.
    client->sendJson(
        "POST", request, body,
        [block](const QJsonValue &answer) {
            if (block)
                block(std::nullopt, answer);
        },
        [block](const KZHttpError &error) {
            if (block)
                block(error, std::nullopt);
        });
}

// One file as part "ipk" of a form, with the signed upload headers; the
// answer's "id" is the stored file's id.
void multipartUpload(const KZFileIdCompletion &block, const QString &path, const QByteArray &data,
                     const QString &fileName, const QString &fileType)
{
    // The upload base comes from qnServerCode, not from the ajax address, and the request path is
    // checked against that base the same way sendProxy checks its own.
    const QUrl base(GlobalData::shareInstance().qnServerCode.zurOdirUrl);
    auto client = KZHttpClient::make<KZHttpClient>(base);
    QNetworkRequest request = client->requestWithPath(path);
    if (!onNode(request.url(), base)) {
        completeLater(block, std::optional<KZHttpError>(refusal(request.url())), std::optional<QString>(), false);
        return;
    }
    QByteArray contentType;
    // multipartBody fills contentType through the pointer; that value must reach the Content-Type
    // header, since a multipart body can only be split with the boundary it names.
    const QByteArray body =
        KZUploadManager::multipartBody(QStringLiteral("ipk"), fileName, fileType, data, &contentType);
    request.setRawHeader("Content-Type", contentType);
    // addUploadHeader is given path, the same string the request URL was built from.
    KZURLRequest::addUploadHeader(request, path);

    KZHttpClient::Handlers handlers;
    // Completes as (error, file id, success flag): a transport error gives (error, none, false); a
    // body that is not valid UTF-8 gives (none, empty text, true); otherwise the id comes from a
    // JSON object's "id", left none when the body is no such object or the id is not text, number
    // or Boolean.
    handlers.finished = [block](const KZHttpResponse &response) {
        if (response.error) {
            if (block)
                block(response.error, std::nullopt, false);
            return;
        }
        // The decode only serves the log and the text check; the JSON parse below reads the raw
        // bytes again.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(response.body);
        if (decoder.hasError()) {
            KZLOG_INFO("{}", "数据传输成功。返回结果：(not text)  ");
            if (block)
                block(std::nullopt, QString(QLatin1String("")), true);
            return;
        }
        KZLOG_INFO("数据传输成功。返回结果：{}  ", text);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
        std::optional<QString> fileId;
        // A numeric id such as 12345 becomes the text "12345" through KZJsonValue::text.
        if (error.error == QJsonParseError::NoError && document.isObject())
            fileId = KZJsonValue::text(document.object().value(QLatin1String("id")));
        if (block)
            block(std::nullopt, fileId, true);
    };
    // The raw response goes to the finished handler, which parses it on its own.
    client->send("POST", request, body, std::move(handlers));
}

} // namespace

void KZHttpRequest::sendAjaxRequestWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &url,
                                             const QString &appserverCode, const QString &appClientCode,
                                             const QString &appCode, const QString &prehash, const QString &)
{
    auto client = proxyClient(appserverCode, appClientCode, appCode, prehash);
    client->setParameterEncoding(KZHttpClient::ParameterEncoding::Json);
    QString path = url;
    // remove deletes every occurrence of the base text, not only a leading one; a url that does
    // not contain it is kept whole.
    path.remove(client->baseURL().toString());
    const QString escaped = QString::fromUtf8(QUrl::toPercentEncoding(path, "!#$&'()*+,/:;=?@[]~"));
    sendProxy(client, client->requestWithPath(escaped), QByteArray(), QByteArray(), block);
}

// Form-encodes param as the body when given, with encodeParameters reporting the matching content
// type through its pointer; without param both stay empty. Here url goes to requestWithPath as it
// is, neither shortened nor escaped.
void KZHttpRequest::sendAjaxRequestPostWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &url,
                                                 const std::optional<QJsonObject> &param, const QString &appserverCode,
                                                 const QString &appClientCode, const QString &appCode,
                                                 const QString &prehash, const QString &)
{
    auto client = proxyClient(appserverCode, appClientCode, appCode, prehash);
    client->setParameterEncoding(KZHttpClient::ParameterEncoding::Form);
    QByteArray body;
    QByteArray contentType;
    if (param)
        body = client->encodeParameters(*param, &contentType);
    sendProxy(client, client->requestWithPath(url), body, contentType, block);
}

// Posts to ajaxUrl itself rather than to a path under it: the client is built on ajaxUrl, the
// request comes from requestWithPath with an empty path, and its URL is then replaced by ajaxUrl
// carrying the already encoded query.
void KZHttpRequest::sendAjaxQueryWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &ajaxUrl,
                                           const QString &encodedQuery, const QString &appserverCode,
                                           const QString &appClientCode, const QString &appCode, const QString &prehash)
{
    auto client = proxyClient(appserverCode, appClientCode, appCode, prehash, ajaxUrl);
    client->setParameterEncoding(KZHttpClient::ParameterEncoding::Json);
    QNetworkRequest request = client->requestWithPath(QString());
    QUrl target(ajaxUrl);
    // In StrictMode a malformed query leaves the URL invalid, which onNode then refuses.
    if (!encodedQuery.isEmpty())
        target.setQuery(encodedQuery, QUrl::StrictMode);
    request.setUrl(target);
    sendProxy(client, request, QByteArray(), QByteArray(), block);
}

// Posts a form body the caller has already encoded, with the content type fixed to url-encoded
// UTF-8; as in the query call, the target is ajaxUrl itself and must share the client's origin.
void KZHttpRequest::sendAjaxFormWithBlock(KZErrorResultCompletion<QJsonValue> block, const QString &ajaxUrl,
                                          const QByteArray &formBody, const QString &appserverCode,
                                          const QString &appClientCode, const QString &appCode, const QString &prehash)
{
    auto client = proxyClient(appserverCode, appClientCode, appCode, prehash, ajaxUrl);
    QNetworkRequest request = client->requestWithPath(QString());
    request.setUrl(QUrl(ajaxUrl));
    sendProxy(client, request, formBody, "application/x-www-form-urlencoded; charset=utf-8", block);
}

void KZHttpRequest::uploadAVWithBlock(KZFileIdCompletion block, const QString &path, const QByteArray &avData)
{
    // Audio always goes up under the fixed name kz.aac with the type kz/aac.
    multipartUpload(block, path, avData, QStringLiteral("kz.aac"), QStringLiteral("kz/aac"));
}

void KZHttpRequest::uploadFileWithBlock(KZFileIdCompletion block, const QString &path, const QByteArray &data,
                                        const QString &fileName, const QString &fileType)
{
    multipartUpload(block, path, data, fileName, fileType);
}

// Completes with (no error, true) only when result.data.state reads as a non-zero integer, so "1",
// 1 and true all count, while a missing state gives false. A failure gives (transport error,
// false), or (no error, false) when it carries no transport error.
void KZHttpRequest::adviceFeedbackWithBlock(KZValueCompletion block, const QString &path, const QString &username,
                                            const QString &content, const QString &email, const QString &fileid)
{
    const QJsonObject parameters{{QStringLiteral("username"), username},
                                 {QStringLiteral("content"), content},
                                 {QStringLiteral("email"), email},
                                 {QStringLiteral("fileid"), fileid}};
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block](const QJsonValue &answer) {
            const QJsonValue state = member(member(member(answer, "result"), "data"), "state");
            if (block)
                block(std::monostate(), KZJsonValue::integerValue(state) != 0);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<KZHttpError> &error) {
            if (!block)
                return;
            if (error)
                block(*error, false);
            else
                block(std::monostate(), false);
        });
}

// Collects the "path" texts of result.data.downLoadPath in answer order. Entries without a path
// are skipped, and a missing or non-list downLoadPath yields an empty list that is still completed
// without error.
void KZHttpRequest::getPhotosURLrWithBlock(KZErrorResultCompletion<QStringList> block, const QString &path,
                                           const QString &fileId)
{
    postKZHttpRequestWithUrl(
        path, QJsonObject{{QStringLiteral("fileId"), fileId}},
        [block](const QJsonValue &answer) {
            QStringList paths;
            const QJsonValue pictures = member(member(member(answer, "result"), "data"), "downLoadPath");
            for (const QJsonValue &entry : pictures.toArray())
                if (auto text = KZJsonValue::text(member(entry, "path")))
                    paths << *text;
            if (block)
                block(std::nullopt, paths);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<KZHttpError> &error) {
            // A failure completes with its transport error, which may be none, and no list.
            if (block)
                block(error, std::nullopt);
        });
}

// Asks for the upload state of file, sending its size as decimal text. The answer's
// result.data.range, the bytes already stored, is set on a copy of file to post upload progress
// before the block gets the whole result object.
void KZHttpRequest::getUploadFileInfoWithBlock(KZErrorResultCompletion<QJsonObject> block, const QString &path,
                                               const KZFileModel &file, const QString &userName)
{
    const QJsonObject parameters{{QStringLiteral("hashcode"), file.hashCode},
                                 {QStringLiteral("username"), userName},
                                 {QStringLiteral("filesize"), QString::number(file.fileSize)},
                                 {QStringLiteral("filetype"), file.fileType},
                                 {QStringLiteral("filename"), file.fileName}};
    postKZQNHttpRequestWithUrl(
        path, parameters,
        [block, file](const QJsonValue &answer) {
            const QJsonObject result = member(answer, "result").toObject();
            KZLOG_INFO("UploadFile Info   is ________ {}",
                       QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)));
            KZFileModel state = file;
            // Negative and non-numeric ranges clamp to 0: -5 or "abc" give 0, while "1048576"
            // gives 1048576.
            state.range = quint64(std::max<qint64>(
                0, KZJsonValue::integerValue(result.value(QLatin1String("data"))[QLatin1String("range")])));
            // A progress notification is posted only when progressText yields a text.
            if (auto percent = KZUploadManager::progressText(state))
                NotificationCenter::defaultCenter().postNotificationName(
                    QLatin1String(NetNotifications::kUploadProgress), *percent);
            if (block)
                block(std::nullopt, result);
        },
        [block](const std::optional<QString> &, const std::optional<QString> &,
                const std::optional<KZHttpError> &error) {
            // The failure is logged with an empty description when it carries no transport error.
            KZLOG_ERROR("_______    获取分片上传信息 Error :{}", error ? error->description : QString());
            if (block)
                block(error, std::nullopt);
        });
}
