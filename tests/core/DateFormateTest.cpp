/*
 * Checks that DateFormate::GetCurrentTime renders the current time in the given pattern, including
 * a quoted literal, milliseconds and the AM/PM marker, and that Qt can parse the result back.
 */
#include "DateFormate.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(DateFormateTest, CurrentTimeInTheGivenFormat)
{
    const struct {
        const char *format;
        const char *pattern;
    } cases[] = {
        {.format = "yyyy-MM-dd HH:mm:ss", .pattern = R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)"},
        {.format = "yyyyMMdd'T'HHmmss.SSS", .pattern = R"(^\d{8}T\d{6}\.\d{3}$)"},
        {.format = "hh:mm a", .pattern = R"(^\d{2}:\d{2} (AM|PM)$)"},
    };
    // Each pattern is anchored at both ends, so any extra text in the output also fails.
    for (const auto &c : cases) {
        const QString text = DateFormate::GetCurrentTime(QString::fromLatin1(c.format));
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(text).hasMatch())
            << c.format << " gave " << text.toStdString();
    }
    // Qt reads the system's own format back.
    EXPECT_TRUE(QDateTime::fromString(DateFormate::GetCurrentTime(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                    .isValid());
}
