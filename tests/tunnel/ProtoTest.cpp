/*
 * Checks the packet codec: marshal_outgoing_packet, PacketParser::parser_parse and
 * decode_packet_body. Packets are built field by field, marshalled, and parsed back whole, one
 * byte at a time, or cut into pieces, and they must compare equal; fixed byte strings pin the wire
 * form of a few kinds. Table-driven suites feed short or inconsistent bodies to the decoder and to
 * a parser stream, and out-of-range fields to the marshaller, and each row must get one specific
 * error code.
 */
#include "proto.h"
#include "TunnelTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TunnelTest::bytesOf;
using TunnelTest::hex;

namespace {

// EXPECT rather than ASSERT, so a failed marshal is recorded while the test goes on with whatever
// out holds.
std::vector<std::uint8_t> marshal(const Packet &packet)
{
    std::vector<std::uint8_t> out;
    EXPECT_EQ(marshal_outgoing_packet(packet, out), PROTO_OK);
    return out;
}

// Each call uses a fresh parser, so nothing carries over between calls; expectedRc lets a caller
// expect an error code instead.
std::vector<Packet> parseWhole(const std::vector<std::uint8_t> &bytes, int expectedRc = PROTO_OK)
{
    PacketParser parser;
    std::vector<Packet> out;
    EXPECT_EQ(parser.parser_parse(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), out), expectedRc);
    return out;
}

Packet packetOf(PacketKind kind)
{
    Packet p;
    p.kind = kind;
    return p;
}

// Compares the fields that the kind carries.
void expectSamePacket(const Packet &a, const Packet &b)
{
    // Every field is compared whatever the kind, so fields a kind leaves unset must come back from
    // the parser with their default values.
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.flag, b.flag);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.sid, b.sid);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.password, b.password);
    EXPECT_EQ(a.bytes, b.bytes);
    // ASSERT in this helper returns only from the helper on a count mismatch, skipping the element
    // checks; the calling test goes on.
    ASSERT_EQ(a.resources.size(), b.resources.size());
    for (std::size_t i = 0; i < a.resources.size(); ++i) {
        EXPECT_EQ(a.resources[i].eip, b.resources[i].eip);
        EXPECT_EQ(a.resources[i].eip_port, b.resources[i].eip_port);
        EXPECT_EQ(a.resources[i].ip, b.resources[i].ip);
        EXPECT_EQ(a.resources[i].ip_port, b.resources[i].ip_port);
        EXPECT_EQ(a.resources[i].text_a, b.resources[i].text_a);
        EXPECT_EQ(a.resources[i].text_b, b.resources[i].text_b);
    }
}

// One packet of every kind, with its fields filled.
std::vector<Packet> everyKind()
{
    // p is reassigned from packetOf before each kind, so no field carries over from the previous
    // packet.
    std::vector<Packet> all;
    Packet p = packetOf(PKT_AUTH_REQUEST);
    p.text = "os=linux;model=pc";
    all.push_back(p);
    p = packetOf(PKT_AUTH_RESPONSE);
    p.code = 0x01020304;
    // The second resource holds edge values: the longest dotted address, port 65535, an empty ip
    // with port 0, and an empty text_b in the first.
    p.resources = {
        {.eip = "10.0.0.1", .eip_port = 80, .ip = "192.168.1.20", .ip_port = 8080, .text_a = "web", .text_b = ""},
        {.eip = "255.255.255.255", .eip_port = 65535, .ip = "", .ip_port = 0, .text_a = "a", .text_b = "b"}};
    all.push_back(p);
    p = packetOf(PKT_IFCONFIG);
    p.text = "172.16.0.9";
    p.value = 24;
    all.push_back(p);
    p = packetOf(PKT_PROXY_REQUEST);
    p.port = 443, p.sid = 12, p.text = "10.1.1.1";
    all.push_back(p);
    p = packetOf(PKT_PROXY_RESPONSE);
    p.port = 443, p.sid = 12, p.value = 1;
    all.push_back(p);
    p = packetOf(PKT_CLOSE);
    p.port = 21, p.sid = 65535;
    all.push_back(p);
    all.push_back(packetOf(PKT_HEARTBEAT));
    p = packetOf(PKT_DATA);
    // The explicit length of 20 keeps the embedded zero and the 0xFF byte that end the literal.
    p.port = 80, p.sid = 3, p.bytes = bytesOf(std::string("GET / HTTP/1.0\r\n\r\n\0\xff", 20));
    all.push_back(p);
    p = packetOf(PKT_RAW);
    p.bytes = std::vector<std::uint8_t>(1000, 0xAB);
    all.push_back(p);
    p = packetOf(PKT_TERMINAL_INFO);
    p.text = "terminal";
    all.push_back(p);
    p = packetOf(PKT_CONTROL_CONNECT);
    p.text = "123456";
    all.push_back(p);
    p = packetOf(PKT_CONTROL_VALUE);
    p.value = 0xFFFFFFFF;
    all.push_back(p);
    all.push_back(packetOf(PKT_CONTROL_DISCONNECT));
    p = packetOf(PKT_CONTROL_TEXT);
    p.text = "";
    all.push_back(p);
    all.push_back(packetOf(PKT_CERT_REQUEST));
    p = packetOf(PKT_CERT_RESPONSE);
    p.bytes = std::vector<std::uint8_t>(300, 0x30);
    p.password = "480372";
    all.push_back(p);
    return all;
}

