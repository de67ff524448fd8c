/*
 * Logging and run settings for the tunnel. vpn_log builds one line from a printf-style message,
 * optional errno text, optional OpenSSL error text, a level or FATAL prefix and a local timestamp.
 * It writes that line under one mutex to the log file or standard output and hands it to an
 * optional sink; vpn_log_open and vpn_log_set_sink change those destinations under the same mutex.
 * kCodes gives vpn_code_text and error_code_to_string their text. vpn_environment returns the
 * environment passed to vpn_set_environment, or else builds one from the app configuration.
 */
#include "vpncore.h"

#include "AppConfig.h"
#include "AppPaths.h"
#include "tlsclient.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

std::atomic<unsigned> g_vpn_verb{4};

// Set by a FATAL line on this thread; the start of the tunnel it runs
// reads and clears it.
thread_local bool g_vpn_fatal = false;

namespace {

struct CodeText {
    int code;
    const char *text;
};

// Searched front to back by vpn_code_text; code 0 has an entry whose text is empty.
const CodeText kCodes[] = {
    {0, ""},
    {1000, "malformed scan result"},
    {1001, "incorrect certificate subject"},
    {1002, "incorrect TF card serial number"},
    {1003, "incorrect IMSI"},
    {1004, "hasn't allowed to access by admin"},
    {1005, "client software need to be updated"},
    {1006, "incorrect terminal hardware type (PC or PDA?)"},
    {1007, "terminal Halvex not installed"},
    {1008, "terminal Halvex not running"},
    {2000, "general database error"},
    {2001, "failed to initialize database connection"},
    {2002, "failed to get terminal info from db"},
    {2003, "failed to get terminal ACL from db"},
    {2004, "failed to register the terminal to db"},
    {3000, "SOAP failed"},
    {4000, "Get PKCS12 certification from VESK Server OK! Please reconnect to VESK Server."},
    {4001, "Received PKCS12 certification's length is zero."},
    {4002, "Failed to save PKCS12 certification."},
    {4003, "Failed to change PKCS12 certification's password."},
    {5001, "Error when connecting to SSL Server."},
    {5002, "Error when SDK is listening in the backgroud."},
    {5003, "SSL_read: the connection has some error and the connection has been disconnected."},
    {5004, "SSL_write: the connection has some error and the connection has been disconnected."},
    {5005, "Error when parsing Packet."},
    {6001, "Error happened in SDK Control Module."},
    {10000, "User disconnect SSL connection."},
};

std::mutex g_logMutex;
// Reads and writes of this pointer happen under g_logMutex; a failed open leaves it at stderr.
FILE *g_logFile = nullptr; // nullptr: standard output
// Called with g_logMutex held, so a sink that calls vpn_log would lock the same non-recursive
// mutex again.
std::function<void(const std::string &)> g_sink;

std::mutex g_environmentMutex;
// When true, vpn_environment returns g_environment instead of reading the configuration.
bool g_environmentSet = false;
VpnEnvironment g_environment;

} // namespace

const char *vpn_code_text(int code)
{
    for (const CodeText &entry : kCodes)
        if (entry.code == code)
            return entry.text;
    // A code without an entry gives nullptr, which error_code_to_string logs as unknown.
    return nullptr;
}

void error_code_to_string(int code)
{
    // Code 0 means no error, so nothing is logged.
    if (code == 0)
        return;
    if (const char *text = vpn_code_text(code))
        VPN_LOG(1, "ident error code %d: %s", code, text);
    else
        VPN_LOG(1, "unknown ident error code %d", code);
}

