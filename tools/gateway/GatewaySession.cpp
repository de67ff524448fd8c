/*
 * Serves one device connection of the test gateway. The behaviour is driven by a JSON script, and
 * every event is logged as a JSON line. runGatewaySession polls the TLS stream together with one
 * loopback TCP socket per proxied (port, sid) session. It parses device packets into auth,
 * certificate, proxy, data and close handling, and relays bytes in both directions. When the
 * script asks for them, heartbeats are sent on a deadline. Certificates are issued by one of three
 * GatewayCa instances, with serials drawn from a counter shared by all sessions.
 */
#include "GatewaySession.h"

#include "GatewayCa.h"
#include "proto.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>

namespace {

// Wraps the text in a one-element JSON array and strips the brackets, which leaves an escaped,
// quoted JSON string. For example, a"b becomes ["a\"b"] and then "a\"b".
std::string jsonText(const std::string &text)
{
    return QJsonDocument(QJsonArray{QString::fromStdString(text)})
        .toJson(QJsonDocument::Compact)
        .mid(1)
        .chopped(1)
        .toStdString();
}

// Uses the steady clock, so heartbeat deadlines do not move when the wall clock is changed.
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool isLoopback(const std::string &address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

int connectTarget(const std::string &target)
{
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos)
        return -1;
    const std::string host = target.substr(0, colon);
    if (!isLoopback(host))
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Device certificate serials start at 100, above the CA's 1 and the gateway certificate's 2. Being
// atomic, concurrent sessions draw distinct values.
std::atomic<long> g_serial{100};

} // namespace

GatewayScript GatewayScript::load(const std::string &path, std::string *error)
{
    GatewayScript script;
    QFile file(QString::fromStdString(path));
    // An empty path or an unopenable file yields the struct's defaults, with no error set.
    if (path.empty() || !file.open(QIODevice::ReadOnly))
        return script;
    QJsonParseError parseError{};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &parseError).object();
    // A parse error is reported but loading goes on. The empty object that results leaves every
    // field at its default.
    if (parseError.error != QJsonParseError::NoError && error)
        *error = parseError.errorString().toStdString();
    const QJsonObject auth = root.value(QLatin1String("auth")).toObject();
    script.authCode = static_cast<std::uint32_t>(auth.value(QLatin1String("code")).toInt(0));
    for (const QJsonValue &value : auth.value(QLatin1String("resources")).toArray()) {
        const QJsonObject r = value.toObject();
        Resource resource;
        resource.eip = r.value(QLatin1String("eip")).toString().toStdString();
        resource.eipPort = static_cast<std::uint32_t>(r.value(QLatin1String("eip_port")).toInt());
        // ip and ipPort fall back to eip and eipPort when absent.
        resource.ip = r.value(QLatin1String("ip")).toString(QString::fromStdString(resource.eip)).toStdString();
        resource.ipPort = static_cast<std::uint32_t>(r.value(QLatin1String("ip_port")).toInt(resource.eipPort));
        resource.target = r.value(QLatin1String("target")).toString().toStdString();
        script.resources.push_back(resource);
    }
    const QJsonObject cert = root.value(QLatin1String("certificate")).toObject();
    script.certFormat = cert.value(QLatin1String("format")).toString(QStringLiteral("aes")).toStdString();
    script.certPassword = cert.value(QLatin1String("password")).toString(QStringLiteral("123456")).toStdString();
    script.certSubject =
        cert.value(QLatin1String("subject")).toString(QString::fromStdString(script.certSubject)).toStdString();
    script.certForeign = cert.value(QLatin1String("foreign")).toBool();
    script.certSm2 = cert.value(QLatin1String("sm2")).toBool();
    script.certEmpty = cert.value(QLatin1String("empty")).toBool();
    script.heartbeatMs = root.value(QLatin1String("heartbeatMs")).toInt(0);
    script.proxyStatus = root.value(QLatin1String("proxyStatus")).toInt(-1);
    script.silent = root.value(QLatin1String("silent")).toBool();
    script.logData = root.value(QLatin1String("logData")).toBool();
    return script;
}

GatewayLog::GatewayLog(const std::string &path)
{
    if (!path.empty())
        m_file = std::fopen(path.c_str(), "a");
}

GatewayLog::~GatewayLog()
{
    if (m_file)
        std::fclose(m_file);
}

void GatewayLog::write(const std::string &jsonObject)
{
    // The mutex keeps lines from concurrent sessions whole. The flush makes each line visible as
    // soon as write returns.
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fprintf(m_file, "%s\n", jsonObject.c_str());
        std::fflush(m_file);
    }
    std::fprintf(stdout, "%s\n", jsonObject.c_str());
    std::fflush(stdout);
}

