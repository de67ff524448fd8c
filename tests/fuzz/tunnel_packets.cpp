// The gateway's packet stream, cut into reads by the first byte; the checks
// are the corpus test's (tests/tunnel/ProtoCorpusTest.cpp).

#include "FuzzTarget.h"

#include "fuzz/ProtoFuzzHarness.h"

PORTAL_FUZZ_TARGET(tunnel_packets)
{
    FUZZ_CHECK(ProtoFuzz::runOne(data, size));
}
