/*
 * Pins how a graphics report, a flag with an optional device count, turns into hardware or
 * software compositing, and the name given to each result.
 */
#include "platform/compositing.h"

#include <gtest/gtest.h>

using namespace dovoz;

TEST(Compositing, paints_in_software_only_where_the_platform_offers_no_gpu)
{
    struct Case {
        char const* what;
        GraphicsReport report;
        Compositing expected;
    };
    // An unknown count differs from zero: { true, 0 } falls back to software, while { true,
    // nullopt } still gets hardware.
    Case const cases[] = {
        { "no EGL at all", { false, std::nullopt }, Compositing::software },
        { "only Mesa's software device (llvmpipe)", { true, 0 }, Compositing::software },
        { "one GPU beside the software device", { true, 1 }, Compositing::hardware },
        { "two GPUs", { true, 2 }, Compositing::hardware },
        { "an EGL that cannot list its devices", { true, std::nullopt }, Compositing::hardware },
    };
    for (auto const& c : cases)
        EXPECT_EQ(choose_compositing(c.report), c.expected) << c.what;
    EXPECT_EQ(compositing_name(Compositing::software), "software");
    EXPECT_EQ(compositing_name(Compositing::hardware), "hardware");
}
