// What CTest knows of every test of this build: each carries the build
// folder in DOVOZ_TEST_TREE, so the leftover check can find what it left
// running, and each comes before leftover-processes, which is the cleanup of
// every fixture they require. The build checks carry the label that the
// stress runs leave out.

#include "platform/json.h"
#include "support/ctest_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace dovoz;
using namespace dovoz::testing;

namespace {

std::string const leftover_check = "leftover-processes";

// CTest's own listing of this build's tests, with their properties by name.
struct Registered {
    std::string name;
    std::map<std::string, Json> properties;

    [[nodiscard]] std::vector<std::string> list(std::string const& property) const
    {
        auto found = properties.find(property);
        if (found == properties.end())
            return {};
        if (found->second.is_string())
            return { found->second.get<std::string>() };
        return found->second.get<std::vector<std::string>>();
    }

    [[nodiscard]] bool holds(std::string const& property, std::string const& value) const
    {
        auto values = list(property);
        return std::find(values.begin(), values.end(), value) != values.end();
    }
};

std::vector<Registered> registered_tests()
{
    auto listing = ctest_listing(DOVOZ_CTEST_COMMAND, DOVOZ_BINARY_DIR);
    EXPECT_TRUE(listing.is_ok()) << listing.error_text();
    if (listing.is_error())
        return {};
    std::vector<Registered> tests;
    for (auto const& test : listing.value()) {
        Registered entry { test.at("name").get<std::string>(), {} };
        for (auto const& property : test.value("properties", Json::array()))
            entry.properties[property.at("name").get<std::string>()] = property.at("value");
        tests.push_back(std::move(entry));
    }
    return tests;
}

} // namespace

TEST(TestRegistration, every_test_carries_the_build_folder_and_runs_before_the_leftover_check)
{
    auto tests = registered_tests();
    ASSERT_GT(tests.size(), 1u);
    auto check = std::find_if(tests.begin(), tests.end(), [](auto const& test) { return test.name == leftover_check; });
    ASSERT_NE(check, tests.end());
    auto const cleaned = check->list("FIXTURES_CLEANUP");

    std::vector<std::string> unmarked, unordered, unlabelled;
    for (auto const& test : tests) {
        if (test.name == leftover_check)
            continue;
        if (!test.holds("ENVIRONMENT", "DOVOZ_TEST_TREE=" DOVOZ_BINARY_DIR))
            unmarked.push_back(test.name);
        auto required = test.list("FIXTURES_REQUIRED");
        bool before_check = !required.empty() && std::all_of(required.begin(), required.end(), [&](auto const& fixture) {
            return std::find(cleaned.begin(), cleaned.end(), fixture) != cleaned.end();
        });
        if (!before_check)
            unordered.push_back(test.name);
        if (test.name.starts_with("build/") != test.holds("LABELS", "build"))
            unlabelled.push_back(test.name);
    }
    EXPECT_EQ(unmarked, std::vector<std::string> {});
    EXPECT_EQ(unordered, std::vector<std::string> {});
    EXPECT_EQ(unlabelled, std::vector<std::string> {});
}
