#include "sm3.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

// Everything a block's rounds use is forced inline: left to itself, the
// compiler kept the expansion as a call of its own in some builds, which
// cost a seventh of the speed.
#define SM3_INLINE [[gnu::always_inline]] inline

SM3_INLINE std::uint32_t rotl(std::uint32_t x, int n)
{
    return std::rotl(x, n);
}

SM3_INLINE std::uint32_t loadBigEndian(const unsigned char *p)
{
    std::uint32_t x;
    std::memcpy(&x, p, sizeof x);
    return __builtin_bswap32(x);
}

SM3_INLINE void storeBigEndian(unsigned char *p, std::uint32_t x)
{
    x = __builtin_bswap32(x);
    std::memcpy(p, &x, sizeof x);
}

SM3_INLINE std::uint32_t p0(std::uint32_t x)
{
    return x ^ rotl(x, 9) ^ rotl(x, 17);
}
SM3_INLINE std::uint32_t p1(std::uint32_t x)
{
    return x ^ rotl(x, 15) ^ rotl(x, 23);
}

// Message expansion: W(j) from the sixteen words before it.
SM3_INLINE std::uint32_t expand(const std::uint32_t *w, int j)
{
    return p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
}

// T(j) <<< (j mod 32), folded at compile time so that a round adds a constant.
constexpr std::array<std::uint32_t, 64> kRoundConstants = [] {
    std::array<std::uint32_t, 64> t{};
    for (int j = 0; j < 64; ++j)
        t[j] = std::rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
    return t;
}();

constexpr std::uint32_t kInitialValue[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                            0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

// One round. Instead of shifting the eight words along, the callers rotate
// the argument names, so B, D, F and H receive the values they hold next.
// A is ready two operations before E, so (A <<< 12) + T(j) is summed first
// and E, the end of the longest chain, joins it in a plain two-operand add.
#define SM3_ROUND(A, B, C, D, E, F, G, H, FF, GG, j)                                                                   \
    do {                                                                                                               \
        const std::uint32_t a12 = rotl(A, 12);                                                                         \
        std::uint32_t a12k = a12 + kRoundConstants[j];                                                                 \
        asm("" : "+r"(a12k)); /* the compiler would fold the three into one slower lea */                              \
        const std::uint32_t ss1 = rotl(a12k + E, 7);                                                                   \
        const std::uint32_t ss2 = ss1 ^ a12;                                                                           \
        const std::uint32_t tt1 = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]);                                         \
        const std::uint32_t tt2 = GG(E, F, G) + H + ss1 + w[j];                                                        \
        B = rotl(B, 9);                                                                                                \
        D = tt1;                                                                                                       \
        F = rotl(F, 19);                                                                                               \
        H = p0(tt2);                                                                                                   \
    } while (0)

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
// The two parts of each have no bit in common, so they are added rather than
// or-ed: the round's additions then take them in any order, which shortens
// the chain from E to the next E.
#define SM3_FF1(x, y, z) (((x) & (y)) + (((x) ^ (y)) & (z)))
#define SM3_GG1(x, y, z) (((x) & (y)) + (~(x) & (z)))

// Round j needs W(j + 4): from round 12 on, each round first expands that
// word. One word a round, interleaved with the rounds, keeps the expansion's
// rotates from crowding out those of the rounds' longest chain.
#define SM3_EXPANDED(j) w[(j) + 4] = expand(w, (j) + 4)
#define SM3_GIVEN(j) (void)0

#define SM3_FOUR_ROUNDS(FF, GG, EXPAND, j)                                                                             \
    EXPAND(j);                                                                                                         \
    SM3_ROUND(a, b, c, d, e, f, g, h, FF, GG, (j));                                                                    \
    EXPAND((j) + 1);                                                                                                   \
    SM3_ROUND(d, a, b, c, h, e, f, g, FF, GG, (j) + 1);                                                                \
    EXPAND((j) + 2);                                                                                                   \
    SM3_ROUND(c, d, a, b, g, h, e, f, FF, GG, (j) + 2);                                                                \
    EXPAND((j) + 3);                                                                                                   \
    SM3_ROUND(b, c, d, a, f, g, h, e, FF, GG, (j) + 3)

thread_local std::uint64_t t_compressions = 0;

