/*
 * Builds plug-in answers either from a JSON value or as finished JSON text whose message part is
 * marked by its start and length. A text answer is written once, as head, message and tail, and
 * read back on demand. message() parses the marked part, toJson() puts it in an object, and
 * toJsonText() hands the text out as it is unless the callback flag changed after it was written.
 */
#include "PluginResult.h"

#include <QJsonDocument>

PluginResult::PluginResult(Status status, QJsonValue message) : m_status(status), m_message(std::move(message)) {}

namespace {

// The envelope around a message given as text: the members in the order
// QJsonObject keeps them (by name).
constexpr QStringView kHeadKept = u"{\"keepCallback\":true,\"message\":";
constexpr QStringView kHead = u"{\"keepCallback\":false,\"message\":";
constexpr QStringView kTail = u",\"status\":1}";

} // namespace

PluginResult PluginResult::okWithMessageText(const QString &messageJson)
{
    return okWithMessageWrittenBy([&messageJson](QString &out) { out += messageJson; });
}

PluginResult PluginResult::okWithMessageWrittenBy(const std::function<void(QString &)> &write, bool keepCallback)
{
    PluginResult result(OK);
    result.m_keepCallback = keepCallback;
    result.m_textKept = keepCallback;
    QString text;
    text += keepCallback ? kHeadKept : kHead;
    // The message starts right after the head: at 32 for kHead, 31 for kHeadKept.
    result.m_messageFrom = text.size();
    write(text);
    result.m_messageLength = text.size() - result.m_messageFrom;
    text += kTail;
    result.m_text = std::move(text);
    return result;
}

QJsonValue PluginResult::message() const
{
    if (!m_text)
        return m_message;
    // Wrapped, since a document holds only an object or an array.
    QString wrapped;
    wrapped.reserve(m_messageLength + 2);
    wrapped += u'[';
    wrapped += QStringView(*m_text).mid(m_messageFrom, m_messageLength);
    wrapped += u']';
    // Text that does not parse gives an empty array, whose at(0) is an undefined value.
    return QJsonDocument::fromJson(wrapped.toUtf8()).array().at(0);
}

QJsonObject PluginResult::toJson() const
{
    QJsonObject json{{QStringLiteral("status"), int(m_status)}, {QStringLiteral("keepCallback"), m_keepCallback}};
    if (m_text || !m_message.isUndefined())
        json.insert(QStringLiteral("message"), message());
    return json;
}

QString PluginResult::toJsonText() const
{
    if (!m_text)
        return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
    if (m_keepCallback == m_textKept)
        return *m_text; // shared, not copied
    QString text;
    // Only the head is rewritten; swapping "true" for "false" makes it one character longer, hence
    // the extra one.
    text.reserve(m_text->size() + 1);
    text += m_keepCallback ? kHeadKept : kHead;
    text += QStringView(*m_text).mid(m_messageFrom);
    return text;
}
