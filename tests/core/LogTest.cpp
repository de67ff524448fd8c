#include "Log.h"
#include "AppPaths.h"
#include "Logging.h"
#include "TestKit.h"

#include <QDir>
#include <QFileInfo>

TEST_F(FreshHomeTest, FileLogFollowsTheMarkerBesideDocuments)
{
    // A file of the marker's name inside Documents does not count.
    ASSERT_TRUE(TestKit::writeFile(AppPaths::documents() + "/" + Log::kMarkerName, "x"));
    EXPECT_FALSE(Log::isFileLogIndicatorExist());
    Log::logOpen();
    EXPECT_TRUE(Logging::currentLogFile().isEmpty());

    // The marker is "Documents" + name, in the app home.
    EXPECT_EQ(Log::markerPath(), AppPaths::home() + "/DocumentsKZFileLog.Open.Quillmarsh");
    ASSERT_TRUE(TestKit::writeFile(Log::markerPath(), ""));
    EXPECT_TRUE(Log::isFileLogIndicatorExist());
    Log::logOpen();
    const QString file = Logging::currentLogFile();
    ASSERT_FALSE(file.isEmpty());
    EXPECT_TRUE(file.startsWith(Log::logFolder()));
    KZLOG_INFO("marker test line {}", 42);
    Logging::flush();
    EXPECT_TRUE(TestKit::readFile(file).contains("marker test line 42"));
}
