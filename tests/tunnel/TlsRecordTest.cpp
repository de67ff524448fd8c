// The record check of the CBC suites: records of one length cost the same
// number of hash compressions whatever their padding says, good or bad (the
// timing side is measured by tls_bench, not here).

#include "tlsrecord.h"
#include "TunnelTestUtil.h"
#include "sm3.h"
#include "tlsclient.h"

#include <gtest/gtest.h>

#include <set>

using namespace TunnelTest;

namespace {

// The SM1 placeholder passes bytes through, so records are written in the
// clear: data, HMAC-SM3, padding.
struct RecordCase {
    // Printed in the scoped trace with the record length.
    const char *name;
    // Also the value written into every padding byte; the padding takes pad + 1 bytes, up to 256
    // when pad is 255.
    std::size_t pad; // padding bytes less one
    bool goodMac;
    bool goodPadding;
};

// The body is exactly length bytes: data, a 32-byte HMAC-SM3, then pad + 1 padding bytes. For 304
// bytes and pad 15, the data is 304 - 32 - 16 = 256 bytes.
TlsBytes record(const std::uint8_t *macKey, std::size_t length, const RecordCase &c)
{
    const std::size_t dataLength = length - 32 - (c.pad + 1);
    TlsBytes body(length);
    for (std::size_t i = 0; i < dataLength; ++i)
        body[i] = static_cast<std::uint8_t>(i * 5 + 1);
    // The TLS 1.0 MAC input: an 8-byte sequence number of 0, type 23 (application data), version
    // 3.1, then the data length in two bytes. For 16400 bytes with pad 0, the length is 16367,
    // written as 0x3F 0xEF.
    TlsBytes input = {0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      23,
                      3,
                      1,
                      static_cast<std::uint8_t>(dataLength >> 8),
                      static_cast<std::uint8_t>(dataLength)};
    input.insert(input.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(dataLength));
    hmac_sm3(macKey, 32, input.data(), input.size(), body.data() + dataLength);
    // One flipped bit in the MAC's first byte, so only the MAC check can fail.
    if (!c.goodMac)
        body[dataLength] ^= 1;
    for (std::size_t i = 0; i <= c.pad; ++i)
        body[length - 1 - i] = static_cast<std::uint8_t>(c.pad);
    // Corrupts the padding byte farthest from the end. With pad 0 the only padding byte is also
    // the length byte, so no bad-padding body is built for it.
    if (!c.goodPadding && c.pad > 0)
        body[length - 1 - c.pad] ^= 0x55;
    return body;
}

} // namespace

// Within one record length, every case (good, bad MAC, bad padding, any pad from 0 to 255) must
// cost the same number of SM3 compressions; the set of costs must hold a single value.
TEST(TlsRecordTest, TheCheckCostsTheSameCompressionsWhateverThePaddingSays)
{
    const tls::SuiteInfo suite{
        TLS_RSA_SM1_SM3, "RSA-SM1-SM3", tls::KeyExchange::Rsa, nullptr, "SM3", 32, 16, 16, 1024, true};
    SM1Cipher sm1;
    std::uint8_t macKey[32], key[16] = {}, iv[16] = {};
    for (std::size_t i = 0; i < sizeof macKey; ++i)
        macKey[i] = static_cast<std::uint8_t>(i * 3 + 7);
    const RecordCase cases[] = {
        {.name = "no padding", .pad = 0, .goodMac = true, .goodPadding = true},
        {.name = "one block", .pad = 15, .goodMac = true, .goodPadding = true},
        {.name = "a hundred bytes", .pad = 100, .goodMac = true, .goodPadding = true},
        {.name = "the most", .pad = 255, .goodMac = true, .goodPadding = true},
        {.name = "a bad MAC", .pad = 15, .goodMac = false, .goodPadding = true},
        {.name = "bad padding", .pad = 200, .goodMac = true, .goodPadding = false},
    };
    for (std::size_t length : {304u, 1024u, 16400u}) {
        std::set<std::uint64_t> costs;
        for (const RecordCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
            TlsBytes body = record(macKey, length, c);
            // A new reader for each record, so its sequence number starts at 0, matching the MAC
            // input written by record().
            tls::Protection reader;
            ASSERT_TRUE(reader.init(suite, macKey, key, iv, false, &sm1));
            std::size_t plain = 0;
            // The counter is read before and after open(), so only the compressions of this one
            // check are counted.
            const std::uint64_t before = sm3_compressions();
            const bool opened = reader.open(23, body.data(), body.size(), plain);
            costs.insert(sm3_compressions() - before);
            // The record opens only when both the MAC and the padding are good.
            EXPECT_EQ(opened, c.goodMac && c.goodPadding);
            if (opened) {
                EXPECT_EQ(plain, length - 32 - (c.pad + 1));
            }
        }
        EXPECT_EQ(costs.size(), 1u) << "compressions for " << length
                                    << "-byte records: " << ::testing::PrintToString(costs);
    }
}
