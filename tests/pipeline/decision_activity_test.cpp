/*
 * Checks how an answer is redacted before it is shown, and which values a report puts into the
 * decision log with and without a verdict.
 */
#include "pipeline/decision_activity.h"

#include <gtest/gtest.h>

using namespace dovoz;

TEST(AnswerRedaction, replaces_findings_and_withholds_an_answer_whose_scan_did_not_finish)
{
    EXPECT_EQ(redact_answer("Write to priya.sharma@gmail.com"), "Write to [EMAIL_REDACTED]");
    EXPECT_EQ(redact_answer("Nothing here"), "Nothing here");
    // The byte FF never occurs in valid UTF-8, so the scan cannot finish. The whole answer is
    // withheld, even though the address stands before the bad byte.
    EXPECT_EQ(redact_answer("priya.sharma@gmail.com \xFF"), std::nullopt);
}

TEST(DecisionLogValues, stand_in_for_a_missing_verdict_and_keep_repeated_categories)
{
    SecurityPipelineReport report;
    report.pii_spans = { PiiSpan { "email", "", 0, 1 }, PiiSpan { "phone", "", 2, 3 }, PiiSpan { "email", "", 4, 5 } };
    auto failed = decision_log_values(report);
    EXPECT_EQ(failed.recommendation, "UNAVAILABLE_FAIL_CLOSED");
    EXPECT_EQ(failed.categories, std::vector<std::string> { "policy.fail_closed" });
    // One entry for each finding, in order, so two addresses give "email" twice.
    EXPECT_EQ(failed.detected_pii_categories, (std::vector<std::string> { "email", "phone", "email" }));

    DovozVerdict verdict;
    verdict.advisory.recommendation = "REDACT";
    verdict.threat.categories = { "sensitive_data.pii" };
    report.dovoz_verdict = verdict;
    auto decided = decision_log_values(report);
    EXPECT_EQ(decided.recommendation, "REDACT");
    EXPECT_EQ(decided.categories, std::vector<std::string> { "sensitive_data.pii" });
}
