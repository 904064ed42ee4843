#include "platform/bundle_resources.h"

#include <gtest/gtest.h>

#include <optional>

using namespace dovoz;
namespace fs = std::filesystem;

TEST(BundleResources, lie_under_lib_beside_the_executables_folder)
{
    struct Case {
        char const* executable;
        std::optional<fs::path> expected;
    };
    Case const cases[] {
        { "/usr/bin/vorsel-dovoz", "/usr/lib/vorsel-guard-desktop" },
        { "/opt/vorsel/bin/vorsel-dovoz", "/opt/vorsel/lib/vorsel-guard-desktop" },
        // An unpacked package finds its own copy, not the installed one.
        { "/tmp/scratch/root/usr/bin/vorsel-dovoz", "/tmp/scratch/root/usr/lib/vorsel-guard-desktop" },
        // The kernel's name for an executable that an upgrade replaced while it ran.
        { "/usr/bin/vorsel-dovoz (deleted)", "/usr/lib/vorsel-guard-desktop" },
        { "/usr/local/../bin/./vorsel-dovoz", "/usr/lib/vorsel-guard-desktop" },
        { "/vorsel-dovoz", "/lib/vorsel-guard-desktop" },
        { "", std::nullopt },
        { "bin/vorsel-dovoz", std::nullopt },
    };
    for (auto const& test : cases)
        EXPECT_EQ(bundle_resource_dir_for(test.executable), test.expected) << test.executable;
}

TEST(BundleResources, of_the_running_executable_follow_its_real_path)
{
    // This test program runs from <build>/tests.
    auto build = fs::weakly_canonical(DOVOZ_BINARY_DIR);
    EXPECT_EQ(bundle_resource_dir(), build / "lib" / "vorsel-guard-desktop");
}