// Marshals the packets in order into one stream, as they would arrive back to back on a
// connection.
std::vector<std::uint8_t> concatenated(const std::vector<Packet> &packets)
{
    std::vector<std::uint8_t> stream;
    for (const Packet &p : packets) {
        const auto bytes = marshal(p);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

} // namespace

TEST(ProtoTest, KnownPacketsByteForByte)
{
    // Each packet starts with a 6-byte header: two zero bytes, a big-endian body length and a
    // big-endian type code, so these two bodiless kinds differ only in their last byte, 06 against
    // 07.
    EXPECT_EQ(hex(marshal(packetOf(PKT_HEARTBEAT))), "000000000106");
    EXPECT_EQ(hex(marshal(packetOf(PKT_CERT_REQUEST))), "000000000107");

    Packet proxy = packetOf(PKT_PROXY_REQUEST);
    proxy.port = 80;
    proxy.sid = 7;
    proxy.text = "10.0.0.1";
    EXPECT_EQ(hex(marshal(proxy)), "0000000f0103"
                                   "0050"
                                   "0007"
                                   "0009"
                                   "31302e302e302e3100");
}

TEST(ProtoTest, EveryKindRoundTrips)
{
    const std::vector<Packet> all = everyKind();
    // 16 is the number of packets everyKind builds, so a kind dropped from or added to that list
    // shows up here.
    ASSERT_EQ(all.size(), 16u);
    for (const Packet &p : all) {
        SCOPED_TRACE(p.kind);
        const auto bytes = marshal(p);
        // The length in bytes 2 and 3 must match the body size exactly, and bytes 4 and 5 must
        // hold the kind's type code.
        EXPECT_EQ(bytes.size(), PACKET_HEADER_LEN + ((bytes[2] << 8) | bytes[3]));
        EXPECT_EQ((bytes[4] << 8) | bytes[5], packet_type_code(p.kind));
        const auto parsed = parseWhole(bytes);
        ASSERT_EQ(parsed.size(), 1u);
        expectSamePacket(parsed[0], p);
    }
}

// With spare buffers (larger, and holding other bytes) for data packets to
// reuse, too: what they held must not show.
TEST(ProtoTest, StreamCutAnywhereGivesTheSamePackets)
{
    const std::vector<Packet> all = everyKind();
    const auto stream = concatenated(all);
    // Piece sizes: 1 byte, one short of a header (5), exactly a header (6), one past it (7), a
    // size unrelated to packet borders (333), and the whole stream at once.
    for (const bool withSpares : {false, true})
        for (std::size_t piece :
             {std::size_t(1), std::size_t(5), std::size_t(6), std::size_t(7), std::size_t(333), stream.size()}) {
            SCOPED_TRACE(std::to_string(piece) + (withSpares ? " with spares" : ""));
            PacketParser parser;
            // Spares are 4096 bytes of 0xEE, larger than any data body here, so a packet that
            // reused one without resizing and overwriting it would show extra or 0xEE bytes in the
            // comparison below.
            std::vector<std::vector<std::uint8_t>> spares(3, std::vector<std::uint8_t>(4096, 0xEE));
            if (withSpares)
                parser.setSpareBuffers(&spares);
            std::vector<Packet> out;
            for (std::size_t at = 0; at < stream.size(); at += piece) {
                const std::size_t n = std::min(piece, stream.size() - at);
                ASSERT_EQ(parser.parser_parse(stream.data() + at, static_cast<std::ptrdiff_t>(n), out), PROTO_OK);
            }
            ASSERT_EQ(out.size(), all.size());
            for (std::size_t i = 0; i < all.size(); ++i)
                expectSamePacket(out[i], all[i]);
            // After the last piece no byte may stay buffered.
            EXPECT_EQ(parser.total(), 0u);
            EXPECT_EQ(spares.size(), withSpares ? 2u : 3u); // the data packet took one
        }
}

TEST(ProtoTest, OneByteAtATimeYieldsThePacketAfterItsLastByte)
{
    Packet proxy = packetOf(PKT_PROXY_RESPONSE);
    proxy.port = 80, proxy.sid = 9, proxy.value = 1;
    const auto bytes = marshal(proxy);
    PacketParser parser;
    std::vector<Packet> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(parser.parser_parse(&bytes[i], 1, out), PROTO_OK);
        // out grows only when the final byte arrives, so no packet is reported from a partial
        // body.
        EXPECT_EQ(out.size(), i + 1 == bytes.size() ? 1u : 0u);
    }
    EXPECT_EQ(out[0].value, 1u);
}

