#pragma once

// The tunnel core: one process-wide tunnel towards one or two secure-access
// gateways. VPNStart connects them (blocking, on the caller's thread), VPNLoop
// then serves every socket on one thread until the context's error code is
// set, and tears the context down. VPNDisconnect may be called from any
// thread: it only asks, and the loop's thread does the work.

#include "proto.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// ---- codes ----------------------------------------------------------------

enum : int {
    VPN_USER_DISCONNECT = 10000,
    VPN_CERT_OK = 4000,
    VPN_CERT_EMPTY = 4001,
    VPN_CERT_SAVE_FAILED = 4002,
    VPN_CERT_PASSWORD_FAILED = 4003,
    VPN_CONNECT_FAILED = 5001,
    VPN_LISTEN_FAILED = 5002,
    VPN_READ_FAILED = 5003,
    VPN_WRITE_FAILED = 5004,
    VPN_PARSE_FAILED = 5005,
    VPN_CONTROL_FAILED = 6001,
};

// The text of a code; nullptr when the table does not hold it. 0 gives "".
const char *vpn_code_text(int code);
// Logs the code's text at level 1 (code must not be 0).
void error_code_to_string(int code);

// ---- logger ---------------------------------------------------------------

enum : unsigned {
    VPN_LOG_FATAL = 0,
    VPN_LOG_ERRNO = 0x10,   // append the system error
    VPN_LOG_CRYPTO = 0x20,  // append the crypto library's queued errors
    VPN_LOG_OPTIONS = 0x40, // "Options error: ..."
};

extern std::atomic<unsigned> g_vpn_verb; // 4 at program start

// Writes "[time] level(N): text" (or "FATAL: text") to the log file. A FATAL
// line marks the current tunnel as failed; the loop's thread ends it.
void vpn_log(unsigned flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
// With a path, logs into that file (appending or truncating first); without
// one, to standard output.
void vpn_log_open(const char *path, bool append);
// Tests and the app see every line here too (set once, before any tunnel).
void vpn_log_set_sink(std::function<void(const std::string &line)> sink);

// A line of level N is written only when the verbosity is at least N.
#define VPN_LOG(level, ...)                                                                                            \
    do {                                                                                                               \
        if (g_vpn_verb.load() >= static_cast<unsigned>((level)&0x0F))                                                  \
            vpn_log((level), __VA_ARGS__);                                                                             \
    } while (0)

// ---- environment ----------------------------------------------------------

// Where the core finds its files and what it uses as fixed words. The default
// comes from the app's paths and configuration; tests set their own.
struct VpnEnvironment {
    std::string documents{};           // folder of "client.p12"
    std::string caFile{};              // the gateways' and devices' authority (PEM)
    std::string certificatePassword{}; // the password "client.p12" is kept under
    std::string terminalPassword{};    // the TF field of the terminal information
    std::int64_t sendIdleMs = 60000;   // nothing written for this long: a heartbeat goes out
    std::int64_t receiveMs = 120000;   // nothing read for this long: the tunnel ends (5002)
    std::int64_t answerMs = 30000;     // the log-in request unanswered for this long: the tunnel ends (5002)
    int pluginStartsBeforeBackoff = 3; // plugin-mode starts in a row before they are spaced out
    // Granted resources listen from here up.
    std::uint16_t firstLocalPort = 30000;
};
VpnEnvironment vpn_environment();
// Replaces the environment (nullptr: back to the default). Not while a tunnel runs.
void vpn_set_environment(const VpnEnvironment *environment);

// Configuration keys (AppConfig.ini).
constexpr const char *kTunnelCertificatePasswordKey = "tunnel/certificatePassword";
constexpr const char *kTunnelTerminalPasswordKey = "tunnel/terminalPassword";
constexpr const char *kTunnelCaFileKey = "tunnel/caFile";
// The first local port the listeners try (30000 when unset or out of range).
constexpr const char *kTunnelFirstLocalPortKey = "tunnel/firstLocalPort";

// ---- options --------------------------------------------------------------

struct VpnOptions {
    std::string host[2]{};
    std::uint16_t port[2]{};
    int hostCount = 0;
    std::string ca{}, cert{}, key{}, pkcs12{}, cipherSuite{};
    bool ca_set = false, cert_set = false, key_set = false, pkcs12_set = false, cipher_set = false;
    bool hardware = false;
    bool plugin_mode = false;
    std::string subject_text{}; // at most 99 characters
    std::string serial_text{};
};

void options_parse_argv(VpnOptions &options, const std::vector<std::string> &argv);
void options_add(VpnOptions &options, const std::string &name, const char *value, const char *source, int line);
// nullptr when a rule is broken (each broken rule is logged as an option error).
VpnOptions *options_check(VpnOptions &options);

// ---- certificate ----------------------------------------------------------

// 0 when the certificate of the PKCS #12 file verifies against the CA, else -1.
int p12_Verify(const std::string &caPath, const std::string &p12Path, const std::string &password);
// 1; -102 the file cannot be opened; -103 it is no PKCS #12; -100 the old
// password is wrong or the new file cannot be written. The file is replaced
// atomically (mode 0600), never rewritten in place.
int p12_ChangePwd(const std::string &path, const std::string &oldPassword, const std::string &newPassword);
// The subject in one line, cut to 99 characters, "/" replaced by "," and the
// first character by a blank; and the serial as upper-case hex pairs. False
// when the file cannot be read with the password.
bool p12_SubjectAndSerial(const std::string &p12Path, const std::string &password, std::string &subject,
                          std::string &serial);

// ---- start, loop, stop ----------------------------------------------------

// Connects the gateways of hosts/ports ("a" or "a;b") and queues the first
// request on each: 1, or 0 with the reason recorded for VPNLoop. A stop
// (VPNDisconnect, or the stop flag when given and set before the start could
// hear VPNDisconnect) ends the connects and handshakes at once (10000).
// Tunnels of different stop flags run side by side, each started and looped
// on a thread of its own; the stop flag names the tunnel for
// vpn_disconnect() and vpn_query_local_port().
int VPNStart(int controlSocket, const std::string &hosts, const std::string &ports,
             const std::atomic<bool> *stop = nullptr);
// Serves the tunnel this thread started last until it ends; tears it down
// and answers the non-zero code. Call once after every VPNStart, on its
// thread, whatever it answered.
int VPNLoop();
// Asks the tunnel started last to end (10000). Any thread; harmless when
// none runs.
void VPNDisconnect();
// Asks the tunnel of that stop flag to end (10000); harmless when it does
// not run.
void vpn_disconnect(const std::atomic<bool> *stop);

// The local port on 127.0.0.1 of a granted address and port: table 1 wins
// over table 0; -1 when neither holds it. Any thread. Without a stop flag
// every running tunnel is searched, else that flag's only.
int vpn_query_local_port(const std::string &address, int port);
int vpn_query_local_port(const std::atomic<bool> *stop, const std::string &address, int port);

// The most bytes that waited for one local client in the tunnel started
// last; a client that does not read holds its gateway's reads at about 1 MiB.
std::uint64_t vpn_client_queue_peak();

// The first request queued after each handshake: the terminal information and
// the packet (an auth request, or a certificate request in plugin mode).
std::string vpn_terminal_info(bool pluginMode, const std::string &serial, const std::string &subject);