void runGatewaySession(GatewayStream &stream, const GatewayScript &script, GatewayLog &log, int connection,
                       GatewayCa &ca, GatewayCa &sm2Ca, GatewayCa &foreignCa)
{
    // Every log line starts with this prefix and is closed with "}" by the caller, giving one JSON
    // object per line.
    const std::string prefix = "{\"conn\":" + std::to_string(connection) + ",\"event\":";
    log.write(prefix + "\"connected\",\"subject\":" + jsonText(stream.peerSubject()) + "}");

    // Local sessions by (port, sid): the socket towards the target.
    struct Session {
        int fd = -1;
        std::string out; // bytes for the target it has not taken yet
    };
    std::map<std::pair<std::uint16_t, std::uint16_t>, Session> sessions;
    PacketParser parser;
    bool open = true;
    // A packet that fails to marshal is dropped silently. A failed stream write sets open to
    // false, which ends the main loop on its next check.
    auto send = [&](const Packet &packet) {
        std::vector<std::uint8_t> bytes;
        if (marshal_outgoing_packet(packet, bytes) != PROTO_OK)
            return;
        if (!stream.write(bytes.data(), bytes.size()))
            open = false;
    };
    // An unknown key is ignored, so closing twice does nothing.
    auto closeSession = [&](std::uint16_t port, std::uint16_t sid) {
        auto it = sessions.find({port, sid});
        if (it != sessions.end()) {
            ::close(it->second.fd);
            sessions.erase(it);
        }
    };

    // Writes what the target takes now; the rest waits for it to be writable.
    auto flush = [](Session &session) {
        while (!session.out.empty()) {
            // MSG_NOSIGNAL keeps a target that has gone away from raising SIGPIPE. A short or
            // refused send leaves the rest in out, and the poll then asks for POLLOUT.
            const ssize_t n = ::send(session.fd, session.out.data(), session.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return;
            session.out.erase(0, static_cast<std::size_t>(n));
        }
    };

    auto handle = [&](Packet &packet) {
        switch (packet.kind) {
        case PKT_AUTH_REQUEST: {
            log.write(prefix + "\"auth_request\",\"flag\":" + std::to_string(packet.flag) +
                      ",\"terminal_info\":" + jsonText(packet.text) + "}");
            Packet answer;
            answer.kind = PKT_AUTH_RESPONSE;
            answer.code = script.authCode;
            // Resources are offered only with a success code; the two trailing fields are sent
            // empty.
            if (script.authCode == 0)
                for (const GatewayScript::Resource &r : script.resources)
                    answer.resources.push_back({r.eip, r.eipPort, r.ip, r.ipPort, "", ""});
            send(answer);
            break;
        }
        case PKT_CERT_REQUEST: {
            log.write(prefix + "\"cert_request\"}");
            Packet answer;
            answer.kind = PKT_CERT_RESPONSE;
            answer.password = script.certPassword;
            if (!script.certEmpty) {
                // foreign takes precedence over sm2. The password is sent even when certEmpty
                // leaves the bytes empty.
                GatewayCa &issuer = script.certForeign ? foreignCa : script.certSm2 ? sm2Ca : ca;
                const std::vector<unsigned char> file = issuer.issuePkcs12(
                    script.certSubject, script.certPassword, script.certFormat == "legacy", g_serial++, script.certSm2);
                answer.bytes.assign(file.begin(), file.end());
            }
            send(answer);
            break;
        }
        case PKT_HEARTBEAT:
            log.write(prefix + "\"heartbeat\"}");
            break;
        case PKT_PROXY_REQUEST: {
            std::string target;
            // If several resources match, the last one wins.
            for (const GatewayScript::Resource &r : script.resources)
                if (r.eip == packet.text && r.eipPort == packet.port)
                    target = r.target.empty() ? r.eip + ":" + std::to_string(r.eipPort) : r.target;
            const int fd = target.empty() ? -1 : connectTarget(target);
            // A forced proxyStatus overrides the connect result. With a forced non-zero status the
            // connected socket is closed. With a forced 0 and no socket, no session is stored, so
            // later data for it is dropped at the lookup.
            std::uint32_t status = fd >= 0 ? 0 : 1;
            if (script.proxyStatus >= 0)
                status = static_cast<std::uint32_t>(script.proxyStatus);
            if (status != 0 && fd >= 0)
                ::close(fd);
            else if (fd >= 0) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                sessions[{packet.port, packet.sid}] = Session{fd, {}};
            }
            log.write(prefix + "\"proxy_request\",\"port\":" + std::to_string(packet.port) +
                      ",\"sid\":" + std::to_string(packet.sid) + ",\"address\":" + jsonText(packet.text) +
                      ",\"status\":" + std::to_string(status) + "}");
            Packet answer;
            answer.kind = PKT_PROXY_RESPONSE;
            answer.port = packet.port;
            answer.sid = packet.sid;
            answer.value = status;
            send(answer);
            break;
        }
        case PKT_DATA: {
            if (script.logData)
                log.write(prefix + "\"data\",\"port\":" + std::to_string(packet.port) + ",\"sid\":" +
                          std::to_string(packet.sid) + ",\"bytes\":" + std::to_string(packet.bytes.size()) + "}");
            // Data for a session that does not exist is logged, when enabled, and then discarded.
            auto it = sessions.find({packet.port, packet.sid});
            if (it == sessions.end())
                break;
            it->second.out.append(packet.bytes.begin(), packet.bytes.end());
            flush(it->second);
            break;
        }
        case PKT_CLOSE:
            log.write(prefix + "\"close\",\"port\":" + std::to_string(packet.port) +
                      ",\"sid\":" + std::to_string(packet.sid) + "}");
            closeSession(packet.port, packet.sid);
            break;
        default:
            log.write(prefix + "\"packet\",\"kind\":" + std::to_string(packet.kind) + "}");
            break;
        }
    };

    // -1 means no deadline, and poll then waits indefinitely.
    std::int64_t nextHeartbeat = script.heartbeatMs > 0 ? nowMs() + script.heartbeatMs : -1;
    // 16374 bytes of payload per packet. The buffer holds four of them, 65496 bytes.
    constexpr ssize_t kPacketData = 16384 - 10;
    std::vector<std::uint8_t> buffer(4 * kPacketData);
    while (open) {
        // Rebuilt on every pass because sessions come and go. keys[i - 1] matches fds[i], since
        // fds[0] is the device stream.
        std::vector<pollfd> fds{{stream.fd(), POLLIN, 0}};
        std::vector<std::pair<std::uint16_t, std::uint16_t>> keys;
        for (const auto &[key, session] : sessions) {
            fds.push_back({session.fd, static_cast<short>(POLLIN | (session.out.empty() ? 0 : POLLOUT)), 0});
            keys.push_back(key);
        }
        int timeout = -1;
        if (nextHeartbeat >= 0)
            timeout = static_cast<int>(std::max<std::int64_t>(0, nextHeartbeat - nowMs()));
        // Bytes already inside the TLS layer do not make the socket readable, so poll must not
        // wait.
        if (stream.pending() > 0)
            timeout = 0;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // A failed poll, such as an interrupted one, simply retries.
        if (ready < 0)
            continue;
        if (nextHeartbeat >= 0 && nowMs() >= nextHeartbeat) {
            Packet heartbeat;
            heartbeat.kind = PKT_HEARTBEAT;
            send(heartbeat);
            nextHeartbeat = nowMs() + script.heartbeatMs;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) || stream.pending() > 0) {
            const long n = stream.read(buffer.data(), buffer.size());
            // A read of 0 or -1 means the device closed or failed, and ends the session.
            if (n <= 0)
                break;
            if (script.silent)
                continue;
            std::vector<Packet> packets;
            // Packets parsed before a malformed byte are still handled, and the malformed event is
            // logged after them.
            const int parsed = parser.parser_parse(buffer.data(), n, packets);
            for (Packet &packet : packets)
                handle(packet);
            if (parsed != PROTO_OK)
                log.write(prefix + "\"malformed\"}");
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const auto key = keys[i - 1];
            // handle may have closed this session earlier in the same pass, so it is looked up
            // again.
            auto found = sessions.find(key);
            if (found == sessions.end())
                continue;
            if (fds[i].revents & POLLOUT)
                flush(found->second);
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // What the target holds, up to four records, in one call; each
            // packet with its 10-byte header fills at most one TLS record.
            const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            Packet packet;
            packet.port = key.first;
            packet.sid = key.second;
            if (n > 0) {
                packet.kind = PKT_DATA;
                // Splits the read into packets: for example, 40000 bytes go out as 16374, 16374
                // and 7252. Sending stops as soon as a stream write fails.
                for (ssize_t at = 0; at < n && open; at += kPacketData) {
                    packet.bytes.assign(buffer.begin() + at, buffer.begin() + std::min<ssize_t>(n, at + kPacketData));
                    send(packet);
                }
                continue;
            }
            // A read of 0 or a hard error closes the local socket first and then tells the device
            // with a close packet for the same port and sid.
            packet.kind = PKT_CLOSE;
            closeSession(key.first, key.second);
            log.write(prefix + "\"target_closed\",\"port\":" + std::to_string(key.first) +
                      ",\"sid\":" + std::to_string(key.second) + "}");
            send(packet);
        }
    }
    // Targets still open when the device leaves are closed here, with no close packets sent.
    for (const auto &[key, session] : sessions)
        ::close(session.fd);
    stream.close();
    log.write(prefix + "\"disconnected\"}");
}
