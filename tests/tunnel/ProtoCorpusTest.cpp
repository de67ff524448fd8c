// Replays the parser's fuzz corpus (the seeds in the tree) through the same
// checks as the fuzz target, so that CI needs no fuzzing toolchain.

#include "fuzz/ProtoFuzzHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

TEST(ProtoCorpusTest, EverySeedPassesTheFuzzChecks)
{
    const std::filesystem::path corpus(TUNNEL_CORPUS_DIR);
    ASSERT_TRUE(std::filesystem::is_directory(corpus));
    int seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
        EXPECT_TRUE(ProtoFuzz::runOne(data, bytes.size()));
        // Every cut, not only the one the seed names.
        for (int piece = 0; piece < 16 && !bytes.empty(); ++piece) {
            bytes[0] = static_cast<char>(piece);
            EXPECT_TRUE(ProtoFuzz::runOne(data, bytes.size())) << "piece " << piece;
        }
        ++seeds;
    }
    EXPECT_GE(seeds, 10);
}
