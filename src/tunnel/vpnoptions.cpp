/*
 * Turns command-line style words into a VpnOptions record and then checks it. options_parse_argv
 * walks the words as "--name value" pairs, or takes a lone word without dashes as a config file,
 * and hands each pair to options_add. options_add fills option fields and their *_set flags, or
 * opens the log and sets the global verbosity. options_check must run after every add: it reads
 * those flags, may default the CA file in plugin mode, and returns the options or null when a rule
 * fails.
 */
#include "vpncore.h"

#include <charconv>

namespace {

bool startsWithDashes(const std::string &text)
{
    return text.size() >= 2 && text[0] == '-' && text[1] == '-';
}

// Splits at ';' into at most `most` parts, and anything past the cap is dropped: "a;b;c" with most
// 2 gives {"a","b"}, and "" gives {""}.
std::vector<std::string> splitSemicolon(const std::string &text, std::size_t most)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < most) {
        const std::size_t end = text.find(';', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// A decimal 16-bit port; 0 when the text is not one.
std::uint16_t parsePort(const std::string &text)
{
    unsigned value = 0;
    const char *end = text.data() + text.size();
    // Rejects empty text, signs, trailing characters (stop != end) and values over 65535, so
    // "443x" and "70000" both give 0. "0" itself also reads as 0, which callers treat as invalid.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value > 65535)
        return 0;
    return static_cast<std::uint16_t>(value);
}

void unknown(const std::string &name, const char *value, const char *source, int line)
{
    vpn_log(VPN_LOG_OPTIONS, "%s:%d: unknown option name '%s' with argument '%s'", source, line, name.c_str(),
            value ? value : "(null)");
}

} // namespace

void options_parse_argv(VpnOptions &options, const std::vector<std::string> &argv)
{
    // argv[0] is the program name, so one word or fewer means no options were given.
    if (argv.size() <= 1) {
        vpn_log(VPN_LOG_OPTIONS, "no cmdline args");
        return;
    }
    // A single word without dashes is taken as the path of a config file, e.g. {"prog",
    // "vpn.conf"}.
    if (argv.size() == 2 && !startsWithDashes(argv[1])) {
        options_add(options, "config", argv[1].c_str(), "[CMD-LINE]", 0);
        return;
    }
    for (std::size_t i = 1; i < argv.size(); ++i) {
        std::string name = argv[i];
        if (!startsWithDashes(name))
            vpn_log(VPN_LOG_OPTIONS, "optname(?) '%s' needs leading '--'", name.c_str());
        else
            name = name.substr(2);
        const char *value = nullptr;
        // The next word is this option's value only if it does not start with "--". So
        // "--plugin-mode --address a" gives plugin-mode a null value and address the value "a".
        if (i + 1 < argv.size() && !startsWithDashes(argv[i + 1]))
            value = argv[++i].c_str();
        options_add(options, name, value, "[STDIN]", 0);
    }
}

void options_add(VpnOptions &options, const std::string &name, const char *value, const char *source, int line)
{
    // plugin-mode is the only option that takes no value; any other name with a null value is
    // logged as unknown.
    if (name == "plugin-mode") {
        options.plugin_mode = true;
        return;
    }
    if (!value) {
        unknown(name, value, source, line);
        return;
    }
    const std::string text = value;
    if (name == "address") {
        // Allows up to two gateways: "h1;h2" fills host[0] and host[1], a single name fills only
        // host[0], and a third part is dropped.
        const std::vector<std::string> hosts = splitSemicolon(text, 2);
        for (std::size_t i = 0; i < hosts.size(); ++i)
            options.host[i] = hosts[i];
    } else if (name == "ssl-lport") {
        const std::vector<std::string> ports = splitSemicolon(text, 2);
        for (std::size_t i = 0; i < ports.size(); ++i) {
            // A bad port is stored as 0 and logged, and parsing goes on with the next part.
            options.port[i] = parsePort(ports[i]);
            if (options.port[i] == 0)
                vpn_log(VPN_LOG_OPTIONS, "SSL gate port should be a valid positive number");
        }
    } else if (name == "ca") {
        options.ca = text;
        options.ca_set = true;
    } else if (name == "cert") {
        options.cert = text;
        options.cert_set = true;
    } else if (name == "key") {
        options.key = text;
        options.key_set = true;
    } else if (name == "pkcs12") {
        options.pkcs12 = text;
        options.pkcs12_set = true;
    } else if (name == "cipher-suite") {
        options.cipherSuite = text;
        options.cipher_set = true;
    } else if (name == "log" || name == "log-append") {
        // Both names open the log at the value's path; only log-append passes true to
        // vpn_log_open.
        vpn_log_open(value, name == "log-append");
    } else if (name == "verb") {
        unsigned verb = 0;
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), verb);
        (void)stop;
        // Text that does not start with digits leaves the verbosity unchanged, while text after
        // the digits is ignored here, unlike for ports.
        if (error == std::errc())
            g_vpn_verb.store(verb);
    } else if (name == "heartbeat-timeout" || name == "sslconn-timeout") {
        // Read and not used.
    } else if (name == "hardware") {
        options.hardware = true;
    } else {
        unknown(name, value, source, line);
    }
}

VpnOptions *options_check(VpnOptions &options)
{
    // Every failed rule is logged before the function returns, so all problems show at once rather
    // than only the first.
    bool ok = true;
    auto fail = [&](const char *text) {
        vpn_log(VPN_LOG_OPTIONS, "%s", text);
        ok = false;
    };
    if (options.cert_set && options.pkcs12_set) {
        fail("you should use either cert file or PKCS#12 file, but not both");
        if (!options.ca_set)
            fail("CA file should be used together with cert file");
    }
    if (options.cert_set && !options.pkcs12_set && !options.ca_set)
        fail("CA file should be used together with cert file");
    if (options.key_set && !options.cert_set)
        fail("certificate file should be used together with private key file");
    // Plugin mode needs no client certificate: it only defaults the CA file to ca.crt and skips
    // the last rule.
    if (options.plugin_mode) {
        if (!options.ca_set) {
            options.ca = "ca.crt";
            options.ca_set = true;
        }
        return ok ? &options : nullptr;
    }
    // Outside plugin mode, a client identity must come from a cert file, a PKCS#12 file or the
    // hardware flag.
    if (!options.cert_set && !options.pkcs12_set && !options.hardware)
        fail("you should use  cert file PKCS#12 file or hardware, at least one");
    return ok ? &options : nullptr;
}
