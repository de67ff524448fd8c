#pragma once

// Serves one web app's folder to its own host and nothing else: no other
// host, no path that leaves the folder or only seems to stay in it (by "..",
// an escaped dot, slash or backslash, a NUL, a backslash or a link), no
// folder listing, no method but GET. The engine tidies most addresses before
// they come here; these checks hold for any address it hands over.

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <optional>

class KZAppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    // Finds the files plug-ins showed a host's pages (KZWebOrigin::shownFile).
    using ShownFiles = std::optional<QString> (*)(const QString &host, const QString &path);
    static void setShownFiles(ShownFiles resolver);

    KZAppSchemeHandler(QString host, const QString &folder, QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

    // The file a request for that address gets; nullopt: refused.
    std::optional<QString> fileFor(const QUrl &url) const;

    static QByteArray mimeTypeOf(const QString &path);

private:
    QString m_host;
    QString m_folder;
};
