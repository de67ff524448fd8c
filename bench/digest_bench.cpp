// Digest throughput: our SM3 against OpenSSL's, and the file MD5 (4 KiB
// chunks through the file system) against OpenSSL's one-shot MD5 in memory.

#include "FileMD5Hash.h"
#include "sm3.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <vector>

namespace {

std::vector<unsigned char> randomBytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    std::mt19937 random(static_cast<unsigned>(size));
    for (unsigned char &b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

void opensslDigest(benchmark::State &state, const EVP_MD *md)
{
    const auto input = randomBytes(static_cast<std::size_t>(state.range(0)));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(input.data(), input.size(), out, &length, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SM3_Ours(benchmark::State &state)
{
    const auto input = randomBytes(static_cast<std::size_t>(state.range(0)));
    unsigned char out[32];
    for (auto _ : state) {
        sm3_digest(input.data(), static_cast<int>(input.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SM3_OpenSSL(benchmark::State &state)
{
    EVP_MD *md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    opensslDigest(state, md);
    EVP_MD_free(md);
}

void BM_MD5_File(benchmark::State &state)
{
    const auto input = randomBytes(static_cast<std::size_t>(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/input");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char *>(input.data()), static_cast<qint64>(input.size())) !=
            static_cast<qint64>(input.size())) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    file.close();
    for (auto _ : state)
        benchmark::DoNotOptimize(FileMD5Hash::computeMD5HashOfFileInPath(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5_OpenSSL(benchmark::State &state)
{
    EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    opensslDigest(state, md);
    EVP_MD_free(md);
}

} // namespace

BENCHMARK(BM_SM3_Ours)->Arg(64)->Arg(4 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_SM3_OpenSSL)->Arg(64)->Arg(4 << 10)->Arg(16 << 10)->Arg(1 << 20);
BENCHMARK(BM_MD5_File)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_MD5_OpenSSL)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

BENCHMARK_MAIN();