void vpn_log(unsigned flags, const char *format, ...)
{
    // errno is saved first because the formatting and string calls below may change it.
    const int savedErrno = errno;
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts a message longer than 1023 characters and always ends it with a terminating
    // zero.
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    std::string text = message;

    if (flags & VPN_LOG_ERRNO)
        text = text + " (errno=" + std::to_string(savedErrno) + "): " + std::strerror(savedErrno);
    if (flags & VPN_LOG_CRYPTO) {
        bool any = false;
        unsigned long error;
        // Each queued OpenSSL error is taken off the queue and appended in turn, so the next
        // crypto line does not repeat them.
        while ((error = ERR_get_error()) != 0) {
            char buffer[256];
            ERR_error_string_n(error, buffer, sizeof buffer);
            text = text + ": " + buffer;
            any = true;
        }
        if (!any)
            text += " (OpenSSL)";
    }
    if (flags & VPN_LOG_OPTIONS)
        text = "Options error: " + text;
    // The low four bits hold the level, and an options error is forced to level 0: flags 2 give
    // "level(2): ", flags 0 give "FATAL: ".
    const unsigned level = (flags & VPN_LOG_OPTIONS) ? 0 : (flags & 0x0F);
    text = level == 0 ? "FATAL: " + text : "level(" + std::to_string(level) + "): " + text;

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    const std::string line = std::string("[") + stamp + "] " + text;

    {
        std::lock_guard lock(g_logMutex);
        // The file is flushed after every line so nothing waits in a buffer if the process ends.
        FILE *file = g_logFile ? g_logFile : stdout;
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file);
        if (g_sink)
            g_sink(line);
    }
    // Set after the lock is released and only on the thread that logged the line.
    if (level == 0)
        g_vpn_fatal = true;
}

void vpn_log_open(const char *path, bool append)
{
    bool failed = false;
    {
        std::lock_guard lock(g_logMutex);
        // The standard streams are never closed, since a failed open may have left stderr in
        // place.
        if (g_logFile && g_logFile != stdout && g_logFile != stderr)
            std::fclose(g_logFile);
        g_logFile = nullptr;
        // A null path leaves the pointer null, which vpn_log treats as standard output.
        if (path) {
            g_logFile = std::fopen(path, append ? "a" : "w");
            if (!g_logFile) {
                g_logFile = stderr;
                failed = true;
            }
        }
    }
    // Logged after the lock is released because vpn_log takes g_logMutex itself.
    if (failed)
        vpn_log(VPN_LOG_FATAL, "failed to open log file '%s' to write", path);
}

void vpn_log_set_sink(std::function<void(const std::string &line)> sink)
{
    std::lock_guard lock(g_logMutex);
    g_sink = std::move(sink);
}

VpnEnvironment vpn_environment()
{
    {
        std::lock_guard lock(g_environmentMutex);
        // Returns a copy, so changing it later does not touch the stored override.
        if (g_environmentSet)
            return g_environment;
    }
    VpnEnvironment environment;
    const AppConfig &config = AppConfig::shared();
    environment.documents = AppPaths::documents().toStdString();
    const QString ca = config.value(QLatin1String(kTunnelCaFileKey)).trimmed();
    // An empty or blank configured path falls back to the bundled ca.crt.
    environment.caFile = (ca.isEmpty() ? AppPaths::bundleFile(QStringLiteral("ca.crt")) : ca).toStdString();
    environment.certificatePassword = config.value(QLatin1String(kTunnelCertificatePasswordKey)).toStdString();
    environment.terminalPassword = config.value(QLatin1String(kTunnelTerminalPasswordKey)).toStdString();
    // The gateway answers the log-in as part of letting us in: it gets the
    // time the connect and the handshake get.
    environment.answerMs = tls_default_timeout_ms();
    bool ok = false;
    const int first = config.value(QLatin1String(kTunnelFirstLocalPortKey)).trimmed().toInt(&ok);
    // Only a number from 1 to 65535 replaces the default; text that does not parse or is out of
    // range keeps it.
    if (ok && first > 0 && first < 65536)
        environment.firstLocalPort = static_cast<std::uint16_t>(first);
    return environment;
}

void vpn_set_environment(const VpnEnvironment *environment)
{
    std::lock_guard lock(g_environmentMutex);
    // Passing null clears the override, and later calls read the configuration again.
    g_environmentSet = environment != nullptr;
    g_environment = environment ? *environment : VpnEnvironment{};
}
