/*
 * Adds the rolling file log under Caches/Logs at start-up, with the header's period and file
 * count, only while the marker file exists.
 */
#include "Log.h"

#include "AppPaths.h"
#include "Logging.h"

#include <QFileInfo>

QString Log::markerPath()
{
    return AppPaths::documents() + QLatin1String(kMarkerName);
}

bool Log::isFileLogIndicatorExist()
{
    return QFileInfo::exists(markerPath());
}

QString Log::logFolder()
{
    return AppPaths::caches() + QStringLiteral("/Logs");
}

void Log::logOpen()
{
    if (!isFileLogIndicatorExist())
        return;
    Logging::addRollingFileLog(logFolder(), kRollingPeriodSeconds, kMaximumFiles);
}