TEST(ProtoTest, ReadEndingInsideSecondHeaderKeepsItsBytes)
{
    const auto stream = concatenated({packetOf(PKT_HEARTBEAT), packetOf(PKT_CERT_REQUEST)});
    PacketParser parser;
    std::vector<Packet> out;
    // 9 bytes are the whole 6-byte heartbeat plus 3 bytes of the next header; total() counts those
    // 3 held bytes, and the next 3-byte call completes the cert request.
    ASSERT_EQ(parser.parser_parse(stream.data(), 9, out), PROTO_OK);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(parser.total(), 3u);
    ASSERT_EQ(parser.parser_parse(stream.data() + 9, 3, out), PROTO_OK);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].kind, PKT_CERT_REQUEST);
}

TEST(ProtoTest, EdgeBodies)
{
    // A data body of only port and sid carries zero bytes.
    auto data = parseWhole(bytesOf(std::string("\0\0\0\x04\0\0\0\x50\0\x07", 10)));
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].kind, PKT_DATA);
    EXPECT_EQ(data[0].port, 80);
    EXPECT_EQ(data[0].sid, 7);
    // The header's length is 4 and type 0x0000; the body's 4 bytes are used up by port 0x0050 and
    // sid 7, so the data length reads 0.
    EXPECT_EQ(data[0].length, 0);
    EXPECT_TRUE(data[0].bytes.empty());

    // Unknown type codes are skipped by their length and the next packet follows.
    auto unknown = parseWhole(bytesOf(std::string("\0\x07\0\x03\x22\x01xyz\0\0\0\0\x01\x06", 15)));
    // Header 00 07 00 03 22 01 gives reserved 7, body length 3 and type 0x2201; the unknown packet
    // is kept with its code and reserved value, its 3-byte body is stepped over, and the heartbeat
    // after it still parses.
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].kind, PKT_UNKNOWN);
    EXPECT_EQ(unknown[0].type_code, 0x2201);
    EXPECT_EQ(unknown[0].reserved, 7);
    EXPECT_EQ(unknown[1].kind, PKT_HEARTBEAT);

    // Nothing, or a negative count, changes nothing.
    PacketParser parser;
    std::vector<Packet> out;
    EXPECT_EQ(parser.parser_parse(nullptr, 5, out), PROTO_OK);
    EXPECT_EQ(parser.parser_parse("\0", -1, out), PROTO_OK);
    EXPECT_EQ(parser.total(), 0u);
}

// One row: a name, the type code written into the header, and the body bytes.
struct MalformedCase {
    const char *name;
    std::uint16_t type;
    std::string body;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const MalformedCase &row, std::ostream *out)
{
    *out << row.name;
}

