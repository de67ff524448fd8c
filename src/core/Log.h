#pragma once

#include <QString>

// The file log switch: the rolling file log is added at start-up only while a
// marker file sits beside the Documents folder.
class Log {
public:
    static constexpr const char *kMarkerName = "KZFileLog.Open.Quillmarsh";
    static constexpr int kRollingPeriodSeconds = 7200;
    static constexpr int kMaximumFiles = 5;

    // The marker's path: the Documents folder's path text with the marker name
    // appended directly, so it lies in the app home, not in Documents.
    static QString markerPath();
    static bool isFileLogIndicatorExist();
    // Adds the rolling file log when the marker exists.
    static void logOpen();
    // Where the rolling log files go.
    static QString logFolder();
};
