/*
 * Encodes and decodes tunnel packets. Each packet is a header followed by a body: the header's
 * first six bytes hold a reserved field, the big-endian body length and the type code, and the
 * body's fields depend on the packet kind. marshal_outgoing_packet maps the kind to its code,
 * writes the body through PacketBuffer, which leaves header room at the front, and fills in the
 * header last. PacketParser::parser_parse splits a byte stream into packets, holding cut-off bytes
 * in chunks until the rest arrives. decode_packet_body reads each body through BodyReader, where
 * the first failed read marks the packet malformed. Data packets can reuse spare byte buffers.
 */
#include "proto.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

namespace {

// Buffers grow in whole multiples of this step, so small packets rarely reallocate.
constexpr std::size_t kBufferStep = 256;

struct KindCode {
    PacketKind kind;
    std::uint16_t code;
};

constexpr std::uint16_t kDataTypeCode = 0x0000;

// Both lookups scan in table order and take the first match, so each kind and each code must
// appear only once.
constexpr KindCode kKindCodes[] = {
    {PKT_AUTH_REQUEST, 0x0100},       {PKT_AUTH_RESPONSE, 0x0101},   {PKT_IFCONFIG, 0x0102},
    {PKT_PROXY_REQUEST, 0x0103},      {PKT_PROXY_RESPONSE, 0x0104},  {PKT_CLOSE, 0x0105},
    {PKT_HEARTBEAT, 0x0106},          {PKT_DATA, kDataTypeCode},     {PKT_RAW, 0x0001},
    {PKT_TERMINAL_INFO, 0x2200},      {PKT_CONTROL_CONNECT, 0x1001}, {PKT_CONTROL_VALUE, 0x1002},
    {PKT_CONTROL_DISCONNECT, 0x1003}, {PKT_CONTROL_TEXT, 0x1100},    {PKT_CERT_REQUEST, 0x0107},
    {PKT_CERT_RESPONSE, 0x0108},
};

// Codes missing from the table decode as PKT_UNKNOWN, and their body is not read.
PacketKind kindOfTypeCode(std::uint16_t code)
{
    for (const KindCode &entry : kKindCodes) {
        if (entry.code == code)
            return entry.kind;
    }
    return PKT_UNKNOWN;
}

// Text is sent zero-terminated, so a zero byte inside it would cut it short at the receiver. The
// writers refuse such text.
bool hasZeroByte(const std::string &text)
{
    return text.find('\0') != std::string::npos;
}

// Reads the fields of one body; every read checks the bytes left, and the
// first failure sticks.
class BodyReader {
public:
    BodyReader(const std::uint8_t *body, std::size_t length) : m_body(body), m_length(length) {}

    bool ok() const { return m_ok; }
    // After a failure this reports 0, so a count derived from it never suggests room.
    std::size_t left() const { return m_ok ? m_length - m_pos : 0; }

