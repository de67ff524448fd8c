#include "Logging.h"
#include "TestKit.h"

#include <QDir>
#include <QTemporaryDir>

TEST(Logging, RollingFileRecordsSourceAndKeepsAtMostTheGivenFiles)
{
    QTemporaryDir dir;
    // Older files beyond the limit go when a new file is opened.
    for (int i = 0; i < 7; ++i)
        TestKit::writeFile(dir.path() + QStringLiteral("/portal 2020-01-0%1--00-00-00-000.log").arg(i + 1), "old");
    const QString file = Logging::addRollingFileLog(dir.path(), 7200, 5);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList({"portal *.log"}, QDir::Files).size(), 5);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(dir.path() + "/portal 2020-01-01--00-00-00-000.log"));

    KZLOG_WARN("rolling {} {}", QStringLiteral("文本"), 7);
    Logging::flush();
    const QByteArray text = TestKit::readFile(file);
    EXPECT_TRUE(text.contains("rolling 文本 7"));
    EXPECT_TRUE(text.contains("LoggingTest.cpp")) << text.constData();
    EXPECT_TRUE(text.contains("warning"));
}
