/*
 * Serves one app's files for one host through a single entry point, requestStarted, which asks
 * fileFor where a request's address leads. It fails the job when fileFor finds no file or the
 * method is not GET, and otherwise replies with the opened file and the type mimeTypeOf picks.
 * Paths under the shown folder go to a resolver that setShownFiles stores for every handler in the
 * process. Every other path is checked for escapes and then resolved through links against the
 * folder, which is made canonical once at construction.
 */
#include "KZAppSchemeHandler.h"

#include "KZWebOrigin.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringList>
#include <QWebEngineUrlRequestJob>

namespace {

// One resolver for every handler in the process; while it is null, every shown-folder path is
// refused.
KZAppSchemeHandler::ShownFiles g_shownFiles = nullptr;

} // namespace

void KZAppSchemeHandler::setShownFiles(ShownFiles resolver)
{
    g_shownFiles = resolver;
}

KZAppSchemeHandler::KZAppSchemeHandler(QString host, const QString &folder, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent), m_host(std::move(host)), m_folder(QFileInfo(folder).canonicalFilePath())
{}

void KZAppSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const std::optional<QString> path = fileFor(job->requestUrl());
    if (job->requestMethod() != "GET" || !path) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job is the file's parent, so the file is deleted along with the job that reads from it.
    auto *file = new QFile(*path, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(mimeTypeOf(*path), file);
}

std::optional<QString> KZAppSchemeHandler::fileFor(const QUrl &url) const
{
    // A folder that had no canonical path at construction (it did not exist) is stored empty, and
    // then every address is refused.
    if (m_folder.isEmpty() || url.host() != m_host)
        return std::nullopt;
    // A file a plug-in showed this app's page.
    if (url.path().startsWith(QLatin1String(KZWebOrigin::kShownFolder)))
        return g_shownFiles ? g_shownFiles(m_host, url.path(QUrl::FullyEncoded)) : std::nullopt;
    // Escaped forms first: decoded, they would be taken for what they hide.
    const QString escaped = url.path(QUrl::FullyEncoded).toLower();
    for (const char *form : {"%2f", "%5c", "%00", "%2e"}) {
        if (escaped.contains(QLatin1String(form)))
            return std::nullopt;
    }
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return std::nullopt;
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    const QFileInfo info(m_folder + path);
    const QString real = info.canonicalFilePath();
    // The canonical path has its links resolved, so a link that points outside fails the prefix
    // test; the added slash keeps a sibling such as folder-x from passing as folder.
    if (real.isEmpty() || !real.startsWith(m_folder + QLatin1Char('/')) || !QFileInfo(real).isFile())
        return std::nullopt;
    return real;
}

QByteArray KZAppSchemeHandler::mimeTypeOf(const QString &path)
{
    static const QMimeDatabase types;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The page's own kinds first: the database may call them otherwise.
    if (suffix == QLatin1String("js") || suffix == QLatin1String("mjs"))
        return "text/javascript";
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html";
    if (suffix == QLatin1String("css"))
        return "text/css";
    if (suffix == QLatin1String("json"))
        return "application/json";
    return types.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toLatin1();
}