    std::uint8_t u8()
    {
        const std::uint8_t *p = take(1);
        return p ? p[0] : 0;
    }
    std::uint16_t u16()
    {
        const std::uint8_t *p = take(2);
        // Fields are big-endian: the bytes 0x12 0x34 read as 0x1234.
        return p ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : 0;
    }
    std::uint32_t u32()
    {
        const std::uint8_t *p = take(4);
        return p ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3] : 0;
    }
    // Characters up to a zero byte, which must lie inside the body.
    std::string ztext()
    {
        // An empty body remainder cannot hold even the terminator, so the read fails and returns
        // an empty text.
        if (!m_ok || m_pos == m_length)
            return fail();
        const std::uint8_t *start = m_body + m_pos;
        const void *zero = std::memchr(start, 0, m_length - m_pos);
        if (!zero)
            return fail();
        const std::size_t count = static_cast<const std::uint8_t *>(zero) - start;
        // Steps past the terminator as well, so the next field starts right after it.
        m_pos += count + 1;
        return std::string(reinterpret_cast<const char *>(start), count);
    }
    // A u16 of count plus one, then the characters and their zero.
    std::string ltext()
    {
        // The count includes the terminator: "ab" arrives as 0x0003 'a' 'b' 0. A count of 0 has no
        // room for a terminator and fails.
        const std::uint16_t size = u16();
        if (!m_ok || size == 0)
            return fail();
        const std::uint8_t *p = take(size);
        if (!p)
            return {};
        // The first zero inside the counted bytes ends the text. Any bytes after it, up to the
        // count, are skipped.
        const void *zero = std::memchr(p, 0, size);
        if (!zero)
            return fail();
        return std::string(reinterpret_cast<const char *>(p), static_cast<const std::uint8_t *>(zero) - p);
    }
    // A dotted address zero-padded to 16 bytes; all 16 bytes used is refused.
    std::string padded()
    {
        const std::uint8_t *p = take(IPLEN);
        if (!p)
            return {};
        // A field with no zero is refused, so an address has at most IPLEN - 1 characters.
        const void *zero = std::memchr(p, 0, IPLEN);
        if (!zero)
            return fail();
        return std::string(reinterpret_cast<const char *>(p), static_cast<const std::uint8_t *>(zero) - p);
    }
    std::vector<std::uint8_t> bytes(std::size_t count)
    {
        const std::uint8_t *p = take(count);
        return p ? std::vector<std::uint8_t>(p, p + count) : std::vector<std::uint8_t>();
    }
    // Into a buffer that may already have room: no allocation then.
    void bytesInto(std::vector<std::uint8_t> &into, std::size_t count)
    {
        const std::uint8_t *p = take(count);
        if (p)
            into.assign(p, p + count);
        else
            into.clear();
    }

private:
    const std::uint8_t *take(std::size_t count)
    {
        // Compares the remainder instead of adding to m_pos, so a huge count cannot wrap past the
        // end. m_pos never exceeds m_length.
        if (!m_ok || m_length - m_pos < count) {
            m_ok = false;
            return nullptr;
        }
        const std::uint8_t *p = m_body + m_pos;
        m_pos += count;
        return p;
    }
    std::string fail()
    {
        m_ok = false;
        return {};
    }

