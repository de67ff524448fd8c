// libFuzzer target for the packet parser (built by scripts/fuzz-tunnel.sh).

#include "ProtoFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (!ProtoFuzz::runOne(data, size))
        __builtin_trap();
    return 0;
}