// Takes an explicit byte count, so literals with embedded zeros keep them.
std::string s(const char *bytes, std::size_t n)
{
    return std::string(bytes, n);
}

std::string padded(const std::string &address)
{
    // Zero-pads an address to a 16-byte field; an address of 16 characters or more comes back
    // unchanged.
    return address + std::string(16 - std::min<std::size_t>(16, address.size()), '\0');
}

class ProtoMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ProtoMalformedTest, IsRefusedWithoutReadingOutsideTheBody)
{
    const MalformedCase &c = GetParam();
    // The body alone, in a buffer of its exact size (the sanitizer build sees
    // any read past it).
    const auto body = bytesOf(c.body);
    Packet packet;
    EXPECT_EQ(decode_packet_body(0, c.type, body.data(), body.size(), packet), PROTO_MALFORMED);

    // In a stream: the bad packet is dropped and reported, a heartbeat after
    // it waits for the next call.
    std::string stream = s("\0\0", 2);
    // Builds the header by hand: two zero bytes, then the body length and the type code, both
    // big-endian, followed by the body and a 6-byte heartbeat.
    stream += char(c.body.size() >> 8), stream += char(c.body.size() & 0xFF);
    stream += char(c.type >> 8), stream += char(c.type & 0xFF);
    stream += c.body + s("\0\0\0\0\x01\x06", 6);
    const auto bytes = bytesOf(stream);
    PacketParser parser;
    std::vector<Packet> out;
    EXPECT_EQ(parser.parser_parse(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()), out), PROTO_MALFORMED);
    EXPECT_TRUE(out.empty());
    // A total() of 6 is exactly the heartbeat, so the bad packet's header and body were consumed,
    // not kept.
    EXPECT_EQ(parser.total(), 6u);
}

// Each body breaks one rule: a length that points past the body (an ltext of 9 with 2 text bytes,
// a resource count of 5 with no resources, a cert file length of 0x0100 with 2 bytes), a text
// without its terminating zero, an ltext length of zero, an ifconfig value not of the form
// address/prefix with a numeric prefix, or a fixed field cut short.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtoMalformedTest,
    ::testing::Values(
        MalformedCase{.name = "data_shorter_than_port_and_sid", .type = 0x0000, .body = s("\0\x50\0", 3)},
        MalformedCase{.name = "proxy_request_without_text", .type = 0x0103, .body = s("\0\x50\0\x07", 4)},
        MalformedCase{.name = "proxy_request_text_longer_than_body",
                      .type = 0x0103,
                      .body = s("\0\x50\0\x07\0\x09"
                                "10",
                                8)},
        MalformedCase{.name = "proxy_request_text_without_zero",
                      .type = 0x0103,
                      .body = s("\0\x50\0\x07\0\x02"
                                "10",
                                8)},
        MalformedCase{.name = "ltext_length_zero", .type = 0x0103, .body = s("\0\x50\0\x07\0\0", 6)},
        MalformedCase{.name = "proxy_response_short_status", .type = 0x0104, .body = s("\0\x50\0\x07\0\x01", 6)},
        MalformedCase{.name = "close_short", .type = 0x0105, .body = s("\0\x50", 2)},
        MalformedCase{.name = "auth_request_unterminated", .type = 0x0100, .body = s("\0abc", 4)},
        MalformedCase{.name = "auth_request_empty", .type = 0x0100, .body = ""},
        MalformedCase{.name = "terminal_info_unterminated", .type = 0x2200, .body = "xy"},
        MalformedCase{.name = "control_text_empty_body", .type = 0x1100, .body = ""},
        MalformedCase{.name = "control_connect_unterminated", .type = 0x1001, .body = "480372"},
        MalformedCase{.name = "control_value_short", .type = 0x1002, .body = s("\0\0\x01", 3)},
        MalformedCase{.name = "auth_response_count_beyond_body", .type = 0x0101, .body = s("\0\0\0\0\0\x05", 6)},
        MalformedCase{.name = "auth_response_address_fills_field",
                      .type = 0x0101,
                      .body = s("\0\0\0\0\0\x01", 6) + "1234567890123456" + s("\0\x50", 2) + padded("1.1.1.1") +
                              s("\0\x50\0\x01\0\0\x01\0", 8)},
        MalformedCase{.name = "auth_response_text_b_missing",
                      .type = 0x0101,
                      .body = s("\0\0\0\0\0\x01", 6) + padded("1.1.1.1") + s("\0\x50", 2) + padded("1.1.1.1") +
                              s("\0\x50\0\x01\0", 5)},
        MalformedCase{.name = "ifconfig_value_without_slash",
                      .type = 0x0102,
                      .body = s("\0\x01\0\x09ifconfig\0\0\x09"
                                "10.0.0.1\0",
                                24)},
        MalformedCase{.name = "ifconfig_prefix_not_a_number",
                      .type = 0x0102,
                      .body = s("\0\x01\0\x09ifconfig\0\0\x0b"
                                "10.0.0.1/x\0",
                                26)},
        MalformedCase{.name = "ifconfig_pairs_beyond_body", .type = 0x0102, .body = s("\0\x03", 2)},
        MalformedCase{.name = "cert_response_file_beyond_body", .type = 0x0108, .body = s("\x01\0\x30\x30", 4)},
        MalformedCase{.name = "cert_response_without_password", .type = 0x0108, .body = s("\0\x02\x30\x30", 4)}),
    [](const auto &info) { return std::string(info.param.name); });