    const std::uint8_t *m_body;
    std::size_t m_length;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

// "address/prefix" of an ifconfig pair.
bool splitIfconfig(const std::string &value, Packet &out)
{
    const std::size_t slash = value.find('/');
    if (slash == std::string::npos)
        return false;
    const char *first = value.data() + slash + 1;
    const char *last = value.data() + value.size();
    std::uint32_t prefix = 0;
    const auto [end, error] = std::from_chars(first, last, prefix);
    if (first == last || error != std::errc() || end != last)
        return false;
    out.text = value.substr(0, slash);
    out.value = prefix;
    return true;
}

int writeIfconfig(PacketBuffer &buffer, const Packet &packet)
{
    // Writes a single pair, name "ifconfig" with value "address/prefix", which is the form the
    // reader looks for.
    const std::string value = packet.text + '/' + std::to_string(packet.value);
    if (value.size() > 255)
        return PROTO_BAD_FIELD;
    int rc = buffer.put_u16(1);
    if (rc == PROTO_OK)
        rc = buffer.put_ltext("ifconfig");
    if (rc == PROTO_OK)
        rc = buffer.put_ltext(value);
    return rc;
}

int writePort(PacketBuffer &buffer, std::uint32_t port)
{
    // Ports travel as u16, so a value above 65535 is refused rather than truncated.
    return port > 0xFFFF ? PROTO_BAD_FIELD : buffer.put_u16(static_cast<std::uint16_t>(port));
}

int writeAuthResponse(PacketBuffer &buffer, const Packet &packet)
{
    // The resource count goes out as a u16, which caps a response at 65535 resources.
    if (packet.resources.size() > 0xFFFF)
        return PROTO_BAD_FIELD;
    int rc = buffer.put_u32(packet.code);
    if (rc == PROTO_OK)
        rc = buffer.put_u16(static_cast<std::uint16_t>(packet.resources.size()));
    // Once rc fails, every later write is skipped and the first error is returned.
    for (const GrantedResource &resource : packet.resources) {
        if (rc == PROTO_OK)
            rc = buffer.put_padded_address(resource.eip);
        if (rc == PROTO_OK)
            rc = writePort(buffer, resource.eip_port);
        if (rc == PROTO_OK)
            rc = buffer.put_padded_address(resource.ip);
        if (rc == PROTO_OK)
            rc = writePort(buffer, resource.ip_port);
        if (rc == PROTO_OK)
            rc = buffer.put_ltext(resource.text_a);
        if (rc == PROTO_OK)
            rc = buffer.put_ltext(resource.text_b);
    }
    return rc;
}

int writeBody(PacketBuffer &buffer, const Packet &packet)
{
    int rc = PROTO_OK;
    // Proxy, close and data bodies all start with port then session id. The lambda also leaves its
    // result in rc, so the ternaries below return that error when it fails.
    auto portAndSid = [&] {
        rc = buffer.put_u16(packet.port);
        if (rc == PROTO_OK)
            rc = buffer.put_u16(packet.sid);
        return rc;
    };
    switch (packet.kind) {
    case PKT_AUTH_REQUEST:
        rc = buffer.put_u8(packet.flag);
        return rc == PROTO_OK ? buffer.put_ztext(packet.text) : rc;
    case PKT_AUTH_RESPONSE:
        return writeAuthResponse(buffer, packet);
    case PKT_IFCONFIG:
        return writeIfconfig(buffer, packet);
    case PKT_PROXY_REQUEST:
        return portAndSid() == PROTO_OK ? buffer.put_ltext(packet.text) : rc;
    case PKT_PROXY_RESPONSE:
        return portAndSid() == PROTO_OK ? buffer.put_u32(packet.value) : rc;
    case PKT_CLOSE:
        return portAndSid();
    case PKT_DATA:
        return portAndSid() == PROTO_OK ? buffer.put_bytes(packet.bytes.data(), packet.bytes.size()) : rc;
    case PKT_RAW:
        return buffer.put_bytes(packet.bytes.data(), packet.bytes.size());
    case PKT_TERMINAL_INFO:
    case PKT_CONTROL_CONNECT:
    case PKT_CONTROL_TEXT:
        return buffer.put_ztext(packet.text);
    case PKT_CONTROL_VALUE:
        return buffer.put_u32(packet.value);
    case PKT_HEARTBEAT:
    case PKT_CONTROL_DISCONNECT:
    case PKT_CERT_REQUEST:
        return PROTO_OK;
    // Certificate response body: a u16 byte count, the bytes, then the password as length-prefixed
    // text. decode_packet_body reads it in the same order.
    case PKT_CERT_RESPONSE:
        if (packet.bytes.size() > 0xFFFF)
            return PROTO_BAD_FIELD;
        rc = buffer.put_u16(static_cast<std::uint16_t>(packet.bytes.size()));
        if (rc == PROTO_OK)
            rc = buffer.put_bytes(packet.bytes.data(), packet.bytes.size());
        return rc == PROTO_OK ? buffer.put_ltext(packet.password) : rc;
    case PKT_UNKNOWN:
        break;
    }
    return PROTO_BAD_FIELD;
}

} // namespace

// Returns -1 for a kind missing from the table, such as PKT_UNKNOWN, and marshal_outgoing_packet
// refuses that kind.
int packet_type_code(PacketKind kind)
{
    for (const KindCode &entry : kKindCodes) {
        if (entry.kind == kind)
            return entry.code;
    }
    return -1;
}

// --- marshalling -----------------------------------------------------------

PacketBuffer::PacketBuffer() = default;

int PacketBuffer::make_room(std::size_t count)
{
    // Caps the body at PACKET_MAX_BODY. The subtraction cannot underflow because m_length is never
    // allowed past that cap.
    if (count > PACKET_MAX_BODY - m_length)
        return PROTO_BAD_FIELD;
    // Header room is always kept in front, and body bytes start at offset PACKET_HEADER_LEN.
    const std::size_t needed = PACKET_HEADER_LEN + m_length + count;
    if (needed <= m_buffer.size())
        return PROTO_OK;
    try {
        // Example: with an empty buffer and 300 bytes needed, capacity starts at 256 and gains
        // (300 - 256 + 255) / 256 * 256 = 256, giving 512.
        std::size_t capacity = std::max(m_buffer.size(), kBufferStep);
        if (capacity < needed)
            capacity += (needed - capacity + kBufferStep - 1) / kBufferStep * kBufferStep;
        m_buffer.resize(capacity);
    } catch (const std::bad_alloc &) {
        return PROTO_NO_MEMORY;
    }
    return PROTO_OK;
}

