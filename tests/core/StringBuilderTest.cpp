/*
 * Tests the static text helpers of StringBuilder with fixed inputs and expected outputs. The
 * helpers strip spaces and line breaks, append a line break, replace text, split on runs of
 * spaces, pick words by a character at an index, and cut text between two indexes.
 */
#include "StringBuilder.h"

#include <gtest/gtest.h>

TEST(StringBuilderTest, SmallSteps)
{
    // The expected text equals the input, so clearSpace must leave both the inner and the outer
    // spaces in place.
    EXPECT_EQ(StringBuilder::clearSpace(QStringLiteral(" a b ")), QStringLiteral(" a b "));
    // Every \r and every \n is removed wherever it appears, including a lone \r at the end.
    EXPECT_EQ(StringBuilder::clearEnter(QStringLiteral("a\r\nb\nc\r")), QStringLiteral("abc"));
    EXPECT_EQ(StringBuilder::addEnter(QStringLiteral("a")), QStringLiteral("a\r\n"));
    EXPECT_EQ(StringBuilder::buildStringByReplace(QStringLiteral("."), QStringLiteral("-"), QStringLiteral("1.2.3")),
              QStringLiteral("1-2-3"));
}

TEST(StringBuilderTest, SplitBySpaceKeepsRunsFollowedByThreeSpaces)
{
    // A piece is kept only when three or more spaces follow it. That is why "tail" at the end is
    // dropped, while the single space inside "12 May" stays. In "   a  b" the piece before the
    // first spaces is empty, and neither "a" nor "b" is followed by three spaces, so nothing is
    // kept.
    EXPECT_EQ(StringBuilder::buildStringBySplitSpace(QStringLiteral("12 May   2024     10:00   tail")),
              QStringList({QStringLiteral("12 May"), QStringLiteral("2024"), QStringLiteral("10:00")}));
    EXPECT_EQ(StringBuilder::buildStringBySplitSpace(QStringLiteral("   a  b")), QStringList());
}

TEST(StringBuilderTest, GroupByWord)
{
    const QStringList months{QStringLiteral("January"), QStringLiteral("June"), QStringLiteral("March"),
                             QStringLiteral("Jul")};
    // Going by the expectations, only the first character of the word is compared with each
    // entry's character at the index. So "Ja" also picks June and Jul, since both have J at index
    // 0.
    EXPECT_EQ(StringBuilder::buildStringIntoGroupByWord(QStringLiteral("Ja"), 0, months),
              QStringList({QStringLiteral("January"), QStringLiteral("June"), QStringLiteral("Jul")}));
    EXPECT_EQ(StringBuilder::buildStringIntoGroupByWord(QStringLiteral("n"), 2, months),
              QStringList({QStringLiteral("January"), QStringLiteral("June")}));
    // At index 6 only January has a 'y'. Words shorter than 7 characters are simply left out, and
    // none of them fails the call.
    EXPECT_EQ(StringBuilder::buildStringIntoGroupByWord(QStringLiteral("y"), 6, months),
              QStringList({QStringLiteral("January")}));
}

TEST(StringBuilderTest, StartIndexEndIndex)
{
    // A case that leaves start and end unset gets 0 for both through their {} defaults.
    const struct {
        int start = {}, end = {};
        const char *expected;
    } cases[] = {
        {.start = 2, .end = 4, .expected = "cde"},
        {.start = 3, .end = -1, .expected = "defg"},
        {.start = -1, .end = 3, .expected = "abc"},
        {.start = -1, .end = -1, .expected = ""},
        {.expected = "a"},
        {.start = 5, .end = 99, .expected = "fg"},
    };
    // Traced from the cases: the end index is inclusive, so 2..4 gives "cde". An end of -1 means
    // up to the end of the text, and a start of -1 means from index 0. Both -1 give the empty
    // text, 0..0 gives "a", and an end past the text is clipped, so 5..99 gives "fg".
    for (const auto &c : cases)
        EXPECT_EQ(StringBuilder::buildStringByStartIndex(c.start, c.end, QStringLiteral("abcdefg")),
                  QString::fromLatin1(c.expected))
            << c.start << ".." << c.end;
}
