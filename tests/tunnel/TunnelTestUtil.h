/*
 * Converts between text, raw bytes and lowercase hex for the tunnel tests: bytesOf copies a
 * string's characters as bytes, hex writes two lowercase digits per byte, and fromHex reads the
 * digits back in pairs.
 */
#pragma once

// Small byte helpers shared by the tunnel tests.

#include <cstdint>
#include <string>
#include <vector>

namespace TunnelTest {

inline std::vector<std::uint8_t> bytesOf(const std::string &text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string hex(const std::uint8_t *bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble is written first, then the low one, so 0xa5 gives "a5".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string hex(const std::vector<std::uint8_t> &bytes)
{
    return hex(bytes.data(), bytes.size());
}

// Hex digits to bytes; blanks are skipped.
inline std::vector<std::uint8_t> fromHex(const std::string &text)
{
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            // Digits pair into bytes, high digit first: "a5" gives 0xa5. A digit left without a
            // partner at the end stays in high and is dropped.
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

} // namespace TunnelTest