int PacketBuffer::put_bytes(const void *bytes, std::size_t count)
{
    const int rc = make_room(count);
    if (rc != PROTO_OK)
        return rc;
    // A zero count may come with a null source, as marshal_outgoing_packet passes. Skipping memcpy
    // avoids handing it a null pointer.
    if (count)
        std::memcpy(m_buffer.data() + PACKET_HEADER_LEN + m_length, bytes, count);
    m_length += count;
    return PROTO_OK;
}

int PacketBuffer::put_u8(std::uint8_t value)
{
    return put_bytes(&value, 1);
}

int PacketBuffer::put_u16(std::uint16_t value)
{
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return put_bytes(bytes, sizeof bytes);
}

int PacketBuffer::put_u32(std::uint32_t value)
{
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return put_bytes(bytes, sizeof bytes);
}

int PacketBuffer::put_ztext(const std::string &text)
{
    if (hasZeroByte(text))
        return PROTO_BAD_FIELD;
    return put_bytes(text.c_str(), text.size() + 1);
}

int PacketBuffer::put_ltext(const std::string &text)
{
    if (hasZeroByte(text) || text.size() + 1 > 0xFFFF)
        return PROTO_BAD_FIELD;
    const int rc = put_u16(static_cast<std::uint16_t>(text.size() + 1));
    return rc == PROTO_OK ? put_bytes(text.c_str(), text.size() + 1) : rc;
}

int PacketBuffer::put_padded_address(const std::string &address)
{
    if (address.size() >= IPLEN || hasZeroByte(address))
        return PROTO_BAD_FIELD;
    std::uint8_t field[IPLEN] = {};
    std::memcpy(field, address.data(), address.size());
    return put_bytes(field, sizeof field);
}

// The header is written last, once the body length is known. A buffer that never grew first gets
// room for it.
void PacketBuffer::finish(std::uint16_t type_code)
{
    if (m_buffer.size() < PACKET_HEADER_LEN)
        m_buffer.resize(kBufferStep);
    // Bytes 0 and 1, the reserved field, go out as zero. The length goes in bytes 2 and 3 and the
    // type code in bytes 4 and 5, both big-endian.
    m_buffer[0] = 0;
    m_buffer[1] = 0;
    m_buffer[2] = static_cast<std::uint8_t>(m_length >> 8);
    m_buffer[3] = static_cast<std::uint8_t>(m_length);
    m_buffer[4] = static_cast<std::uint8_t>(type_code >> 8);
    m_buffer[5] = static_cast<std::uint8_t>(type_code);
}

// Hands over the buffer trimmed to header plus body, then resets, so a reused PacketBuffer
// allocates afresh on its next put.
std::vector<std::uint8_t> PacketBuffer::take()
{
    std::vector<std::uint8_t> out = std::move(m_buffer);
    out.resize(PACKET_HEADER_LEN + m_length);
    m_buffer.clear();
    m_length = 0;
    return out;
}

int marshal_outgoing_packet(const Packet &packet, std::vector<std::uint8_t> &out)
{
    out.clear();
    const int code = packet_type_code(packet.kind);
    if (code < 0)
        return PROTO_BAD_FIELD;
    try {
        PacketBuffer buffer;
        // The zero-byte put makes header room even for kinds with empty bodies, such as a
        // heartbeat.
        if (const int rc = buffer.put_bytes(nullptr, 0); rc != PROTO_OK)
            return rc;
        if (const int rc = writeBody(buffer, packet); rc != PROTO_OK)
            return rc;
        buffer.finish(static_cast<std::uint16_t>(code));
        out = buffer.take();
    } catch (const std::bad_alloc &) {
        out.clear();
        return PROTO_NO_MEMORY;
    }
    return PROTO_OK;
}

// --- parsing ---------------------------------------------------------------

