// A GoogleTest program whose cases pass, fail, skip, print a skip line and
// fail, and abort, for the checks of how its cases are reported by CTest: as a
// suite run as one entry (tests/gtest_entry.py) and as the build registers
// each case (tests/gtest_cases.cmake). The filter picks the mix.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

// As a case that runs a child GoogleTest program and fails does: the child's
// skip line is in the output, and the case is still a failure.
TEST(Probe, prints_a_skip_line_and_fails)
{
    std::printf("[  SKIPPED ] Child.case\n");
    ADD_FAILURE() << "this case fails after printing a skip line";
}

TEST(Probe, aborts)
{
    std::abort();
}