// One row: a name and a packet that the marshaller must refuse.
struct BadFieldCase {
    const char *name;
    Packet packet;
};

// Rows print as their names, so a failing one names itself.
void PrintTo(const BadFieldCase &row, std::ostream *out)
{
    *out << row.name;
}

class ProtoBadFieldTest : public ::testing::TestWithParam<BadFieldCase> {};

TEST_P(ProtoBadFieldTest, MarshallerAnswersAnError)
{
    // out starts non-empty, so the check shows that a refused packet leaves it empty rather than
    // half-written or untouched.
    std::vector<std::uint8_t> out{1, 2, 3};
    EXPECT_EQ(marshal_outgoing_packet(GetParam().packet, out), PROTO_BAD_FIELD);
    EXPECT_TRUE(out.empty());
}

// The limits the rows hit: a 16-character eip leaves no room for a zero in its 16-byte field,
// ports must fit 16 bits, text may hold no zero byte, 65532 data bytes plus 4 bytes of port and
// sid make a 65536-byte body, a raw body of 65536 is one too many, and a 70000-byte cert file does
// not fit a 16-bit length.
INSTANTIATE_TEST_SUITE_P(
    Table, ProtoBadFieldTest,
    ::testing::Values(
        BadFieldCase{.name = "unknown_kind", .packet = {.kind = PKT_UNKNOWN}},
        BadFieldCase{.name = "kind_outside_table", .packet = {.kind = static_cast<PacketKind>(42)}},
        BadFieldCase{.name = "eip_of_16_characters",
                     .packet = {.kind = PKT_AUTH_RESPONSE, .resources = {{.eip = "1234567890123456"}}}},
        BadFieldCase{.name = "ip_of_20_characters",
                     .packet = {.kind = PKT_AUTH_RESPONSE, .resources = {{.ip = "12345678901234567890"}}}},
        BadFieldCase{.name = "eip_port_above_16_bits",
                     .packet = {.kind = PKT_AUTH_RESPONSE, .resources = {{.eip = "1.2.3.4", .eip_port = 65536}}}},
        BadFieldCase{.name = "text_with_zero_byte",
                     .packet = {.kind = PKT_PROXY_REQUEST, .text = std::string("10.0\0.1", 7)}},
        BadFieldCase{.name = "ifconfig_value_over_255",
                     .packet = {.kind = PKT_IFCONFIG, .text = std::string(260, '1')}},
        BadFieldCase{.name = "data_body_over_65535",
                     .packet = {.kind = PKT_DATA, .bytes = std::vector<std::uint8_t>(65532, 0)}},
        BadFieldCase{.name = "raw_body_over_65535",
                     .packet = {.kind = PKT_RAW, .bytes = std::vector<std::uint8_t>(65536, 0)}},
        BadFieldCase{.name = "cert_file_over_16_bits",
                     .packet = {.kind = PKT_CERT_RESPONSE, .bytes = std::vector<std::uint8_t>(70000, 0)}}),
    [](const auto &info) { return std::string(info.param.name); });
