/*
 * Uploads a file chosen by the page to the current node's app server. appServerUpload checks the
 * path in argument 2 and the calling app's code, then reads the whole file. It builds the target
 * from the node's ajax base plus optional query parameters from argument 3 and refuses a target
 * whose origin differs from the base's. The file goes as a multipart POST whose headers carry the
 * app code and the server code from argument 1. The reply text goes back to the page when it is
 * non-empty UTF-8.
 */
#include "KZCDVtoAppServerUpload.h"

#include "GlobalData.h"
#include "KZAppOperations.h"
#include "KZCDVAjaxRequest.h"
#include "KZHttpClient.h"
#include "KZJsonValue.h"
#include "KZPickedFiles.h"
#include "KZURLRequest.h"
#include "KZUploadManager.h"
#include "Logging.h"
#include "StringUtility.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

KZCDVtoAppServerUpload::KZCDVtoAppServerUpload(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("appServerUpload"), [this](const PluginCommand &command) { appServerUpload(command); });
}

void KZCDVtoAppServerUpload::appServerUpload(const PluginCommand &command)
{
    const QString base = GlobalData::shareInstance().currentNode.ajaxUrl;
    const QString given = command.textAt(2);
    // A blank path returns without any reply, while the other failures answer with an error.
    if (StringUtility::isBlankString(given)) {
        KZLOG_INFO("{}", "上传文件path参数为空");
        return;
    }
    // KZPickedFiles decides whether the page may send this path; nullopt refuses it.
    const std::optional<QString> path = KZPickedFiles::readablePath(commandDelegate(), given);
    const std::optional<KZAppModel> app = KZAppOperations::queryApp(webAppId());
    if (!path || !app || app->appCode.isEmpty()) {
        KZLOG_WARN("{}", "appServerUpload refused: not a file the page may send, or no open app with its code");
        send(PluginResult::error(), command);
        return;
    }
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
        KZLOG_ERROR("Error opening file {}: {}", *path, file.errorString());
        send(PluginResult::error(), command);
        return;
    }
    // The whole file is read into memory before the body is built.
    const QByteArray data = file.readAll();

    const QJsonValue parameters = command.argumentAt(3);
    // Parameters are appended only when argument 3 is a non-empty object, in the key order the
    // command recorded for it.
    const QString address = parameters.isObject() && !parameters.toObject().isEmpty()
                                ? KZCDVAjaxRequest::urlConnect(base, parameters.toObject(), command.keyOrder(3))
                                : base;
    const QUrl baseUrl(base);
    const QUrl target(address, QUrl::StrictMode);
    auto client = KZHttpClient::make<KZHttpClient>(baseUrl);
    QNetworkRequest request = client->requestWithPath(QString());
    request.setUrl(target);
    // The request is built before this check but sent only after it; an invalid or relative base,
    // or a target on another origin, ends in an error.
    if (!baseUrl.isValid() || baseUrl.isRelative() || !target.isValid() ||
        !KZURLRequest::isSameOrigin(target, baseUrl)) {
        KZLOG_ERROR("{}", "appServerUpload: no ajax address of the node");
        send(PluginResult::error(), command);
        return;
    }
    QByteArray contentType;
    const QByteArray body = KZUploadManager::multipartBody(QStringLiteral("ipk"), QFileInfo(*path).fileName(),
                                                           QString(), data, &contentType);
    request.setRawHeader("Content-Type", contentType);
    const QString serverCode = KZJsonValue::text(command.argumentAt(1)).value_or(QString());
    KZURLRequest::addUploadHeaderwithappCode(request, app->appCode, serverCode);

    // The handler holds a guarded pointer, so a reply that arrives after the plugin is destroyed
    // is dropped.
    QPointer<KZCDVtoAppServerUpload> self(this);
    KZHttpClient::Handlers handlers;
    handlers.finished = [self, command](const KZHttpResponse &response) {
        if (!self)
            return;
        if (response.error) {
            KZLOG_ERROR("app server upload failed: {}", response.error->description);
            self->send(PluginResult::error(), command);
            return;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(response.body);
        KZLOG_INFO("数据传输成功。返回结果：{}  ", text);
        // A body that is not valid UTF-8, or is empty, counts as a failure even when the response
        // has no error.
        if (decoder.hasError() || text.isEmpty()) {
            self->send(PluginResult::error(), command);
            return;
        }
        self->send(PluginResult::ok(text), command);
    };
    client->send("POST", request, body, std::move(handlers));
}
