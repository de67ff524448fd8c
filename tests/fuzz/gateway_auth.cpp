// The gateway's answer to the authentication (and to a certificate request in
// plug-in mode): the bytes are the packet body. A body that decodes must
// write back to bytes that decode to the same answer.

#include "FuzzTarget.h"

#include "fuzz/ProtoFuzzHarness.h"

#include "proto.h"

namespace {

void decodeAs(PacketKind kind, const std::uint8_t *data, std::size_t size)
{
    Packet packet;
    const auto code = static_cast<std::uint16_t>(packet_type_code(kind));
    if (decode_packet_body(0, code, data, size, packet) != PROTO_OK)
        return;
    FUZZ_CHECK(packet.kind == kind);
    std::vector<std::uint8_t> again;
    if (marshal_outgoing_packet(packet, again) != PROTO_OK)
        return;
    FUZZ_CHECK(again.size() >= PACKET_HEADER_LEN);
    Packet back;
    FUZZ_CHECK(decode_packet_body(0, code, again.data() + PACKET_HEADER_LEN, again.size() - PACKET_HEADER_LEN, back) ==
               PROTO_OK);
    FUZZ_CHECK(ProtoFuzz::samePacket(packet, back));
}

} // namespace

PORTAL_FUZZ_TARGET(gateway_auth)
{
    decodeAs(PKT_AUTH_RESPONSE, data, size);
    decodeAs(PKT_CERT_RESPONSE, data, size);
}
