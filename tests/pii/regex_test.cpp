#include "pii/regex.h"

#include <gtest/gtest.h>

using namespace dovoz::pii;

TEST(PiiRegex, a_refused_pattern_is_an_error_naming_the_place)
{
    auto pattern = Pattern::compile("(unclosed");
    ASSERT_TRUE(pattern.is_error());
    EXPECT_NE(pattern.error_text().find("at offset 9"), std::string::npos) << pattern.error_text();
}

TEST(PiiRegex, uses_unicode_classes_and_dollar_only_at_the_very_end)
{
    auto matcher = Matcher::create().release_value();
    auto digit = Pattern::compile(R"(\d+)").release_value();
    auto found = matcher.find(digit, "x \u0664\u0661 y", 0).release_value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, 2u);
    EXPECT_EQ(found->end, 6u);

    auto at_end = Pattern::compile("a$").release_value();
    EXPECT_FALSE(matcher.find(at_end, "a\n", 0).release_value());
    EXPECT_TRUE(matcher.find(at_end, "a", 0).release_value());
}

TEST(PiiRegex, a_match_that_runs_into_the_limit_is_an_error)
{
    MatchLimits limits;
    limits.match_limit = 1000;
    auto matcher = Matcher::create(limits).release_value();
    // Alternatives that overlap under a repeat, then fail: runaway backtracking.
    auto runaway = Pattern::compile("^(a|aa)+$").release_value();
    auto found = matcher.find(runaway, std::string(40, 'a') + "!", 0);
    ASSERT_TRUE(found.is_error());
    EXPECT_EQ(found.error_text(), "match limit exceeded");
}
