#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The ids of the push messages already received, kept in "pkid.plist" (a
// property-list dictionary mapping each id to itself) so that a message the
// server sends again is acknowledged but not acted on twice. The file is read
// once and then kept in memory; every new id rewrites it atomically. It holds
// at most `limit` ids: the oldest go first. A damaged file keeps the ids that
// could be read before the damage. Main thread.
class KZPkidFilter {
public:
    static constexpr qsizetype kDefaultLimit = 5000;

    explicit KZPkidFilter(QString path, qsizetype limit = kDefaultLimit);

    // Creates the empty file when missing.
    void create();
    bool contains(const QString &pkid);
    // Adds the id and writes the file; false when it could not be written
    // (the id is still remembered for this run).
    bool insert(const QString &pkid);

    QString path() const { return m_path; }
    qsizetype size();

    // The ids in a property-list text, oldest first; reading stops at the
    // first damage and keeps what came before.
    static QStringList parse(const QByteArray &data);
    static QByteArray serialise(const QStringList &ids);

private:
    void load();
    bool write() const;

    QString m_path;
    qsizetype m_limit;
    bool m_loaded = false;
    QStringList m_order; // oldest first
    QHash<QString, bool> m_ids;
};
