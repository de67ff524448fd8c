/*
 * Converts date patterns written in Unicode date-pattern letters into Qt's format letters, and
 * uses the result to print the current time. toQtFormat walks the pattern once. It copies quoted
 * literals and non-letter characters unchanged, and replaces each run of one repeated ASCII letter
 * with the Qt letters for that field. GetCurrentTime formats with the converted pattern in the C
 * locale.
 */
#include "DateFormate.h"

#include <QDateTime>
#include <QLocale>

QString DateFormate::toQtFormat(const QString &format)
{
    QString out;
    qsizetype i = 0;
    // Each pass consumes a quoted literal, one other character, or a whole run of one letter, so i
    // always advances.
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted literal (and '' for an apostrophe): the same in both.
            const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
            // An unclosed quote makes the rest of the pattern literal: in "HH 'h" the text "'h" is
            // copied to the end.
            const qsizetype stop = end < 0 ? format.size() : end + 1;
            out += format.mid(i, stop - i);
            i = stop;
            continue;
        }
        // Punctuation such as '-' or ':' and non-ASCII letters pass through as they are.
        if (!c.isLetter() || c.unicode() > 0x7f) {
            out += c;
            ++i;
            continue;
        }
        // Length of the run of the same letter: for "yyyy-MM" at i = 0 the run is 4.
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        // A run of 1 gives the one-letter Qt form and any longer run gives the two-letter form, so
        // "ddd" becomes "dd".
        const auto pick = [run](const char *one, const char *many) { return QLatin1String(run == 1 ? one : many); };
        switch (c.toLatin1()) {
        case 'y':
            // Only a run of exactly two gives the two-digit year; "y", "yyy" and "yyyyy" all
            // become "yyyy".
            out += run == 2 ? QLatin1String("yy") : QLatin1String("yyyy");
            break;
        case 'M':
        case 'L':
            // Month runs are capped at four Qt letters ("MMMMM" becomes "MMMM"), and stand-alone
            // 'L' is treated as 'M'.
            out += QString(qMin<qsizetype>(run, 4), QLatin1Char('M'));
            break;
        case 'd':
            out += pick("d", "dd");
            break;
        case 'E':
            // Up to three E's give the short weekday name, and four or more give the long one.
            out += run <= 3 ? QLatin1String("ddd") : QLatin1String("dddd");
            break;
        case 'H':
        case 'k':
            out += pick("H", "HH");
            break;
        case 'h':
        case 'K':
            out += pick("h", "hh");
            break;
        case 'm':
            out += pick("m", "mm");
            break;
        case 's':
            out += pick("s", "ss");
            break;
        case 'S':
            out += QLatin1String("zzz");
            break; // Qt's "z" is milliseconds
        case 'a':
            out += QLatin1String("AP");
            break;
        case 'z':
        case 'Z':
        case 'v':
        case 'V':
            // Every time-zone letter, of any run length, becomes Qt's single 't'.
            out += QLatin1Char('t');
            break;
        default:
            // No Qt counterpart: keep it as literal text rather than let Qt read it.
            out += QLatin1Char('\'') + QString(run, c) + QLatin1Char('\'');
        }
        i += run;
    }
    return out;
}

QString DateFormate::GetCurrentTime(const QString &format)
{
    // C locale: stored time texts must have ASCII digits whatever the device's language.
    return QLocale::c().toString(QDateTime::currentDateTime(), toQtFormat(format));
}
