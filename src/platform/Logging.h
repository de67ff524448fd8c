#pragma once

// One log call family for the whole app. Each records the source file,
// function and line. Never pass a password, token, SMS code, key or gesture
// pattern to these.
//
//   KZLOG_INFO("loaded {} apps from {}", count, path);

#include <QByteArray>
#include <QString>

#include <spdlog/spdlog.h>

#include <string_view>

template <> struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(const QString &text, Context &ctx) const
    {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(utf8.constData(), utf8.size()), ctx);
    }
};

template <> struct fmt::formatter<QByteArray> : fmt::formatter<std::string_view> {
    template <typename Context> auto format(const QByteArray &bytes, Context &ctx) const
    {
        return fmt::formatter<std::string_view>::format(std::string_view(bytes.constData(), bytes.size()), ctx);
    }
};

namespace Logging {
// The app's logger (console, plus the rolling file once added).
spdlog::logger &logger();
// Adds a file log under the folder: a new file every periodSeconds, at most
// maxFiles kept. Adding it twice does nothing. Returns the file now written.
QString addRollingFileLog(const QString &folder, int periodSeconds, int maxFiles);
// The file the rolling log writes now, or empty when there is none.
QString currentLogFile();
// Writes out what is buffered (tests, exit).
void flush();
// An identifier as logs may show it: all but its last four characters
// starred ("****6a7b"); four characters or fewer are all starred.
QString masked(const QString &identifier);
} // namespace Logging

#define KZLOG_CALL(level, ...) SPDLOG_LOGGER_CALL((&::Logging::logger()), level, __VA_ARGS__)
#define KZLOG_ERROR(...) KZLOG_CALL(spdlog::level::err, __VA_ARGS__)
#define KZLOG_WARN(...) KZLOG_CALL(spdlog::level::warn, __VA_ARGS__)
#define KZLOG_INFO(...) KZLOG_CALL(spdlog::level::info, __VA_ARGS__)
#define KZLOG_DEBUG(...) KZLOG_CALL(spdlog::level::debug, __VA_ARGS__)
#define KZLOG_VERBOSE(...) KZLOG_CALL(spdlog::level::trace, __VA_ARGS__)
