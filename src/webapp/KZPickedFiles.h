#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class CommandDelegate;

// What the user chose in native dialogs of one container page, kept for the
// page's life: files picked for sending, of which the page holds only an
// opaque token, and the paths that the page's list pages handed back. The
// plug-ins of a page read or send only files of the calling app's folder, the
// compressed picture, or these. Main thread.
class KZPickedFiles : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kTokenPrefix = "picked-file://";

    // The record of the plug-in's page, made on first use; null without a page.
    static KZPickedFiles *of(CommandDelegate *delegate);

    // A new token that stands for the file from now on.
    QString addPicked(const QString &path);
    std::optional<QString> pathOfToken(const QString &token) const;
    static bool isToken(const QString &text) { return text.startsWith(QLatin1String(kTokenPrefix)); }

    // A path a list page of this page returned to it.
    void addReturned(const QString &path);
    bool wasReturned(const QString &path) const { return m_returned.contains(path); }

    // The file to read for what the page gave (a token or a path): a picked
    // file, a path a list page returned, a file inside the calling app's folder
    // or the compressed picture when that app made it. Links are followed
    // before the folder test.
    // nullopt for anything else.
    // An address a plug-in handed this app's page to show (KZWebOrigin::showFile)
    // counts as the file it shows.
    static std::optional<QString> readablePath(CommandDelegate *delegate, const QString &pathOrToken);

    // The host of the calling app's own origin.
    static QString hostOf(CommandDelegate *delegate);

private:
    explicit KZPickedFiles(QObject *page);

    QHash<QString, QString> m_picked; // token to path
    QSet<QString> m_returned;
};
