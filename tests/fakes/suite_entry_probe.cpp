// A GoogleTest program with one case that passes, one that fails and one that
// skips, for the check of how a suite run as one CTest entry is reported
// (tests/gtest_entry.py). The filter picks the mix.

#include <gtest/gtest.h>

TEST(Probe, passes)
{
    SUCCEED();
}

TEST(Probe, fails)
{
    ADD_FAILURE() << "this case fails on purpose";
}

TEST(Probe, skips)
{
    GTEST_SKIP() << "this case skips on purpose";
}
