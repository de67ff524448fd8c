#pragma once

#include <cstdint>

// SM3 digest (GB/T 32905) as small C-style routines.
struct sm3_context {
    std::uint64_t total;      // bytes fed so far
    std::uint32_t state[8];   // chaining words
    unsigned char buffer[64]; // bytes of the block not yet compressed
};

// Starts from the standard initial value.
void sm3_init(sm3_context *ctx);
// Feeds len bytes; a len below 1 does nothing.
void sm3_update(sm3_context *ctx, const unsigned char *input, int len);
// Compresses one 64-byte block into the chaining words.
void sm3_process(sm3_context *ctx, const unsigned char data[64]);
// Pads, and writes the 32-byte digest big-endian word by word.
void sm3_finish(sm3_context *ctx, unsigned char output[32]);
// Digest of length bytes in one call (a length below 1 digests no bytes).
void sm3_digest(const unsigned char *input, int length, unsigned char output[32]);
// Blocks compressed on this thread so far: a count of work that does not
// depend on timing, for checks that work must not depend on secrets.
std::uint64_t sm3_compressions();
