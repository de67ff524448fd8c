/*
 * Checks the SM3 hash in sm3.h against OpenSSL's EVP_sm3 and against fixed digests of two standard
 * example inputs. The helper ours hashes in one sm3_digest call. The helper oursInPieces drives
 * sm3_init, sm3_update and sm3_finish, feeding pieces of changing sizes and adding an empty update
 * after each piece. The helper openssl gives the reference digest. The tests compare ours with it
 * over random inputs of many lengths, and over every split into two or three updates near the
 * 64-byte block borders.
 */
#include "sm3.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Hashes the whole input in one call into a 32-byte buffer, since an SM3 digest is always 32
// bytes.
QByteArray ours(const QByteArray &input)
{
    unsigned char out[32];
    sm3_digest(reinterpret_cast<const unsigned char *>(input.constData()), static_cast<int>(input.size()), out);
    return QByteArray(reinterpret_cast<const char *>(out), 32);
}

// Fed in pieces of 1, 2, 3, ... 70 bytes, round and round.
QByteArray oursInPieces(const QByteArray &input)
{
    sm3_context ctx;
    sm3_init(&ctx);
    const auto *p = reinterpret_cast<const unsigned char *>(input.constData());
    qsizetype at = 0;
    // The expression piece % 70 + 1 steps 1, 2, ... 70 and then wraps from 70 back to 1. One full
    // round covers 1+...+70 = 2485 bytes, so long inputs cross the 64-byte borders at many
    // different offsets inside a piece.
    for (int piece = 1; at < input.size(); piece = piece % 70 + 1) {
        // The last piece is clipped to what is left. For example, with 10 bytes left and piece 15,
        // n is 10 and the loop ends.
        const int n = static_cast<int>(std::min<qsizetype>(piece, input.size() - at));
        sm3_update(&ctx, p + at, n);
        // This zero-length update after every piece must leave the running state and its buffered
        // bytes unchanged.
        sm3_update(&ctx, p + at, 0);
        at += n;
    }
    unsigned char out[32];
    sm3_finish(&ctx, out);
    return QByteArray(reinterpret_cast<const char *>(out), 32);
}

// Gives the reference digest. If EVP_Digest fails it returns an empty array, which the later size
// check of 32 then reports.
QByteArray openssl(const QByteArray &input)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.constData(), static_cast<size_t>(input.size()), out, &length, EVP_sm3(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
}

} // namespace

TEST(SM3, StandardExamples)
{
    EXPECT_EQ(ours("abc").toHex(), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    EXPECT_EQ(ours(QByteArray("abcd").repeated(16)).toHex(),
              "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
}

TEST(SM3, AgreesWithOpenSsl)
{
    // The fixed seed makes the same bytes come back on every run, so a failing length can be
    // repeated.
    std::mt19937 random(32905);
    std::vector<int> lengths;
    for (int n = 0; n <= 300; ++n)
        lengths.push_back(n);
    // Besides every length from 0 to 300, a few large ones are added. 4096 is exactly 64 blocks,
    // and 65537 is 1024 blocks plus one byte.
    for (int n : {1000, 4096, 65537, 1 << 20})
        lengths.push_back(n);
    for (const int n : lengths) {
        QByteArray input(n, Qt::Uninitialized);
        for (char &b : input)
            b = static_cast<char>(random());
        const QByteArray expected = openssl(input);
        ASSERT_EQ(expected.size(), 32);
        ASSERT_EQ(ours(input), expected) << "length " << n;
        ASSERT_EQ(oursInPieces(input), expected) << "length " << n;
    }
}

TEST(SM3, NegativeLengthDigestsNoBytes)
{
    unsigned char out[32];
    // A negative length must hash no bytes, so the result equals OpenSSL's digest of an empty
    // array.
    sm3_digest(reinterpret_cast<const unsigned char *>("abc"), -3, out);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), 32), openssl(QByteArray()));
}

// Every length up to a little over three blocks, fed in two updates split at
// every point, and in three with the second piece ending on each block border
// reached: the buffered part, the whole blocks taken straight from the input
// and the tail all meet at each border.
TEST(SM3, SplitAtEveryPointAgreesWithOpenSsl)
{
    std::mt19937 random(10197);
    for (int n = 0; n <= 200; ++n) {
        QByteArray input(n, Qt::Uninitialized);
        for (char &b : input)
            b = static_cast<char>(random());
        const QByteArray expected = openssl(input);
        ASSERT_EQ(expected.size(), 32);
        const auto *p = reinterpret_cast<const unsigned char *>(input.constData());
        for (int first = 0; first <= n; ++first) {
            // Cuts holds first itself, which makes the middle update empty, and each 64-byte
            // border past first that lies within n. For example, n = 130 and first = 10 give the
            // cuts {10, 64, 128}.
            std::vector<int> cuts{first};
            for (int border = 64; border <= n; border += 64)
                if (border > first)
                    cuts.push_back(border);
            for (const int second : cuts) {
                sm3_context ctx;
                sm3_init(&ctx);
                sm3_update(&ctx, p, first);
                // This update is empty when second equals first, and the last update is empty when
                // second equals n.
                sm3_update(&ctx, p + first, second - first);
                sm3_update(&ctx, p + second, n - second);
                unsigned char out[32];
                sm3_finish(&ctx, out);
                ASSERT_EQ(QByteArray(reinterpret_cast<const char *>(out), 32), expected)
                    << "length " << n << ", cut at " << first << " and " << second;
            }
        }
    }
}
