/*
 * Keeps received push ids in memory and mirrors them to a property-list file. The file is read
 * lazily: the first contains, size, insert or create call runs load once per object. m_ids answers
 * lookups and m_order keeps arrival order so the oldest can be dropped. insert and create write
 * the whole list back through AtomicFile with owner-only permissions.
 */
#include "KZPkidFilter.h"

#include "AtomicFile.h"
#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// A limit of 0 or less is raised to 1, so the trimming loops always keep at least the newest id.
KZPkidFilter::KZPkidFilter(QString path, qsizetype limit) : m_path(std::move(path)), m_limit(qMax<qsizetype>(1, limit))
{}

QStringList KZPkidFilter::parse(const QByteArray &data)
{
    QStringList ids;
    QXmlStreamReader xml(data);
    // Only <key> elements of the top dictionary count; their values repeat them.
    int depth = 0;
    bool inDict = false;
    while (!xml.atEnd()) {
        // Depth 1 is <plist>, 2 its <dict>, 3 the dictionary's children; from
        // <plist><dict><key>a</key><string>a</string></dict></plist> only "a" is taken, and
        // <string> values are ignored.
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2 && xml.name() == QLatin1String("dict")) {
                inDict = true;
            } else if (inDict && depth == 3 && xml.name() == QLatin1String("key")) {
                const QString key = xml.readElementText();
                // readElementText consumes the matching end tag, so the loop never sees that
                // EndElement; depth is lowered here by hand instead.
                --depth;
                if (xml.hasError())
                    break;
                if (!key.isEmpty())
                    ids.append(key);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Only a dict closing at depth 2 ends the dictionary; a dict nested deeper never set
            // inDict in the first place.
            if (depth == 2 && inDict)
                inDict = false;
            --depth;
        }
    }
    return ids;
}

QByteArray KZPkidFilter::serialise(const QStringList &ids)
{
    QByteArray data;
    QXmlStreamWriter xml(&data);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    for (const QString &id : ids) {
        xml.writeTextElement(QStringLiteral("key"), id);
        xml.writeTextElement(QStringLiteral("string"), id);
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return data;
}

void KZPkidFilter::load()
{
    if (m_loaded)
        return;
    // Set before reading, so a missing or unreadable file counts as loaded and is not retried in
    // this object's life.
    m_loaded = true;
    QFile file(m_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QStringList ids = parse(file.readAll());
    for (const QString &id : ids) {
        if (m_ids.contains(id))
            continue;
        m_ids.insert(id, true);
        m_order.append(id);
    }
    // For example, 5003 distinct ids in the file with the default limit drop the first 3 read.
    while (m_order.size() > m_limit)
        m_ids.remove(m_order.takeFirst());
    KZLOG_INFO("push message filter: {} ids read", m_order.size());
}

bool KZPkidFilter::write() const
{
    // The result of mkpath is not checked; a missing folder surfaces as the write error below.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (const std::optional<QString> error = AtomicFile::write(m_path, serialise(m_order), 0600)) {
        KZLOG_ERROR("push message filter cannot be written: {}", *error);
        return false;
    }
    return true;
}

void KZPkidFilter::create()
{
    if (QFileInfo::exists(m_path))
        return;
    // The file is absent here, so load reads nothing, and write stores whatever ids are already in
    // memory, which may be none.
    load();
    write();
}

bool KZPkidFilter::contains(const QString &pkid)
{
    load();
    return m_ids.contains(pkid);
}

qsizetype KZPkidFilter::size()
{
    load();
    return m_order.size();
}

bool KZPkidFilter::insert(const QString &pkid)
{
    load();
    // A repeated id is neither moved nor duplicated, but the file is still rewritten.
    if (!m_ids.contains(pkid)) {
        m_ids.insert(pkid, true);
        m_order.append(pkid);
        while (m_order.size() > m_limit)
            m_ids.remove(m_order.takeFirst());
    }
    return write();
}
