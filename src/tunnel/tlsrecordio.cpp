// Records and alerts on the socket: sending and flushing, receiving and
// deciphering, and the blocking reads of the handshake.

#include "tlsstate.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace tls;

namespace {

const char *alertText(std::uint8_t description)
{
    switch (description) {
    case 0:
        return "close notify";
    case 10:
        return "unexpected_message";
    case 20:
        return "bad record mac";
    case 21:
        return "decryption failed";
    case 22:
        return "record overflow";
    case 30:
        return "decompression failure";
    case 40:
        return "handshake failure";
    case 41:
        return "no certificate";
    case 42:
        return "bad certificate";
    case 43:
        return "unsupported certificate";
    case 44:
        return "certificate revoked";
    case 45:
        return "certificate expired";
    case 46:
        return "certificate unknown";
    case 47:
        return "illegal parameter";
    case 48:
        return "unknown CA";
    case 49:
        return "access denied";
    case 50:
        return "decode error";
    case 51:
        return "decrypt error";
    case 60:
        return "export restriction";
    case 70:
        return "protocol version";
    case 71:
        return "insufficient security";
    case 80:
        return "internal error";
    case 90:
        return "user canceled";
    case 100:
        return "no renegotiation";
    case 110:
        return "unsupported extension";
    default:
        return "unknown";
    }
}

} // namespace

// Only the first failure is recorded: a later call returns false without replacing error, logging
// or sending another alert, so the original cause stays reported. failed is set before flushNow,
// so a write error while pushing the alert out does not overwrite the text. No alert goes out
// without a socket or after our close_notify.
bool TlsClient::State::fail(std::uint8_t alert, const std::string &text)
{
    if (failed)
        return false;
    failed = true;
    error = text;
    log(1, "TLS error: " + text);
    if (alert != AD_NONE && fd >= 0 && !closeSent) {
        sendAlert(AL_FATAL, alert);
        flushNow();
    }
    return false;
}

// Seals through the current writeState, so before keys are active the alert goes out in plaintext,
// and afterwards it is MACed and enciphered with the next write sequence number. It is only queued
// in out; callers flush. Once close_notify is queued, fail and takeAlert send nothing more.
void TlsClient::State::sendAlert(std::uint8_t level, std::uint8_t description)
{
    const std::uint8_t body[2] = {level, description};
    writeState->seal(CT_ALERT, body, 2, out);
    log(5,
        std::string("SSL ALERT (write): ") + (level == AL_FATAL ? "fatal" : "warning") + "; " + alertText(description));
    if (description == AD_CLOSE_NOTIFY)
        closeSent = true;
}

// The count is truncated to whole milliseconds and clamped at zero, so less than 1 ms left reads
// as 0, which waitSocket treats as timed out.
int TlsClient::State::remainingMs() const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