SM3_INLINE void compressBlocks(std::uint32_t state[8], const unsigned char *data, std::size_t blocks)
{
    for (; blocks != 0; --blocks, data += 64) {
        std::uint32_t w[68];
        for (int j = 0; j < 16; ++j)
            w[j] = loadBigEndian(data + 4 * j);

        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

        SM3_FOUR_ROUNDS(SM3_FF0, SM3_GG0, SM3_GIVEN, 0);
        SM3_FOUR_ROUNDS(SM3_FF0, SM3_GG0, SM3_GIVEN, 4);
        SM3_FOUR_ROUNDS(SM3_FF0, SM3_GG0, SM3_GIVEN, 8);
        SM3_FOUR_ROUNDS(SM3_FF0, SM3_GG0, SM3_EXPANDED, 12);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 16);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 20);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 24);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 28);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 32);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 36);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 40);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 44);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 48);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 52);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 56);
        SM3_FOUR_ROUNDS(SM3_FF1, SM3_GG1, SM3_EXPANDED, 60);

        state[0] ^= a;
        state[1] ^= b;
        state[2] ^= c;
        state[3] ^= d;
        state[4] ^= e;
        state[5] ^= f;
        state[6] ^= g;
        state[7] ^= h;
    }
}

#undef SM3_FOUR_ROUNDS
#undef SM3_EXPANDED
#undef SM3_GIVEN
#undef SM3_ROUND
#undef SM3_FF0
#undef SM3_GG0
#undef SM3_FF1
#undef SM3_GG1

void compressPlain(std::uint32_t state[8], const unsigned char *data, std::size_t blocks)
{
    compressBlocks(state, data, blocks);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same code where the processor has BMI1 and BMI2: three-operand rotates
// (rorx) and and-not save the register copies that a round's rotates of words
// it still needs cost otherwise.
[[gnu::target("bmi,bmi2")]] void compressBmi(std::uint32_t state[8], const unsigned char *data, std::size_t blocks)
{
    compressBlocks(state, data, blocks);
}
#endif

void compress(std::uint32_t state[8], const unsigned char *data, std::size_t blocks = 1)
{
    t_compressions += blocks;
#if defined(__x86_64__) && defined(__GNUC__)
    // Answered from a table that the runtime fills before any constructor.
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
        compressBmi(state, data, blocks);
        return;
    }
#endif
    compressPlain(state, data, blocks);
}

#undef SM3_INLINE

} // namespace

std::uint64_t sm3_compressions()
{
    return t_compressions;
}

void sm3_init(sm3_context *ctx)
{
    ctx->total = 0;
    std::memcpy(ctx->state, kInitialValue, sizeof kInitialValue);
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void sm3_process(sm3_context *ctx, const unsigned char data[64])
{
    compress(ctx->state, data);
}

void sm3_update(sm3_context *ctx, const unsigned char *input, int len)
{
    if (len < 1)
        return;
    auto remaining = static_cast<std::size_t>(len);
    const std::size_t filled = ctx->total % 64;
    ctx->total += remaining;

    if (filled != 0) {
        const std::size_t room = 64 - filled;
        if (remaining < room) {
            std::memcpy(ctx->buffer + filled, input, remaining);
            return;
        }
        std::memcpy(ctx->buffer + filled, input, room);
        compress(ctx->state, ctx->buffer);
        input += room;
        remaining -= room;
    }
    // Whole blocks straight from the input, without copying.
    if (const std::size_t blocks = remaining / 64) {
        compress(ctx->state, input, blocks);
        input += blocks * 64;
        remaining -= blocks * 64;
    }
    if (remaining != 0)
        std::memcpy(ctx->buffer, input, remaining);
}

void sm3_finish(sm3_context *ctx, unsigned char output[32])
{
    const std::uint64_t bitLength = ctx->total * 8;
    std::size_t filled = ctx->total % 64;

    ctx->buffer[filled++] = 0x80;
    if (filled > 56) {
        std::memset(ctx->buffer + filled, 0, 64 - filled);
        compress(ctx->state, ctx->buffer);
        filled = 0;
    }
    std::memset(ctx->buffer + filled, 0, 56 - filled);
    storeBigEndian(ctx->buffer + 56, static_cast<std::uint32_t>(bitLength >> 32));
    storeBigEndian(ctx->buffer + 60, static_cast<std::uint32_t>(bitLength));
    compress(ctx->state, ctx->buffer);

    for (int i = 0; i < 8; ++i)
        storeBigEndian(output + 4 * i, ctx->state[i]);
}

void sm3_digest(const unsigned char *input, int length, unsigned char output[32])
{
    sm3_context ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, input, length);
    sm3_finish(&ctx, output);
}
