#pragma once
// What some tests check against besides the code: the real llama.cpp server,
// the identity service's emulator, the public conformance suites and the
// `ss` tool. Without one such a test
// skips with the reason, unless DOVOZ_REQUIRE_PEERS=1 (scripts/test.sh sets
// it): then the missing peer is a failure, so a run that checked nothing
// never reads as a pass.
//
// The public suites are not part of the project's source: a clone has them
// only where shared/peers/ lies beside it (support/golden.h). A missing suite
// fails only under CI (CI=true or 1), where the project's own CI keeps them
// beside the checkout; elsewhere it skips, and scripts/test.sh names it.

#include <string>

namespace dovoz::testing {

// True when DOVOZ_REQUIRE_PEERS=1.
[[nodiscard]] bool peers_required();

// True under CI (CI=true or CI=1).
[[nodiscard]] bool public_suites_required();

} // namespace dovoz::testing

// For a test's first lines: skips, or fails under DOVOZ_REQUIRE_PEERS=1, with why.
#define DOVOZ_MISSING_PEER(why)                                                                                        \
    do {                                                                                                               \
        if (::dovoz::testing::peers_required())                                                                        \
            FAIL() << "DOVOZ_REQUIRE_PEERS=1 but " << (why);                                                           \
        GTEST_SKIP() << (why);                                                                                         \
    } while (0)

// The same for a public conformance suite: fails only under CI.
#define DOVOZ_MISSING_PUBLIC_SUITE(why)                                                                                \
    do {                                                                                                               \
        if (::dovoz::testing::public_suites_required())                                                                \
            FAIL() << "CI is set but " << (why);                                                                       \
        GTEST_SKIP() << (why);                                                                                         \
    } while (0)