int TlsClient::State::waitSocket(int socket, short events)
{
    for (;;) {
        const int left = remainingMs();
        if (left <= 0)
            return 0;
        // Both entries are always built, but poll sees the cancel entry only when cancelFd >= 0;
        // otherwise its revents stays 0 and never reads as a cancel.
        pollfd p[2] = {{socket, events, 0}, {config.cancelFd, POLLIN, 0}};
        const int r = ::poll(p, config.cancelFd >= 0 ? 2 : 1, left);
        // Any event on the cancel descriptor wins over a ready socket in the same poll.
        if (r > 0 && p[1].revents) {
            errno = ECANCELED;
            return -1;
        }
        if (r > 0)
            return 1;
        // EINTR and an expired poll both loop back and recompute the time left, so an interrupted
        // wait never runs past the deadline.
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

// All three outcomes end the handshake without an alert; the errno check relies on waitSocket
// setting ECANCELED for a cancel.
bool TlsClient::State::waitFor(short events)
{
    const int r = waitSocket(fd, events);
    if (r > 0)
        return true;
    if (r == 0)
        return fail(AD_NONE, "handshake timed out");
    if (errno == ECANCELED)
        return fail(AD_NONE, "handshake cancelled");
    return fail(AD_NONE, std::string("poll: ") + std::strerror(errno));
}

// MSG_DONTWAIT keeps the send from blocking whatever the socket's mode, and MSG_NOSIGNAL turns a
// closed peer into an error instead of a signal. Partial sends only advance outStart, and the
// buffer is cleared once all of it is gone. The failure is recorded directly instead of through
// fail, which would itself call flushNow and queue an alert.
TlsIo TlsClient::State::flushNow()
{
    while (outStart < out.size()) {
        const ssize_t n = ::send(fd, out.data() + outStart, out.size() - outStart, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outStart += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TlsIo::WantWrite;
        out.clear();
        outStart = 0;
        if (!failed) {
            failed = true;
            error = std::string("write: ") + std::strerror(errno);
            log(1, "TLS error: " + error);
        }
        return TlsIo::Failed;
    }
    out.clear();
    outStart = 0;
    return TlsIo::Ok;
}

// Alternates a non-blocking send with waiting for the socket to become writable; a timeout or
// cancel fails through waitFor.
bool TlsClient::State::flushBlocking()
{
    for (;;) {
        const TlsIo r = flushNow();
        if (r == TlsIo::Ok)
            return true;
        if (r == TlsIo::Failed || !waitFor(POLLOUT))
            return false;
    }
}

// When everything has been taken, writing restarts at offset 0. A leftover is moved to the front
// only once more than 64 KiB has been consumed: inStart 70000 and inEnd 70010 move 10 bytes and
// leave inEnd at 10. Either move shifts the bytes, so a body pointer from an earlier takeRecord
// must not be used after this call.
int TlsClient::State::receiveNow()
{
    if (inStart == inEnd) {
        inStart = inEnd = 0;
    } else if (inStart > 65536) {
        std::memmove(in.data(), in.data() + inStart, inEnd - inStart);
        inEnd -= inStart;
        inStart = 0;
    }
    // The buffer keeps its size between reads: growing it zero-fills, and a
    // read of several records costs one call.
    const std::size_t room = 65536 + 5;
    if (in.size() < inEnd + room)
        in.resize(inEnd + room);
    for (;;) {
        const ssize_t n = ::recv(fd, in.data() + inEnd, room, 0);
        if (n > 0) {
            inEnd += static_cast<std::size_t>(n);
            // drained is true when recv returned less than room, meaning the socket held nothing
            // more at that moment.
            drained = static_cast<std::size_t>(n) < room;
            return 1;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // End of stream before a record is complete ends the connection without an alert.
        if (n == 0)
            fail(AD_NONE, "unexpected eof while reading");
        else
            fail(AD_NONE, std::string("read: ") + std::strerror(errno));
        return -1;
    }
}

// The type and version are checked as soon as 5 bytes exist, before the body has arrived, so bytes
// that are not a record fail at once instead of waiting for a bogus length. Once a suite is
// chosen, the version must be exactly 0x0301. For the header 17 03 01 00 20 the type is 23 with a
// 32-byte body, so the record is complete once 37 bytes are buffered.
int TlsClient::State::takeRecord(std::uint8_t &type, std::uint8_t *&body, std::size_t &length)
{
    const std::size_t have = inEnd - inStart;
    if (have < 5)
        return 0;
    std::uint8_t *p = in.data() + inStart;
    type = p[0];
    const unsigned version = p[1] << 8 | p[2];
    const std::size_t bodyLength = static_cast<std::size_t>(p[3] << 8 | p[4]);
    if (type < CT_CHANGE_CIPHER_SPEC || type > CT_APPLICATION_DATA || (version >> 8) != 3)
        return failRecord(AD_PROTOCOL_VERSION, "wrong version number");
    if (suite && version != kVersion)
        return failRecord(AD_PROTOCOL_VERSION, "wrong version number");
    if (bodyLength > TLS_MAX_RECORD_BODY)
        return failRecord(AD_RECORD_OVERFLOW, "encrypted length too long");
    if (have < 5 + bodyLength)
        return 0;
    // The record is consumed before it is opened, so a failing record is not read again. body
    // points into in and stays valid only until the next receiveNow.
    inStart += 5 + bodyLength;
    body = p + 5;
    if (!readState->open(type, body, bodyLength, length))
        return failRecord(AD_BAD_RECORD_MAC, "decryption failed or bad record mac");
    if (length > TLS_MAX_PLAINTEXT)
        return failRecord(AD_RECORD_OVERFLOW, "data length too long");
    // A data-carrying application record ends a run of empty records, and the counts are kept in
    // the Before fields. Records of other types with data leave the run untouched. An empty record
    // of any other type fails at once. Empty application records are taken up to 32 in a row, and
    // the 33rd fails.
    if (length > 0) {
        if (type == CT_APPLICATION_DATA) {
            emptyRecordsBefore = std::exchange(emptyRecords, 0);
            warningsBefore = std::exchange(warnings, 0);
        }
    } else if (type != CT_APPLICATION_DATA || ++emptyRecords > kMaxEmptyRecords) {
        // Only application data may come empty (a split before a record's
        // data), and not without end.
        return failRecord(AD_UNEXPECTED_MESSAGE, "record too small");
    }
    return 1;
}

// Turns fail's false into the -1 that takeRecord returns.
int TlsClient::State::failRecord(std::uint8_t alert, const char *text)
{
    fail(alert, text);
    return -1;
}

// Only a level byte of 2 counts as fatal, and any other value is treated as a warning.
bool TlsClient::State::takeAlert(const std::uint8_t *body, std::size_t length)
{
    if (length != 2)
        return fail(AD_DECODE_ERROR, "bad alert record");
    const bool fatal = body[0] == AL_FATAL;
    log(5, std::string("SSL ALERT (read): ") + (fatal ? "fatal" : "warning") + "; " + alertText(body[1]));
    // After the handshake, a close_notify is answered once with our own and returns false without
    // setting failed, so an orderly close can be told from a failure by peerClosed. During the
    // handshake it is a failure.
    if (body[1] == AD_CLOSE_NOTIFY) {
        peerClosed = true;
        if (!established)
            return fail(AD_NONE, "peer closed the connection during the handshake");
        if (!closeSent) {
            sendAlert(AL_WARNING, AD_CLOSE_NOTIFY);
            flushNow();
        }
        return false;
    }
    // Before establishment every alert ends the handshake, warning or not.
    if (fatal || !established)
        return fail(AD_NONE, std::string("peer sent alert: ") + alertText(body[1]));
    return countWarning();
}

// Only a record with data resets warnings, so the first four warnings in a run pass and the fifth
// fails.
bool TlsClient::State::countWarning()
{
    if (++warnings < kMaxWarnings)
        return true;
    return fail(AD_UNEXPECTED_MESSAGE, "too many warn alerts");
}

// Already buffered records are tried first, since one read can bring several. A read that would
// block after poll reported the socket readable simply loops back to waiting.
bool TlsClient::State::nextRecord(std::uint8_t &type, std::uint8_t *&body, std::size_t &length)
{
    for (;;) {
        const int r = takeRecord(type, body, length);
        if (r > 0)
            return true;
        if (r < 0)
            return false;
        if (!waitFor(POLLIN))
            return false;
        if (receiveNow() < 0)
            return false;
    }
}

bool TlsClient::State::nextMessage(std::uint8_t &type, TlsBytes &body)
{
    for (;;) {
        // The 4-byte header is a type and a 24-bit length, for example 0B 00 10 00, a 4096-byte
        // Certificate, which is returned once 4100 bytes are buffered. The length limit is checked
        // from the header alone, so a huge announced size fails before its bytes are collected.
        if (handshakeBytes.size() >= 4) {
            const std::size_t length = static_cast<std::size_t>(handshakeBytes[1]) << 16 |
                                       static_cast<std::size_t>(handshakeBytes[2]) << 8 | handshakeBytes[3];
            if (length > kMaxHandshakeMessage)
                return fail(AD_ILLEGAL_PARAMETER, "excessive message size");
            if (handshakeBytes.size() >= 4 + length) {
                type = handshakeBytes[0];
                body.assign(handshakeBytes.begin() + 4, handshakeBytes.begin() + 4 + length);
                // A HelloRequest is consumed and dropped, and it is kept out of the transcript
                // that CertificateVerify signs. Every other message enters the transcript whole,
                // header included, in arrival order.
                const bool helloRequest = type == HS_HELLO_REQUEST;
                if (!helloRequest)
                    transcript.insert(transcript.end(), handshakeBytes.begin(), handshakeBytes.begin() + 4 + length);
                handshakeBytes.erase(handshakeBytes.begin(), handshakeBytes.begin() + 4 + length);
                if (helloRequest) // ignored while a handshake runs
                    continue;
                return true;
            }
        }
        std::uint8_t recordType = 0;
        std::uint8_t *data = nullptr;
        std::size_t length = 0;
        if (!nextRecord(recordType, data, length))
            return false;
        // Fragments are appended in order, so a message may span records, and one record may hold
        // several messages. Warning alerts between fragments are taken, and any other record type
        // ends the handshake.
        if (recordType == CT_HANDSHAKE)
            handshakeBytes.insert(handshakeBytes.end(), data, data + length);
        else if (recordType == CT_ALERT) {
            if (!takeAlert(data, length))
                return false;
        } else
            return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
    }
}

bool TlsClient::State::expectMessage(std::uint8_t wanted, TlsBytes &body)
{
    std::uint8_t type = 0;
    if (!nextMessage(type, body))
        return false;
    if (type != wanted)
        return fail(AD_UNEXPECTED_MESSAGE, "unexpected message");
    return true;
}

// The transcript gets the framed plaintext before sealing. The message is cut into records of at
// most TLS_MAX_PLAINTEXT bytes, which the peer reassembles as nextMessage does. Records are only
// queued in out, and the caller flushes them.
void TlsClient::State::sendMessage(std::uint8_t type, const TlsBytes &body)
{
    TlsBytes message;
    message.reserve(4 + body.size());
    put8(message, type);
    put24(message, body.size());
    putBytes(message, body.data(), body.size());
    transcript.insert(transcript.end(), message.begin(), message.end());
    for (std::size_t at = 0; at < message.size(); at += TLS_MAX_PLAINTEXT)
        writeState->seal(CT_HANDSHAKE, message.data() + at, std::min(TLS_MAX_PLAINTEXT, message.size() - at), out);
}
