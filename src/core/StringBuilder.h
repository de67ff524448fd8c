#pragma once

#include <QString>
#include <QStringList>

// Small text-building steps.
class StringBuilder {
public:
    // Unchanged: kept for the callers that expect it.
    static QString clearSpace(const QString &text);
    // Without any "\r" or "\n".
    static QString clearEnter(const QString &text);
    // With "\r\n" appended.
    static QString addEnter(const QString &text);
    // The runs of characters each followed by at least three spaces; a last run
    // without three spaces after it is not included.
    static QStringList buildStringBySplitSpace(const QString &text);
    // Every occurrence of from replaced by to.
    static QString buildStringByReplace(const QString &from, const QString &to, const QString &text);
    // The texts whose character at index equals word's first character.
    static QStringList buildStringIntoGroupByWord(const QString &word, int index, const QStringList &array);
    // Characters start..end inclusive; end -1: to the end; start -1: the first
    // end characters; both -1: "". Indexes are clamped to the text.
    static QString buildStringByStartIndex(int start, int end, const QString &text);
};
