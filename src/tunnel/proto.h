#pragma once

// The packets exchanged with a secure-access gateway inside TLS, and with the
// local controller on the control socket: a 6-byte header (reserved, body
// length, type code; big-endian u16 each) and a body. This module knows no
// sockets and no TLS; it is plain data in, plain data out, and safe to use
// from any one thread at a time.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Answers of the codec.
enum : int {
    PROTO_OK = 0,
    PROTO_NO_MEMORY = 12, // allocation failed
    PROTO_BAD_FIELD = 22, // the marshaller was given a field it cannot write
    PROTO_MALFORMED = 74, // a received body does not hold what its kind needs
};

constexpr std::size_t IPLEN = 16; // padded address field
constexpr std::size_t PACKET_HEADER_LEN = 6;
constexpr std::size_t PACKET_MAX_BODY = 65535;

// The codec's own numbering of the packet kinds (used in records and logs).
enum PacketKind : std::uint32_t {
    PKT_AUTH_REQUEST = 0,
    PKT_AUTH_RESPONSE = 1,
    PKT_IFCONFIG = 2,
    PKT_PROXY_REQUEST = 3,
    PKT_PROXY_RESPONSE = 4,
    PKT_CLOSE = 5,
    PKT_HEARTBEAT = 6,
    PKT_DATA = 7,
    PKT_RAW = 8,
    PKT_TERMINAL_INFO = 9,
    PKT_CONTROL_CONNECT = 10,
    PKT_CONTROL_VALUE = 11,
    PKT_CONTROL_DISCONNECT = 12,
    PKT_CONTROL_TEXT = 13,
    PKT_CERT_REQUEST = 14,
    PKT_CERT_RESPONSE = 15,
    PKT_UNKNOWN = 0xFFFF,
};

// Wire type code of a kind; PKT_UNKNOWN and kinds out of the table give -1.
int packet_type_code(PacketKind kind);

// One resource granted by the gateway. The client uses eip/eip_port (what a
// local application asks for); the rest is carried along uninterpreted.
struct GrantedResource {
    std::string eip{};
    std::uint32_t eip_port = 0;
    std::string ip{};
    std::uint32_t ip_port = 0;
    std::string text_a{};
    std::string text_b{};
};

// One packet. Only the fields of its kind are meaningful:
//   auth request: flag, text (terminal information)
//   auth response: code, resources (count = resources.size())
//   ifconfig: text (address), value (prefix length)
//   proxy request: port, sid, text (granted address)
//   proxy response: port, sid, value (status, 0 success)
//   close: port, sid
//   data: port, sid, bytes
//   raw: bytes
//   terminal info, control connect, control text: text
//   control value: value
//   certificate response: bytes (the PKCS #12 file), password
//   heartbeat, control disconnect, certificate request, unknown: nothing
struct Packet {
    std::uint16_t reserved = 0; // from the header; written as 0
    std::uint16_t length = 0;   // byte count of a received data or raw body
    PacketKind kind = PKT_UNKNOWN;
    std::uint16_t type_code = 0; // as received (tells unknown kinds apart in logs)

    std::uint8_t flag = 0;
    std::uint16_t port = 0;
    std::uint16_t sid = 0;
    std::uint32_t code = 0;
    std::uint32_t value = 0;
    std::string text{};
    std::string password{};
    std::vector<std::uint8_t> bytes{};
    std::vector<GrantedResource> resources{};
};

// The marshalling buffer: header space in front, the body after it, grown in
// 256-byte steps.
class PacketBuffer {
public:
    PacketBuffer();
    // Each answers PROTO_OK, PROTO_NO_MEMORY, or PROTO_BAD_FIELD when the body
    // would pass 65,535 bytes or a text does not fit its field.
    int put_bytes(const void *bytes, std::size_t count);
    int put_u8(std::uint8_t value);
    int put_u16(std::uint16_t value);
    int put_u32(std::uint32_t value);
    int put_ztext(const std::string &text);
    int put_ltext(const std::string &text);
    int put_padded_address(const std::string &address);
    // Writes the header; the buffer then holds the whole packet.
    void finish(std::uint16_t type_code);
    std::size_t body_length() const { return m_length; }
    std::vector<std::uint8_t> take();

private:
    int make_room(std::size_t count);
    std::vector<std::uint8_t> m_buffer; // its size is the capacity
    std::size_t m_length = 0;
};

// Writes a packet (header and body) into out. Answers PROTO_OK, or
// PROTO_NO_MEMORY / PROTO_BAD_FIELD with out left empty: an unknown kind, an
// address of 16 characters or more, a port above 65,535, a text with a zero
// byte inside, a count or a body that does not fit its 16-bit field.
int marshal_outgoing_packet(const Packet &packet, std::vector<std::uint8_t> &out);

// Cuts a byte stream that may arrive in any pieces into packets.
class PacketParser {
public:
    // Takes count bytes and appends every packet they complete to out, in
    // order; incomplete bytes wait for the next call. Answers PROTO_OK,
    // PROTO_NO_MEMORY, or PROTO_MALFORMED when a complete packet's body does
    // not hold what its kind needs (that packet is dropped; packets before it
    // stay in out, bytes after it stay held). Never reads outside a body.
    int parser_parse(const void *bytes, std::ptrdiff_t count, std::vector<Packet> &out);
    // Bytes held and not yet cut into packets.
    std::size_t total() const { return m_total; }
    void clear();
    // Buffers that data packets' bytes may reuse (taken from the back), so
    // that a steady stream does not allocate; nullptr: none. Not owned.
    void setSpareBuffers(std::vector<std::vector<std::uint8_t>> *spares) { m_spares = spares; }

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes{}; // private copy
        std::size_t cursor = 0;
    };
    // Holds a copy of bytes not yet cut into packets.
    void keep(const std::uint8_t *bytes, std::size_t count);
    void peek_bytes(std::uint8_t *destination, std::size_t count) const;
    void pop_bytes(std::uint8_t *destination, std::size_t count);

    // A packet for a body of this type code, holding a spare buffer when
    // it is a data packet and one is there.
    Packet freshPacket(std::uint16_t typeCode);

    std::deque<Chunk> m_chunks;
    std::size_t m_total = 0;
    std::vector<std::vector<std::uint8_t>> *m_spares = nullptr;
};

// Decodes one body of the given type code into a record (used by the parser;
// public for the fuzz target and tests). Answers PROTO_OK or PROTO_MALFORMED.
int decode_packet_body(std::uint16_t reserved, std::uint16_t type_code, const std::uint8_t *body, std::size_t length,
                       Packet &out);