int decode_packet_body(std::uint16_t reserved, std::uint16_t type_code, const std::uint8_t *body, std::size_t length,
                       Packet &out)
{
    // A buffer the caller gave for the bytes keeps its room.
    std::vector<std::uint8_t> room = std::move(out.bytes);
    room.clear();
    // Resets every other field, so nothing from an earlier decode into the same Packet survives.
    out = Packet();
    out.bytes = std::move(room);
    out.reserved = reserved;
    out.type_code = type_code;
    out.kind = kindOfTypeCode(type_code);
    BodyReader in(body, length);
    switch (out.kind) {
    case PKT_AUTH_REQUEST:
        out.flag = in.u8();
        out.text = in.ztext();
        break;
    case PKT_AUTH_RESPONSE: {
        out.code = in.u32();
        const std::uint16_t count = in.u16();
        // A resource takes at least 40 bytes; never trust the count for memory.
        out.resources.reserve(std::min<std::size_t>(count, in.left() / 40));
        // Reading stops after the first failed read. The half-read resource is still pushed, but
        // the result is PROTO_MALFORMED.
        for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
            GrantedResource resource;
            resource.eip = in.padded();
            resource.eip_port = in.u16();
            resource.ip = in.padded();
            resource.ip_port = in.u16();
            resource.text_a = in.ltext();
            resource.text_b = in.ltext();
            out.resources.push_back(std::move(resource));
        }
        break;
    }
    case PKT_IFCONFIG: {
        const std::uint16_t pairs = in.u16();
        for (std::uint16_t i = 0; i < pairs && in.ok(); ++i) {
            const std::string name = in.ltext();
            const std::string value = in.ltext();
            // Pairs with other names are read and ignored. A bad "ifconfig" value fails the packet
            // at once.
            if (in.ok() && name == "ifconfig" && !splitIfconfig(value, out))
                return PROTO_MALFORMED;
        }
        break;
    }
    case PKT_PROXY_REQUEST:
        out.port = in.u16();
        out.sid = in.u16();
        out.text = in.ltext();
        break;
    case PKT_PROXY_RESPONSE:
        out.port = in.u16();
        out.sid = in.u16();
        out.value = in.u32();
        break;
    case PKT_CLOSE:
        out.port = in.u16();
        out.sid = in.u16();
        break;
    case PKT_DATA:
        out.port = in.u16();
        out.sid = in.u16();
        // The rest of the body is the payload. It goes into the buffer kept from the caller or
        // taken from a spare.
        in.bytesInto(out.bytes, in.left());
        out.length = static_cast<std::uint16_t>(out.bytes.size());
        break;
    case PKT_RAW:
        // A raw packet's whole body is its payload.
        out.bytes = in.bytes(length);
        out.length = static_cast<std::uint16_t>(out.bytes.size());
        break;
    case PKT_TERMINAL_INFO:
    case PKT_CONTROL_CONNECT:
    case PKT_CONTROL_TEXT:
        out.text = in.ztext();
        break;
    case PKT_CONTROL_VALUE:
        out.value = in.u32();
        break;
    case PKT_CERT_RESPONSE: {
        const std::uint16_t count = in.u16();
        out.bytes = in.bytes(count);
        out.password = in.ltext();
        break;
    }
    case PKT_HEARTBEAT:
    case PKT_CONTROL_DISCONNECT:
    case PKT_CERT_REQUEST:
    case PKT_UNKNOWN:
        break;
    }
    // Any read past the body, or text without its terminator, makes the packet malformed. Unread
    // trailing bytes are accepted.
    return in.ok() ? PROTO_OK : PROTO_MALFORMED;
}

// Copies without consuming, walking the chunks from each one's cursor. The caller checks first
// that count bytes are held.
void PacketParser::peek_bytes(std::uint8_t *destination, std::size_t count) const
{
    for (auto chunk = m_chunks.begin(); count > 0 && chunk != m_chunks.end(); ++chunk) {
        const std::size_t n = std::min(count, chunk->bytes.size() - chunk->cursor);
        std::memcpy(destination, chunk->bytes.data() + chunk->cursor, n);
        destination += n;
        count -= n;
    }
}

void PacketParser::pop_bytes(std::uint8_t *destination, std::size_t count)
{
    // The caller has checked that count bytes are held.
    m_total -= count;
    while (count > 0) {
        Chunk &chunk = m_chunks.front();
        const std::size_t n = std::min(count, chunk.bytes.size() - chunk.cursor);
        if (destination) {
            std::memcpy(destination, chunk.bytes.data() + chunk.cursor, n);
            destination += n;
        }
        chunk.cursor += n;
        count -= n;
        // Drained chunks are dropped, so the front chunk always has unread bytes.
        if (chunk.cursor == chunk.bytes.size())
            m_chunks.pop_front();
    }
}

