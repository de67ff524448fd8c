/*
 * Writes a string as quoted JSON text straight into the output: runs that need no escape are
 * copied whole, and each character that does goes through appendEscaped.
 */
#include "JsonText.h"

namespace {

// What QJsonDocument writes for a code unit it escapes.
void appendEscaped(QString &out, char16_t c)
{
    switch (c) {
    case u'"':
        out += u"\\\"";
        return;
    case u'\\':
        out += u"\\\\";
        return;
    case u'\b':
        out += u"\\b";
        return;
    case u'\f':
        out += u"\\f";
        return;
    case u'\n':
        out += u"\\n";
        return;
    case u'\r':
        out += u"\\r";
        return;
    case u'\t':
        out += u"\\t";
        return;
    default:
        break;
    }
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    const char16_t escaped[] = {u'\\',        u'u', kHex[(c >> 12) & 0xf], kHex[(c >> 8) & 0xf], kHex[(c >> 4) & 0xf],
                                kHex[c & 0xf]};
    out.append(QStringView(escaped, 6));
}

} // namespace

void JsonText::appendString(QString &out, QStringView text)
{
    out += u'"';
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    // Runs that need no escape go in whole.
    const char16_t *run = p;
    for (; p != end; ++p) {
        const char16_t c = *p;
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
            continue;
        // A high surrogate followed by a low one is a valid pair and stays in the run; a high one
        // at the end or before anything else is escaped alone.
        if (QChar::isHighSurrogate(c) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
            ++p;
            continue;
        }
        out.append(QStringView(run, p - run));
        appendEscaped(out, c);
        run = p + 1;
    }
    out.append(QStringView(run, end - run));
    out += u'"';
}
