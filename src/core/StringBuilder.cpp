/*
 * Small text helpers; each works on a copy and leaves its input unchanged.
 */
#include "StringBuilder.h"

QString StringBuilder::clearSpace(const QString &text)
{
    return text;
}

QString StringBuilder::clearEnter(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

QString StringBuilder::addEnter(const QString &text)
{
    return text + QStringLiteral("\r\n");
}

QStringList StringBuilder::buildStringBySplitSpace(const QString &text)
{
    static const QString kGap = QStringLiteral("   ");
    QStringList runs;
    qsizetype from = 0;
    // A gap of three or more spaces ends a run, and from skips the whole stretch of spaces: "a
    // b   c" gives ["a", "b"], with the trailing "c" dropped.
    for (qsizetype gap = text.indexOf(kGap); gap >= 0; gap = text.indexOf(kGap, from)) {
        if (gap > from)
            runs << text.mid(from, gap - from);
        from = gap;
        while (from < text.size() && text.at(from) == QLatin1Char(' '))
            ++from;
    }
    return runs;
}

QString StringBuilder::buildStringByReplace(const QString &from, const QString &to, const QString &text)
{
    return QString(text).replace(from, to);
}

QStringList StringBuilder::buildStringIntoGroupByWord(const QString &word, int index, const QStringList &array)
{
    QStringList kept;
    if (word.isEmpty() || index < 0)
        return kept;
    for (const QString &item : array)
        if (index < item.size() && item.at(index) == word.at(0))
            kept << item;
    return kept;
}

QString StringBuilder::buildStringByStartIndex(int start, int end, const QString &text)
{
    if (start == -1 && end == -1)
        return {};
    // A negative end here gives the empty text.
    if (start == -1)
        return text.left(qMax(0, end));
    if (end == -1)
        return start < 0 ? QString() : text.mid(start);
    if (start < 0 || end < start)
        return {};
    // The end is inclusive: start 1 and end 3 on "abcdef" give "bcd"; mid clips an end past the
    // text.
    return text.mid(start, end - start + 1);
}
