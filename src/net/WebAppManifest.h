#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// One child of a description's root element, copied: its name, attributes,
// text (its own and its descendants', entity references left out) and child
// elements.
struct WebAppManifestElement {
    QString name;
    QList<QPair<QString, QString>> attributes;
    QString text;
    QList<WebAppManifestElement> children;
};

// The "config.xml" of a web app: one XML element whose direct children are
// read by name (the first of a name counts; the root's own name is not
// looked at). A file that is missing, not UTF-8 or not well-formed has no
// elements. Parsed without network access, DTD loading or entity
// substitution: the file comes with a downloaded package.
class WebAppManifest {
public:
    static constexpr const char *kFileName = "config.xml";

    WebAppManifest() = default;
    static WebAppManifest fromFile(const QString &path);
    static WebAppManifest fromData(const QByteArray &data);
    // The installed app's description forbids deleting it; false when not installed.
    static bool appForbiddenDelete(const QString &appId);

    // The file was read and parsed.
    bool isValid() const { return m_valid; }

    // Text content of the first child of that name; nullopt when missing.
    std::optional<QString> text(const QString &element) const;
    // Every child of that name, in file order (location, whitelist, ...).
    QStringList texts(const QString &element) const;
    // The root's children in file order.
    const QList<WebAppManifestElement> &elements() const { return m_elements; }
    // The element's text read as a flag; false when missing.
    bool boolean(const QString &element) const;
    // The decimal number at the start of the text; 0 when none or missing.
    double number(const QString &element) const;

    std::optional<QString> appId() const { return text(QStringLiteral("appid")); }
    std::optional<QString> appName() const { return text(QStringLiteral("appname")); }
    std::optional<QString> descrip() const { return text(QStringLiteral("descrip")); }
    std::optional<QString> icon() const { return text(QStringLiteral("icon")); }
    std::optional<QString> version() const { return text(QStringLiteral("version")); }
    std::optional<QString> downloadUrl() const { return text(QStringLiteral("downloadUrl")); }
    std::optional<QString> accountType() const { return text(QStringLiteral("accounttype")); }
    // The platform's code of the app, which signs its requests to its own
    // server; the catalogue gives it for a download, only the package for a
    // local installation.
    std::optional<QString> appCode() const { return text(QStringLiteral("appcode")); }
    // The package size cut to a whole number.
    qint64 appSize() const;
    bool needLogin() const { return boolean(QStringLiteral("needlogin")); }
    bool historyButton() const { return boolean(QStringLiteral("historybutton")); }
    bool refreshButton() const { return boolean(QStringLiteral("refreshbutton")); }
    bool delForbidden() const { return boolean(QStringLiteral("delforbidden")); }

    // True when, after leading white space, a sign and zeros, the text begins
    // with Y, y, T, t or a digit 1 to 9.
    static bool boolValue(const QString &text);
    // The decimal number (fraction and exponent allowed) after leading white
    // space; 0 when there is none.
    static double doubleValue(const QString &text);

private:
    bool m_valid = false;
    QList<WebAppManifestElement> m_elements;
};