int PacketParser::parser_parse(const void *bytes, std::ptrdiff_t count, std::vector<Packet> &out)
{
    // Null or empty input adds nothing and still succeeds.
    if (!bytes || count <= 0)
        return PROTO_OK;
    try {
        const auto *begin = static_cast<const std::uint8_t *>(bytes);
        if (m_chunks.empty()) {
            // Nothing held: whole packets are decoded where they lie, and only
            // a cut-off one at the end is kept.
            std::size_t at = 0;
            const auto size = static_cast<std::size_t>(count);
            while (size - at >= PACKET_HEADER_LEN) {
                const std::uint8_t *header = begin + at;
                const std::size_t length = (std::size_t(header[2]) << 8) | header[3];
                // A cut-off packet ends the loop, and its bytes from the header on are kept for
                // the next call.
                if (size - at < PACKET_HEADER_LEN + length)
                    break;
                // Advancing before decoding means that on failure the kept bytes start after the
                // bad packet, and the stream resumes at the next header.
                at += PACKET_HEADER_LEN + length;
                Packet packet = freshPacket(static_cast<std::uint16_t>((header[4] << 8) | header[5]));
                const int rc = decode_packet_body(static_cast<std::uint16_t>((header[0] << 8) | header[1]),
                                                  static_cast<std::uint16_t>((header[4] << 8) | header[5]),
                                                  header + PACKET_HEADER_LEN, length, packet);
                if (rc != PROTO_OK) {
                    keep(begin + at, size - at);
                    return rc;
                }
                out.push_back(std::move(packet));
            }
            keep(begin + at, size - at);
            return PROTO_OK;
        }
        // New bytes join the held ones, and packets are peeled off across chunk boundaries.
        // Example: 4 held header bytes plus a call with 10 more gives 14 held, and the header is
        // peeked across two chunks.
        keep(begin, static_cast<std::size_t>(count));

        std::vector<std::uint8_t> body;
        while (m_total >= PACKET_HEADER_LEN) {
            std::uint8_t header[PACKET_HEADER_LEN];
            peek_bytes(header, sizeof header);
            const std::size_t length = (std::size_t(header[2]) << 8) | header[3];
            if (m_total < PACKET_HEADER_LEN + length)
                break;
            pop_bytes(nullptr, PACKET_HEADER_LEN);
            body.resize(length);
            // The body is copied into one contiguous buffer because chunks may split it. The same
            // buffer is reused for each packet.
            pop_bytes(body.data(), length);
            Packet packet = freshPacket(static_cast<std::uint16_t>((header[4] << 8) | header[5]));
            const int rc = decode_packet_body(static_cast<std::uint16_t>((header[0] << 8) | header[1]),
                                              static_cast<std::uint16_t>((header[4] << 8) | header[5]), body.data(),
                                              length, packet);
            // The bad packet is already consumed, so the bytes after it stay held for the next
            // call.
            if (rc != PROTO_OK)
                return rc;
            out.push_back(std::move(packet));
        }
    } catch (const std::bad_alloc &) {
        return PROTO_NO_MEMORY;
    }
    return PROTO_OK;
}

Packet PacketParser::freshPacket(std::uint16_t typeCode)
{
    Packet packet;
    // Only data packets get a spare, and only when a spare list exists. decode_packet_body reuses
    // the spare's capacity.
    if (typeCode == kDataTypeCode && m_spares && !m_spares->empty()) {
        packet.bytes = std::move(m_spares->back());
        m_spares->pop_back();
    }
    return packet;
}

void PacketParser::keep(const std::uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return;
    // Bytes are copied because the caller's buffer is not held past this call.
    m_chunks.push_back(Chunk{std::vector<std::uint8_t>(bytes, bytes + count), 0});
    m_total += count;
}

// Drops every held byte and the count with them. The spare list is left untouched.
void PacketParser::clear()
{
    m_chunks.clear();
    m_total = 0;
}
