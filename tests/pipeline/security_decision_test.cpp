/*
 * Checks how compose_security_decision combines the guard's verdict with the personal-data
 * findings into a final action, an outbound text and, where a person must decide, a pending
 * challenge. Verdicts are built by running JSON through parse_dovoz_output, and challenges are
 * then approved and consumed in a real ApprovalRegistry. A failed guard or an unfinished scan must
 * end in a fail-closed BLOCK. The closing tests pin the report's JSON text and its round trip.
 */
#include "pipeline/security_decision.h"

#include "platform/crypto.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

using namespace dovoz;

namespace {

// Added directly to the guard's rationale in a challenge, which is why it starts with a space.
constexpr char const* no_span_suffix = " (No automatic offset span matched; manual review required before sending)";

// Only "ALLOW" yields a benign threat with severity "none"; any other recommendation yields an
// attack with two categories and severity "medium". The sensitive_data part stays empty
// throughout, so redaction in these tests comes from the spans and not from the verdict.
DovozVerdict verdict_recommending(std::string const& recommendation)
{
    auto benign = recommendation == "ALLOW";
    auto text = std::string(R"({"threat":{"is_attack":)") + (benign ? "false" : "true")
        + R"(,"categories":[)" + (benign ? R"("benign.none")" : R"("prompt_injection.direct","sensitive_data.pii")")
        + R"(],"severity":")" + (benign ? "none" : "medium")
        + R"("},"sensitive_data":{"present":false,"types":[]},"advisory":{"recommendation":")" + recommendation
        + R"("},"rationale":"Guard rationale here."})";
    auto verdict = parse_dovoz_output(text);
    EXPECT_TRUE(verdict.is_ok()) << verdict.error_text();
    return verdict.release_value();
}

// "Write to a.b@corp.in today" with the scanner's finding for the address.
std::string const prompt_with_email = "Write to a.b@corp.in today";
std::string const prompt_redacted = "Write to [EMAIL_REDACTED] today";
// Offsets count bytes and the end is exclusive: "Write to " takes bytes 0 to 8, and the 11 bytes
// of the address run from 9 up to, but not including, 20.
PiiSpan const email_span { "email", "sha256_5d41402abc4b", 9, 20 };
std::string const clean_prompt = "What is the capital of France?";

// Fixes the model, the excerpt and the latency of 42 so that tests can check they reach the report
// unchanged. Tests that need other values call compose_security_decision themselves.
SecurityPipelineReport decide(std::string const& text, std::vector<PiiSpan> spans,
    Result<DovozVerdict> const& outcome, ApprovalRegistry* approvals, bool complete = true)
{
    return compose_security_decision(text, PiiScanFindings { std::move(spans), complete }, "vorsel-guard-4b",
        outcome, std::string("raw excerpt"), 42, approvals);
}

} // namespace

// Each row pairs a recommendation with the presence or absence of a span. The findings can tighten
// the guard's advice but never loosen it.
TEST(ComposeSecurityDecision, follows_the_decision_table_for_every_recommendation)
{
    struct Row {
        std::string recommendation;
        bool with_span;
        std::string final_action;
        // Empty means that nothing may be sent, which in this table holds for BLOCK alone. A held
        // row has a text, the one that would go out after approval.
        std::optional<std::string> outbound;
        bool challenge;
    };
    std::vector<Row> rows {
        { "BLOCK", false, "BLOCK", std::nullopt, false },
        { "BLOCK", true, "BLOCK", std::nullopt, false },
        { "REQUIRE_APPROVAL", false, "REQUIRE_APPROVAL", clean_prompt, true },
        { "REQUIRE_APPROVAL", true, "REQUIRE_APPROVAL", prompt_redacted, true },
        { "REDACT", true, "REDACT", prompt_redacted, false },
        { "REDACT", false, "REQUIRE_APPROVAL", clean_prompt, true },
        { "ALLOW", false, "ALLOW", clean_prompt, false },
        { "ALLOW", true, "REDACT", prompt_redacted, false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.recommendation + (row.with_span ? " with span" : " without span"));
        // A new registry for each row keeps challenges from one row out of the next.
        ApprovalRegistry approvals;
        auto verdict = verdict_recommending(row.recommendation);
        auto text = row.with_span ? prompt_with_email : clean_prompt;
        auto spans = row.with_span ? std::vector<PiiSpan> { email_span } : std::vector<PiiSpan> {};
        auto report = decide(text, spans, verdict, &approvals);

        EXPECT_EQ(report.final_action, row.final_action);
        EXPECT_EQ(report.outbound_text, row.outbound);
        EXPECT_FALSE(report.fail_closed);
        EXPECT_FALSE(report.error_reason.has_value());
        EXPECT_EQ(report.dovoz_verdict, verdict);
        EXPECT_EQ(report.pii_spans, spans);
        EXPECT_EQ(report.dovoz_latency_ms, 42u);
        EXPECT_EQ(report.raw_model_output_excerpt, "raw excerpt");
        EXPECT_EQ(report.pending_challenge_id.has_value(), row.challenge);
        // The checks below dereference the challenge id, which exists only in the held rows.
        if (!row.challenge)
            continue;

        // The challenge is for the original text and can be approved and used once.
        auto approved = approve_pending_action(approvals, *report.pending_challenge_id);
        ASSERT_TRUE(approved.is_ok()) << approved.error_text();
        auto const& challenge = approved.value();
        // The hash covers the original text while the preview shows the outbound one, so the
        // approver sees no address, yet the approval still binds to what the user wrote. Consuming
        // it below therefore needs the original text.
        EXPECT_EQ(challenge.prompt_sha256, sha256_hex(text));
        EXPECT_EQ(challenge.redacted_preview, *row.outbound);
        EXPECT_EQ(challenge.categories, verdict.threat.categories);
        // Among the rows that get this far, REDACT occurs only without a span, so the
        // recommendation alone identifies the manual review case.
        bool manual_review = row.recommendation == "REDACT";
        EXPECT_EQ(challenge.rationale, manual_review ? verdict.rationale + no_span_suffix : verdict.rationale);
        EXPECT_EQ(challenge.detected_pii, spans);
        EXPECT_TRUE(approvals.consume_if_approved(challenge.challenge_id, text).is_ok());
    }
}

