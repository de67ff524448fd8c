#pragma once

#include <QString>

// Date texts. Formats are written in the Unicode date-pattern letters the app
// has always used (e.g. "yyyy-MM-dd HH:mm:ss").
class DateFormate {
public:
    // The current local time in the given format. Safe on any thread.
    static QString GetCurrentTime(const QString &format);

private:
    // Unicode date-pattern letters to Qt's where they differ.
    static QString toQtFormat(const QString &format);
};
