/*
 * Sends all of the app's log lines through one spdlog logger that is made on first use and never
 * destroyed. The logger writes to stderr and, once addRollingFileLog has run, also to a rolling
 * file. The rolling sink starts a new timestamped file when a line arrives after its period has
 * passed, then deletes the oldest files beyond the limit. A global mutex guards the single file
 * sink, and the sink's own base_sink mutex guards its open file and path.
 */
#include "Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdio>
#include <mutex>

namespace {

// Writes to one file per period and deletes the oldest beyond maxFiles.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RollingFileSink(QString folder, int periodSeconds, int maxFiles)
        : m_folder(std::move(folder)), m_period(periodSeconds), m_maxFiles(maxFiles)
    {
        QDir().mkpath(m_folder);
        openNewFile();
    }
    ~RollingFileSink() override
    {
        if (m_file)
            std::fclose(m_file);
    }

    QString currentFile()
    {
        // Takes base_sink's mutex because sink_it_ runs under it and may replace m_path when it
        // rotates.
        std::lock_guard lock(mutex_);
        return m_path;
    }

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        // Rotation is only checked when a line is written, so a quiet period makes no empty file.
        // If a file failed to open, it is retried at the next rotation, and lines are dropped
        // until then.
        if (QDateTime::currentSecsSinceEpoch() >= m_openedAt + m_period)
            openNewFile();
        if (!m_file)
            return;
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::fwrite(formatted.data(), 1, formatted.size(), m_file);
    }
    void flush_() override
    {
        if (m_file)
            std::fflush(m_file);
    }

private:
    void openNewFile()
    {
        if (m_file)
            std::fclose(m_file);
        m_openedAt = QDateTime::currentSecsSinceEpoch();
        // The year-first, zero-padded stamp makes name order the same as creation order, which
        // pruneOldFiles relies on.
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd--HH-mm-ss-zzz"));
        m_path = m_folder + QStringLiteral("/portal ") + stamp + QStringLiteral(".log");
        m_file = std::fopen(QFile::encodeName(m_path).constData(), "a");
        // Pruning runs after the new file exists, so the new file counts toward maxFiles. With
        // seven files and maxFiles 5, the loop removes indexes 0 and 1, the two oldest.
        pruneOldFiles();
    }

    void pruneOldFiles()
    {
        QDir dir(m_folder);
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("portal *.log")}, QDir::Files, QDir::Name);
        for (qsizetype i = 0; i + m_maxFiles < files.size(); ++i)
            QFile::remove(files.at(i).absoluteFilePath());
    }

    QString m_folder;
    int m_period;
    int m_maxFiles;
    qint64 m_openedAt = 0;
    QString m_path;
    std::FILE *m_file = nullptr;
};

std::mutex g_sinkMutex;
std::shared_ptr<RollingFileSink> g_fileSink;

std::shared_ptr<spdlog::logger> makeLogger()
{
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto logger = std::make_shared<spdlog::logger>("portal", console);
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ [%s:%# %!] %v");
    logger->set_level(spdlog::level::trace);
    // The logger passes every level, so the file sink gets trace lines. Only the console is
    // filtered: to errors when PORTAL_QUIET is set, and to info otherwise.
    console->set_level(qEnvironmentVariableIsSet("PORTAL_QUIET") ? spdlog::level::err : spdlog::level::info);
    logger->flush_on(spdlog::level::err);
    return logger;
}

} // namespace

spdlog::logger &Logging::logger()
{
    // Never destroyed: exit handlers registered before the first line, and
    // threads still ending (the database queue's last writes), log after the
    // statics made later are gone.
    static const auto *const instance = new std::shared_ptr<spdlog::logger>(makeLogger());
    return **instance;
}

QString Logging::addRollingFileLog(const QString &folder, int periodSeconds, int maxFiles)
{
    std::lock_guard lock(g_sinkMutex);
    if (!g_fileSink) {
        g_fileSink = std::make_shared<RollingFileSink>(folder, periodSeconds, maxFiles);
        g_fileSink->set_pattern("%Y-%m-%d %H:%M:%S.%e %l [%s:%# %!] %v");
        logger().sinks().push_back(g_fileSink);
    }
    return g_fileSink->currentFile();
}

QString Logging::currentLogFile()
{
    std::lock_guard lock(g_sinkMutex);
    return g_fileSink ? g_fileSink->currentFile() : QString();
}

void Logging::flush()
{
    logger().flush();
}

QString Logging::masked(const QString &identifier)
{
    // For example, "abcdef12" becomes "****ef12" and "abc" becomes "***".
    if (identifier.size() <= 4)
        return QString(identifier.size(), QLatin1Char('*'));
    return QString(identifier.size() - 4, QLatin1Char('*')) + identifier.right(4);
}
