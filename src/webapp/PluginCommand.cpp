/*
 * Builds plug-in commands from a page's call and keeps the raw argument text, so an object's keys
 * can be given in the order the page wrote them. fromCallText parses the arguments, and fromCall
 * checks the three names and that the arguments form an array. keyOrder re-walks the kept text
 * with JsonWalk, because a parsed object only gives its keys sorted. When the walk and the parsed
 * object disagree on the names, the sorted keys are returned.
 */
#include "PluginCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// A small walk over JSON text that only finds where values start and end;
// the text was parsed by QJsonDocument before, so it is well formed.
class JsonWalk {
public:
    // Holds a reference, so the text must outlive the walk; m_at is the byte offset of the next
    // unread character.
    explicit JsonWalk(const QByteArray &text) : m_text(text) {}

    void skipSpace()
    {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    char peek()
    {
        skipSpace();
        return m_at < m_text.size() ? m_text[m_at] : '\0';
    }
    // A string token, decoded.
    std::optional<QString> string()
    {
        skipSpace();
        const qsizetype start = m_at;
        if (!skipString())
            return std::nullopt;
        const QJsonDocument one = QJsonDocument::fromJson("[" + m_text.mid(start, m_at - start) + "]");
        return one.array().at(0).toString();
    }
    bool skipValue()
    {
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '"')
            return skipString();
        // Strings are skipped whole, so brackets inside them don't change the depth; ["]",1] ends
        // at its own closing bracket.
        if (c == '[' || c == '{') {
            int depth = 0;
            while (m_at < m_text.size()) {
                const char d = m_text[m_at];
                if (d == '"') {
                    if (!skipString())
                        return false;
                    continue;
                }
                ++m_at;
                if (d == '[' || d == '{')
                    ++depth;
                else if ((d == ']' || d == '}') && --depth == 0)
                    return true;
            }
            return false;
        }
        // Numbers, true, false and null run to the next separator; trailing spaces stay inside,
        // but take() skips them.
        while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != ']' && m_text[m_at] != '}')
            ++m_at;
        return true;
    }

private:
    bool skipString()
    {
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return false;
        for (++m_at; m_at < m_text.size(); ++m_at) {
            // A backslash skips the character after it, so an escaped quote doesn't end the
            // string.
            if (m_text[m_at] == '\\')
                ++m_at;
            else if (m_text[m_at] == '"') {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    const QByteArray &m_text;
    qsizetype m_at = 0;
};

// The member names of element `index` of the array text, in text order.
QStringList objectKeys(const QByteArray &text, qsizetype index)
{
    JsonWalk walk(text);
    // For index 1 in [1, {"b":0,"a":0}] the walk skips 1 and a comma, then collects b and a.
    if (!walk.take('['))
        return {};
    for (qsizetype i = 0; i < index; ++i) {
        if (!walk.skipValue() || !walk.take(','))
            return {};
    }
    // Any unexpected shape, including a non-object at the index, gives an empty list.
    if (!walk.take('{'))
        return {};
    QStringList keys;
    if (walk.take('}'))
        return keys;
    do {
        const std::optional<QString> key = walk.string();
        if (!key || !walk.take(':') || !walk.skipValue())
            return {};
        // A repeated name counts once, where the parser kept its value.
        keys.removeAll(*key);
        keys.append(*key);
    } while (walk.take(','));
    return keys;
}

} // namespace

PluginCommand::PluginCommand(QString callbackId, QString service, QString action, QJsonArray arguments)
    : m_callbackId(std::move(callbackId)), m_service(std::move(service)), m_action(std::move(action)),
      m_arguments(std::move(arguments))
{}

bool PluginCommand::isPlainName(const QString &name)
{
    // One to 64 letters, digits, underscores, dots or hyphens; an empty name fails.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.\\-]{1,64}$"));
    return plain.match(name).hasMatch();
}

std::optional<PluginCommand> PluginCommand::fromCall(const QString &callbackId, const QString &service,
                                                     const QString &action, const QJsonValue &arguments, QString *why)
{
    const auto refuse = [why](const char *reason) -> std::optional<PluginCommand> {
        if (why)
            *why = QString::fromLatin1(reason);
        return std::nullopt;
    };
    if (!isPlainName(callbackId))
        return refuse("bad callback id");
    if (!isPlainName(service))
        return refuse("bad service name");
    if (!isPlainName(action))
        return refuse("bad action name");
    // Missing or null arguments make a command with no arguments, not a refusal.
    if (arguments.isUndefined() || arguments.isNull())
        return PluginCommand(callbackId, service, action, {});
    if (!arguments.isArray())
        return refuse("arguments are not an array");
    return PluginCommand(callbackId, service, action, arguments.toArray());
}

std::optional<PluginCommand> PluginCommand::fromCallText(const QString &callbackId, const QString &service,
                                                         const QString &action, const QByteArray &argumentsJson,
                                                         QString *why)
{
    const QByteArray text = argumentsJson.trimmed();
    QJsonValue arguments(QJsonValue::Undefined);
    // Blank text and the literal null both give no arguments; text that fails to parse also ends
    // in the refusal below.
    if (!text.isEmpty() && text != "null") {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        // Anything but an array, a scalar text among them, is refused below.
        arguments = document.isArray() ? QJsonValue(document.array()) : QJsonValue(QStringLiteral("not an array"));
    }
    std::optional<PluginCommand> command = fromCall(callbackId, service, action, arguments, why);
    // The text is kept only when there were array arguments; keyOrder falls back to sorted keys
    // otherwise.
    if (command && arguments.isArray())
        command->m_argumentsJson = text;
    return command;
}

QStringList PluginCommand::keyOrder(qsizetype index) const
{
    const QJsonValue value = argumentAt(index);
    if (!value.isObject())
        return {};
    const QStringList sorted = value.toObject().keys();
    // Commands built by fromCall keep no text and always give sorted keys.
    if (m_argumentsJson.isEmpty())
        return sorted;
    const QStringList ordered = objectKeys(m_argumentsJson, index);
    // The walk and the parser must agree on the names, else trust the parser.
    QStringList check = ordered;
    QStringList names = sorted;
    check.sort();
    names.sort();
    // Sorted copies are compared, so only the set of names matters here, not their order.
    return check == names ? ordered : sorted;
}

QJsonValue PluginCommand::argumentAt(qsizetype index) const
{
    // An out-of-range index, negative ones included, gives Undefined, which textAt and keyOrder
    // treat as absent.
    if (index < 0 || index >= m_arguments.size())
        return QJsonValue(QJsonValue::Undefined);
    return m_arguments.at(index);
}

QString PluginCommand::textAt(qsizetype index, const QString &fallback) const
{
    const QJsonValue value = argumentAt(index);
    return value.isString() ? value.toString() : fallback;
}
