/*
 * Resolves the page's argument to a file on disk, checks that the page may read it, reads the file
 * whole into memory and uploads it in one request. sourceOf turns a picked-file token, a
 * plug-in-scheme address, an absolute path or any other URL into a path plus the name it is
 * uploaded under. fileUpload then checks readability through KZPickedFiles before any bytes are
 * read. The platform's verdict comes back later as a kept-callback answer.
 */
#include "KZCDVFileUpload.h"

#include "KZHttpRequest.h"
#include "KZPickedFiles.h"
#include "KZWebOrigin.h"
#include "Logging.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace {
const QString kUploadPath = QStringLiteral("category/upload.do");
const QString kAssetsLibraryPrefix = QStringLiteral("assets-library://");
} // namespace

KZCDVFileUpload::KZCDVFileUpload(CommandDelegate *commandDelegate) : HybridPlugin(commandDelegate)
{
    addAction(QStringLiteral("fileUpload"), [this](const PluginCommand &command) { fileUpload(command); });
}

std::optional<KZCDVFileUpload::Source> KZCDVFileUpload::sourceOf(const QString &argument, CommandDelegate *delegate)
{
    // Photo-library addresses yield no path, so fileUpload answers with status IOException and the
    // number 1.
    if (argument.startsWith(kAssetsLibraryPrefix))
        return std::nullopt;
    if (KZPickedFiles::isToken(argument)) {
        KZPickedFiles *picked = KZPickedFiles::of(delegate);
        const std::optional<QString> path = picked ? picked->pathOfToken(argument) : std::nullopt;
        if (!path)
            return std::nullopt;
        return Source{*path, QFileInfo(*path).fileName()};
    }
    // A file a plug-in showed the page, by its address.
    if (argument.startsWith(QLatin1String(KZWebOrigin::kScheme) + QStringLiteral("://"))) {
        const std::optional<QString> path = KZPickedFiles::readablePath(delegate, argument);
        if (!path)
            return std::nullopt;
        return Source{*path, QFileInfo(*path).fileName()};
    }
    // An absolute path is sent under its last segment: "/a/b/c.png" goes out as "c.png".
    if (argument.startsWith(QLatin1Char('/')))
        return Source{argument, argument.mid(argument.lastIndexOf(QLatin1Char('/')) + 1)};
    const QString path = QUrl(argument).path();
    if (path.isEmpty())
        return std::nullopt;
    // Any other text is parsed as a URL, and its whole path serves as both the file and the upload
    // name; an empty path gives nullopt.
    return Source{path, path};
}

void KZCDVFileUpload::fileUpload(const PluginCommand &command)
{
    const QString argument = command.textAt(0);
    const std::optional<Source> source = sourceOf(argument, commandDelegate());
    if (!source) {
        send(PluginResult(PluginResult::IOException, 1), command);
        return;
    }
    // A token is checked as the token itself and every other source by its resolved path, so an
    // absolute path or URL path passes only when KZPickedFiles::readablePath accepts it.
    const std::optional<QString> readable =
        KZPickedFiles::readablePath(commandDelegate(), KZPickedFiles::isToken(argument) ? argument : source->path);
    if (!readable) {
        KZLOG_WARN("{}", "fileUpload refused: not a file the page may send");
        send(PluginResult::error(), command);
        return;
    }
    QFile file(*readable);
    if (!file.open(QIODevice::ReadOnly)) {
        KZLOG_ERROR("Error opening file {}: {}", *readable, file.errorString());
        send(PluginResult(PluginResult::IOException, file.errorString()), command);
        return;
    }
    const QByteArray data = file.readAll();
    // readAll does not report failure by itself, so the device error is checked afterwards and a
    // partial read is answered with its error text rather than uploaded.
    if (file.error() != QFileDevice::NoError) {
        KZLOG_ERROR("Error opening file {}: {}", *readable, file.errorString());
        send(PluginResult(PluginResult::IOException, file.errorString()), command);
        return;
    }

    // The plug-in may be destroyed before the request ends, and the QPointer then turns the late
    // answer into a no-op.
    QPointer<KZCDVFileUpload> self(this);
    KZHttpRequest::uploadFileWithBlock(
        [self, command](const std::optional<KZHttpError> &error, const std::optional<QString> &fileId, bool success) {
            if (!self)
                return;
            // The platform names the stored file; an answer without one is a refusal.
            const bool taken = !error && success && fileId && !fileId->isEmpty();
            PluginResult result = taken ? PluginResult::ok() : PluginResult::error();
            // Keep-callback leaves the page's callback open after this answer.
            result.setKeepCallback(true);
            self->send(result, command);
        },
        kUploadPath, data, source->fileName, QStringLiteral("image/video"));
}