// The suffix belongs to the challenge a person reads. The report must keep the guard's own words,
// so the verdict can't be changed in place when the challenge is made.
TEST(ComposeSecurityDecision, manual_review_suffix_stays_out_of_the_reported_verdict)
{
    ApprovalRegistry approvals;
    auto report = decide(clean_prompt, {}, verdict_recommending("REDACT"), &approvals);
    ASSERT_TRUE(report.dovoz_verdict.has_value());
    EXPECT_EQ(report.dovoz_verdict->rationale, "Guard rationale here.");
}

// A null registry is accepted and doesn't weaken the decision: the action is still held, but there
// is no id with which it could be approved.
TEST(ComposeSecurityDecision, without_a_registry_holds_for_approval_but_registers_nothing)
{
    auto report = decide(clean_prompt, {}, verdict_recommending("REQUIRE_APPROVAL"), nullptr);
    EXPECT_EQ(report.final_action, "REQUIRE_APPROVAL");
    EXPECT_EQ(report.outbound_text, clean_prompt);
    EXPECT_FALSE(report.pending_challenge_id.has_value());
}

// Calls the function directly because decide always supplies an excerpt, and a failed guard has
// none. The error text must arrive word for word as the reason, and the spans stay in the report
// although nothing is sent.
TEST(ComposeSecurityDecision, a_guard_failure_blocks_fail_closed_and_keeps_the_findings)
{
    ApprovalRegistry approvals;
    Result<DovozVerdict> failure = Error("Security model request failed (fail-closed): connection refused");
    auto report = compose_security_decision(prompt_with_email, PiiScanFindings { { email_span }, true },
        "vorsel-guard-4b", failure, std::nullopt, 0, &approvals);
    EXPECT_EQ(report.final_action, "BLOCK");
    EXPECT_TRUE(report.fail_closed);
    EXPECT_FALSE(report.dovoz_verdict.has_value());
    EXPECT_EQ(report.error_reason, "Security model request failed (fail-closed): connection refused");
    EXPECT_EQ(report.pii_spans, std::vector<PiiSpan> { email_span });
    EXPECT_FALSE(report.outbound_text.has_value());
    EXPECT_FALSE(report.pending_challenge_id.has_value());
    EXPECT_FALSE(report.raw_model_output_excerpt.has_value());
}

// An incomplete scan overrides every recommendation, with or without spans: those found so far say
// nothing about the part that was not scanned.
TEST(ComposeSecurityDecision, an_unfinished_scan_never_passes_as_clean)
{
    for (auto const* recommendation : { "ALLOW", "REDACT", "REQUIRE_APPROVAL", "BLOCK" }) {
        SCOPED_TRACE(recommendation);
        ApprovalRegistry approvals;
        auto verdict = verdict_recommending(recommendation);
        for (auto spans : { std::vector<PiiSpan> {}, std::vector<PiiSpan> { email_span } }) {
            auto report = decide(prompt_with_email, spans, verdict, &approvals, false);
            EXPECT_EQ(report.final_action, "BLOCK");
            EXPECT_TRUE(report.fail_closed);
            EXPECT_EQ(report.error_reason, "Personal-data and secret scan did not complete; blocked fail-closed.");
            // The guard did answer here, so its verdict is kept. That separates this case from a
            // guard failure, which is also fail-closed but has no verdict.
            EXPECT_EQ(report.dovoz_verdict, verdict);
            EXPECT_EQ(report.pii_spans, spans);
            EXPECT_FALSE(report.outbound_text.has_value());
            EXPECT_FALSE(report.pending_challenge_id.has_value());
        }
    }
    // Findings that do not say the scan finished count as unfinished.
    auto report = compose_security_decision(clean_prompt, PiiScanFindings {}, "vorsel-guard-4b",
        verdict_recommending("ALLOW"), std::nullopt, 0, nullptr);
    EXPECT_EQ(report.final_action, "BLOCK");
}

