#include "UserFontConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace {

QByteArray xmlText(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

QByteArray element(QStringView name, const QByteArray &attributes, const QString &text)
{
    const QByteArray tag = name.toUtf8();
    return '<' + tag + attributes + '>' + xmlText(text) + "</" + tag + '>';
}

bool isPath(QStringView name)
{
    return name == u"dir" || name == u"cachedir" || name == u"include" || name == u"remap-dir";
}

// A name fontconfig reads in an included folder: an ASCII digit first, and
// ".conf" last.
bool isSettingsName(const QString &name)
{
    return !name.isEmpty() && name.front() >= u'0' && name.front() <= u'9' && name.endsWith(QLatin1String(".conf"));
}

// Reads the user's settings as fontconfig reads them, into entries of the
// app's file.
class Carrier {
public:
    explicit Carrier(const UserFontConfig::Folders &user) : m_user(user) {}

    // What reads as <include> of `path` (resolved) with the element's other
    // attributes would: the entries of the file, or of the folder's files,
    // where a path in them is read against the user's folders (`resolved`
    // then says so), else the element itself.
    QByteArray include(const QString &path, const QByteArray &attributes, bool &resolved)
    {
        const QByteArray asItStands = "  " + element(u"include", attributes, path) + '\n';
        const QFileInfo info(path);
        // A relative path is looked for among the system's settings; what is
        // neither a file nor a folder (a pipe) is not read here.
        if (!info.isAbsolute() || !(info.isFile() || info.isDir()))
            return asItStands;
        return info.isDir() ? folder(path, asItStands, resolved) : file(info, asItStands, resolved);
    }

private:
    QByteArray folder(const QString &path, const QByteArray &asItStands, bool &resolved)
    {
        QByteArrayList names;
        for (const QString &name : QDir(path).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)) {
            if (isSettingsName(name))
                names.append(QFile::encodeName(name));
        }
        // In the order of their bytes, as fontconfig sorts them.
        std::sort(names.begin(), names.end());
        QByteArray each;
        bool inThem = false;
        for (const QByteArray &name : std::as_const(names))
            each += include(path + QLatin1Char('/') + QFile::decodeName(name), R"( ignore_missing="yes")", inThem);
        if (!inThem)
            return asItStands;
        resolved = true;
        return each;
    }

    QByteArray file(const QFileInfo &info, const QByteArray &asItStands, bool &resolved)
    {
        // fontconfig reads each file once.
        const QString real = info.canonicalFilePath();
        if (m_read.contains(real))
            return {};
        m_read.insert(real);
        bool inIt = false;
        const std::optional<QByteArray> carried = entries(info.filePath(), real, inIt);
        if (!carried || !inIt)
            return asItStands;
        resolved = true;
        return *carried;
    }

    // The children of the file's <fontconfig>, with its paths resolved and
    // the files it includes carried the same way; nothing where it does not
    // read as XML whose root is <fontconfig>.
    std::optional<QByteArray> entries(const QString &path, const QString &real, bool &resolved)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QXmlStreamReader reader(file.readAll());
        // fontconfig's reader takes names with a colon as they stand.
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
        }
        if (!reader.isStartElement() || reader.qualifiedName() != u"fontconfig")
            return std::nullopt;
        const QString here = QFileInfo(real).path();
        QByteArray carried;
        int level = 0;
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                const QString name = reader.qualifiedName().toString();
                QByteArray all;
                QByteArray others;
                for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                    const QByteArray written =
                        ' ' + attribute.qualifiedName().toUtf8() + "=\"" + xmlText(attribute.value().toString()) + '"';
                    all += written;
                    if (attribute.qualifiedName() != u"prefix")
                        others += written;
                }
                if (!isPath(name)) {
                    carried += '<' + name.toUtf8() + all + '>';
                    ++level;
                    break;
                }
                const QString prefix = reader.attributes().value(QLatin1String("prefix")).toString();
                const QString text = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (reader.hasError())
                    return std::nullopt;
                bool prefixRead = false;
                const QString resolvedPath = resolve(name, prefix, text, here, prefixRead, resolved);
                const QByteArray &attributes = prefixRead ? others : all;
                if (name == u"include" && level == 0) {
                    carried += include(resolvedPath, attributes, resolved);
                    break;
                }
                carried += element(name, attributes, resolvedPath);
                // fontconfig names the system's data folders' too
                // (XDG_DATA_DIRS): they come from the element as it stands.
                if (prefix == u"xdg" && name != u"cachedir")
                    carried += element(name, all, text);
                break;
            }
            case QXmlStreamReader::EndElement:
                if (level == 0) {
                    // The rest is read for its errors alone.
                    while (!reader.atEnd())
                        reader.readNext();
                    break;
                }
                --level;
                carried += "</" + reader.qualifiedName().toUtf8() + '>';
                break;
            case QXmlStreamReader::Characters:
                carried += xmlText(reader.text().toString());
                break;
            case QXmlStreamReader::EntityReference:
                return std::nullopt;
            default:
                break;
            }
        }
        if (reader.hasError())
            return std::nullopt;
        return carried;
    }

    // The element's path as fontconfig reads it where HOME and the folders
    // of each kind are the user's: "~" at its start is the home; a prefix
    // names the folder it is in (`prefixRead`: the prefix is in the path
    // now). A path of the file's own (prefix="relative") is named from the
    // folder it is in, as the file is read from the app's.
    QString resolve(QStringView name, QStringView prefix, const QString &text, const QString &here, bool &prefixRead,
                    bool &resolved) const
    {
        if (prefix == u"xdg") {
            prefixRead = true;
            resolved = true;
            const QString &folder = name == u"include"    ? m_user.config
                                    : name == u"cachedir" ? m_user.cache
                                                          : m_user.data;
            return folder + QLatin1Char('/') + text;
        }
        // The folder of the file it is written in (not the app's file).
        if (prefix == u"relative" && (name == u"dir" || name == u"remap-dir")) {
            prefixRead = true;
            return here + QLatin1Char('/') + text;
        }
        if (!text.startsWith(QLatin1Char('~')))
            return text;
        resolved = true;
        // An included file's name is joined to the home as a file in it.
        const QString rest = text.mid(1);
        if (name == u"include" && !rest.startsWith(QLatin1Char('/')) && !m_user.home.endsWith(QLatin1Char('/')))
            return m_user.home + QLatin1Char('/') + rest;
        return m_user.home + rest;
    }

    const UserFontConfig::Folders &m_user;
    // The files read so far, by their real path.
    QSet<QString> m_read;
};

} // namespace

QByteArray UserFontConfig::file(const Folders &user, const QString &cacheFolder)
{
    QByteArray content = "<?xml version=\"1.0\"?>\n"
                         "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<!-- Written by the app as it starts: the user's own fonts and settings. -->\n"
                         "<fontconfig>\n";
    content += "  " + element(u"cachedir", {}, cacheFolder) + '\n';
    for (const QString &folder : {user.data + QStringLiteral("/fonts"), user.home + QStringLiteral("/.fonts")})
        content += "  " + element(u"dir", {}, folder) + '\n';
    Carrier carrier(user);
    bool resolved = false;
    for (const QString &settings :
         {user.config + QStringLiteral("/fontconfig/conf.d"), user.config + QStringLiteral("/fontconfig/fonts.conf"),
          user.home + QStringLiteral("/.fonts.conf.d"), user.home + QStringLiteral("/.fonts.conf")})
        content += carrier.include(settings, R"( ignore_missing="yes")", resolved);
    content += "</fontconfig>\n";
    return content;
}
