// Replays seed files through one fuzz target, as libFuzzer would run them:
//   fuzz_replay NAME FILE_OR_FOLDER...
// Exits non-zero when the target is unknown or no file was found; a failing
// input aborts.

#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fuzz {
std::map<std::string, Body> &targets();
}

namespace {

void runFile(fuzz::Body body, const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size, so that a read past its end is seen.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    body(copy.empty() ? nullptr : copy.data(), copy.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay NAME FILE_OR_FOLDER...\n");
        return 2;
    }
    const auto target = fuzz::targets().find(argv[1]);
    if (target == fuzz::targets().end()) {
        std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
        return 2;
    }
    fuzz::setUp();
    int files = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> seeds;
            for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    seeds.push_back(entry.path());
            std::sort(seeds.begin(), seeds.end());
            for (const auto &seed : seeds) {
                runFile(target->second, seed);
                ++files;
            }
        } else if (std::filesystem::is_regular_file(path)) {
            runFile(target->second, path);
            ++files;
        }
    }
    if (files == 0) {
        std::fprintf(stderr, "fuzz_replay: no input found\n");
        return 1;
    }
    std::fprintf(stderr, "fuzz_replay %s: %d inputs passed\n", argv[1], files);
    return 0;
}