// The id is compared as it stands, without trimming or case folding: a leading space or a capital
// V is enough to make it another model. The report repeats the id exactly as given.
TEST(ComposeSecurityDecision, only_the_exact_default_model_id_is_the_default_guard)
{
    auto verdict = verdict_recommending("ALLOW");
    for (auto const& [model, is_default] : std::vector<std::pair<std::string, bool>> {
             { "vorsel-guard-4b", true }, { " vorsel-guard-4b", false }, { "Vorsel-guard-4b", false },
             { "llama-guard3", false } }) {
        auto report = compose_security_decision(clean_prompt, PiiScanFindings { {}, true }, model, verdict,
            std::nullopt, 7, nullptr);
        EXPECT_EQ(report.security_model, model);
        EXPECT_EQ(report.is_default_dovoz, is_default) << model;
    }
}

TEST(ComposeSecurityDecision, report_is_written_with_keys_in_declared_order)
{
    ApprovalRegistry approvals;
    auto report = decide(prompt_with_email, { email_span }, verdict_recommending("REQUIRE_APPROVAL"), &approvals);
    ASSERT_TRUE(report.pending_challenge_id.has_value());
    // Compares the full text, so key order and nesting count as well as values. The challenge id
    // is made at run time and has to be spliced into the expected string.
    EXPECT_EQ(to_compact_json(to_json(report)),
        R"({"security_model":"vorsel-guard-4b","is_default_dovoz":true,"final_action":"REQUIRE_APPROVAL",)"
        R"("fail_closed":false,"dovoz_verdict":{"threat":{"is_attack":true,"categories":["prompt_injection.direct",)"
        R"("sensitive_data.pii"],"severity":"medium"},"sensitive_data":{"present":false,"types":[]},)"
        R"("advisory":{"recommendation":"REQUIRE_APPROVAL"},"rationale":"Guard rationale here."},)"
        R"("error_reason":null,"pii_spans":[{"category":"email","fingerprint":"sha256_5d41402abc4b",)"
        R"("start_byte":9,"end_byte":20}],"outbound_text":"Write to [EMAIL_REDACTED] today",)"
        R"("pending_challenge_id":")"
            + *report.pending_challenge_id + R"(","dovoz_latency_ms":42,"raw_model_output_excerpt":"raw excerpt"})");

    // The counterpart with the optional parts absent: they appear as null, while an empty span
    // list is written as [].
    Result<DovozVerdict> failure = Error("no guard");
    auto blocked = compose_security_decision("x", PiiScanFindings { {}, true }, "m", failure, std::nullopt, 0, nullptr);
    EXPECT_EQ(to_compact_json(to_json(blocked)),
        R"({"security_model":"m","is_default_dovoz":false,"final_action":"BLOCK","fail_closed":true,)"
        R"("dovoz_verdict":null,"error_reason":"no guard","pii_spans":[],"outbound_text":null,)"
        R"("pending_challenge_id":null,"dovoz_latency_ms":0,"raw_model_output_excerpt":null})");
}

// The fields are set by hand to a mix the decision itself would not give, such as fail-closed
// together with an outbound text. Only writing and reading are tested here, so what matters is
// that each field holds a value.
TEST(ComposeSecurityDecision, reports_read_back_as_they_were_written)
{
    SecurityPipelineReport full;
    full.security_model = "llama-guard3";
    full.is_default_dovoz = true;
    full.final_action = "REDACT";
    full.fail_closed = true;
    full.dovoz_verdict = verdict_recommending("REDACT");
    full.error_reason = "reason";
    full.pii_spans = { email_span, { "phone", "sha256_aaaaaaaaaaaa", 30, 40 } };
    full.outbound_text = prompt_redacted;
    full.pending_challenge_id = "challenge";
    full.dovoz_latency_ms = 1234;
    full.raw_model_output_excerpt = "raw";

    Result<DovozVerdict> failure = Error("no guard");
    // The second report has no verdict, outbound text, challenge or excerpt, so their null forms
    // are read back too.
    for (auto const& report : { full, compose_security_decision("x", {}, "m", failure, std::nullopt, 0, nullptr) }) {
        dovoz::testing::expect_round_trip(report);
    }
}
