#pragma once

// One fuzz target per parser of outside bytes. A target file says
//
//     PORTAL_FUZZ_TARGET(name) { ... use data, size ... }
//
// Built with libFuzzer (PORTAL_FUZZ, one program per target) the body is the
// fuzzer's entry; otherwise every target goes into one program that replays
// seed files (fuzz_replay NAME FILE_OR_FOLDER...), so that any build, the
// sanitizer build among them, runs the corpus. A body aborts (FUZZ_CHECK) when
// a parser breaks a promise; memory faults are the sanitizers' to find.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

using Body = void (*)(const std::uint8_t *data, std::size_t size);
// Adds a target to the replay program's table.
int registerTarget(const char *name, Body body);
// Once per process, before the first input: a Qt application object on no
// display and a temporary app home, removed at exit.
void setUp();
// A folder of the temporary home for a target's files.
const char *scratch();

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition);                    \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

#ifdef PORTAL_FUZZ_ENTRY
#define PORTAL_FUZZ_TARGET(name)                                                                                       \
    static void fuzzBody_##name(const std::uint8_t *data, std::size_t size);                                           \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                                                               \
    {                                                                                                                  \
        fuzz::setUp();                                                                                                 \
        return 0;                                                                                                      \
    }                                                                                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)                                  \
    {                                                                                                                  \
        fuzzBody_##name(data, size);                                                                                   \
        return 0;                                                                                                      \
    }                                                                                                                  \
    static void fuzzBody_##name(const std::uint8_t *data, std::size_t size)
#else
#define PORTAL_FUZZ_TARGET(name)                                                                                       \
    static void fuzzBody_##name(const std::uint8_t *data, std::size_t size);                                           \
    [[maybe_unused]] static const int fuzzRegistered_##name = fuzz::registerTarget(#name, &fuzzBody_##name);           \
    static void fuzzBody_##name(const std::uint8_t *data, std::size_t size)
#endif
