#pragma once

// One fuzz input through the packet parser: the first byte chooses how the
// rest is cut into reads (0: one read; else pieces of 1 to 255 bytes). The
// stream must give the same packets whichever way it is cut, and every packet
// parsed must marshal again into bytes that parse to the same packet.
// Answers false when one of these fails (the fuzz target then stops).

#include "proto.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ProtoFuzz {

inline bool samePacket(const Packet &a, const Packet &b)
{
    if (a.kind != b.kind || a.flag != b.flag || a.port != b.port || a.sid != b.sid || a.code != b.code ||
        a.value != b.value || a.text != b.text || a.password != b.password || a.bytes != b.bytes ||
        a.resources.size() != b.resources.size())
        return false;
    for (std::size_t i = 0; i < a.resources.size(); ++i) {
        const GrantedResource &x = a.resources[i], &y = b.resources[i];
        if (x.eip != y.eip || x.eip_port != y.eip_port || x.ip != y.ip || x.ip_port != y.ip_port ||
            x.text_a != y.text_a || x.text_b != y.text_b)
            return false;
    }
    return true;
}

inline int parseInPieces(const std::uint8_t *data, std::size_t size, std::size_t piece, std::vector<Packet> &out,
                         std::size_t &held)
{
    PacketParser parser;
    int rc = PROTO_OK;
    for (std::size_t at = 0; at < size && rc == PROTO_OK; at += piece) {
        const std::size_t n = piece < size - at ? piece : size - at;
        rc = parser.parser_parse(data + at, static_cast<std::ptrdiff_t>(n), out);
    }
    held = parser.total();
    return rc;
}

inline bool runOne(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return true;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    ++data, --size;

    std::vector<Packet> whole, cut;
    std::size_t heldWhole = 0, heldCut = 0;
    const int rcWhole = parseInPieces(data, size, size ? size : 1, whole, heldWhole);
    const int rcCut = parseInPieces(data, size, piece, cut, heldCut);
    if (rcWhole != rcCut || whole.size() != cut.size())
        return false;
    if (rcWhole == PROTO_OK && heldWhole != heldCut)
        return false;
    if (rcWhole != PROTO_OK && rcWhole != PROTO_MALFORMED)
        return false;
    if (heldWhole > size)
        return false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (!samePacket(whole[i], cut[i]))
            return false;
        if (whole[i].kind == PKT_UNKNOWN)
            continue;
        std::vector<std::uint8_t> again;
        const int rc = marshal_outgoing_packet(whole[i], again);
        // An ifconfig value may be longer when received than the 255
        // characters the marshaller writes.
        if (rc == PROTO_BAD_FIELD && whole[i].kind == PKT_IFCONFIG)
            continue;
        if (rc != PROTO_OK)
            return false;
        PacketParser parser;
        std::vector<Packet> reparsed;
        if (parser.parser_parse(again.data(), static_cast<std::ptrdiff_t>(again.size()), reparsed) != PROTO_OK ||
            reparsed.size() != 1 || !samePacket(reparsed[0], whole[i]) || parser.total() != 0)
            return false;
    }
    return true;
}

} // namespace ProtoFuzz
