#pragma once
// What some tests check against besides the code: the real llama.cpp server,
// the identity service's emulator, the public conformance suites and the
// `ss` tool. Without one such a test
// skips with the reason, unless DOVOZ_REQUIRE_PEERS=1 (scripts/test.sh sets
// it): then the missing peer is a failure, so a run that checked nothing
// never reads as a pass.

#include <string>

namespace dovoz::testing {

// True when DOVOZ_REQUIRE_PEERS=1.
[[nodiscard]] bool peers_required();

} // namespace dovoz::testing

// For a test's first lines: skips, or fails under DOVOZ_REQUIRE_PEERS=1, with why.
#define DOVOZ_MISSING_PEER(why)                                                                                        \
    do {                                                                                                               \
        if (::dovoz::testing::peers_required())                                                                        \
            FAIL() << "DOVOZ_REQUIRE_PEERS=1 but " << (why);                                                           \
        GTEST_SKIP() << (why);                                                                                         \
    } while (0)
