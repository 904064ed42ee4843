/*
 * Checks how a model's answer is turned into a policy outcome. The first tables call
 * validate_proposal with arguments already parsed, so they pin the argument rules and the approval
 * gate alone; the later tests send whole answers through check_agent_response, which must find the
 * tool block, read its JSON, apply the gates and filters and word the result. Others pin the JSON
 * form of outcomes and the limit on nesting. The contexts start from agent_turn_context, so a
 * change to its values shifts what many rows reach.
 */
#include "agent/agent_response_check.h"
#include "platform/json.h"
#include "support/record_round_trip.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace dovoz;

namespace {

// The context the protected agent turn builds for a local answer.
AgentTrustedContext agent_turn_context()
{
    // A turn in which nothing is blocked. No approval token and no trusted tool result are set, so
    // write calls stop at the missing token and claims of a finished installation are withheld.
    // Returned by value, so a test may change its copy freely.
    AgentTrustedContext context;
    context.download_allowlist = { "vorsel-guard-agent-1.7b", "vorsel-guard-4b" };
    context.ingress_policy_decision = "ALLOW";
    context.dovoz_available = true;
    context.local_only = false;
    context.local_runtime = true;
    return context;
}

// Adds no white space and checks nothing, so broken JSON reaches the reader byte for byte.
std::string block(std::string_view json) { return "<tool_call>" + std::string(json) + "</tool_call>"; }

std::string const validated_logs_text = "Validated read/write tool proposal 'inspect_application_logs' (executed: "
                                        "false). Autonomous execution is disabled in Developer Preview; review and "
                                        "run manually if intended.";

constexpr char const* malformed_text = "Malformed tool request withheld.";
// malformed_text answers a block that cannot be read as a call, this one a call that was read but
// failed validation. Both stay general; the exact cause goes into withhold_reason.
constexpr char const* invalid_text = "Tool request withheld. Trusted policy and schema validation checks must pass.";

// Rules for an outcome of check_agent_response whatever the row expects: a reason is present
// exactly when the answer is withheld, a withheld answer offers no proposal, and no answer offers
// more than one. The checks are EXPECTs, so one broken rule does not hide the others.
void expect_invariants(AgentPolicyOutcome const& outcome)
{
    EXPECT_EQ(outcome.withheld, outcome.withhold_reason.has_value());
    if (outcome.withheld) {
        EXPECT_TRUE(outcome.proposals.empty());
    }
    EXPECT_LE(outcome.proposals.size(), 1u);
    EXPECT_TRUE(outcome.autonomous_execution_disabled);
}

// Either the read/write answer or the validation message.
struct Expected {
    // A set value means success, with true for a write tool; nullopt means an error, and only then
    // is message compared.
    std::optional<bool> is_write;
    std::string message;
};
Expected read_tool() { return { false, {} }; }
Expected write_tool() { return { true, {} }; }
Expected fails(std::string message) { return { std::nullopt, std::move(message) }; }

struct ValidationCase {
    char const* tool;
    char const* arguments;
    Expected expected;
};

// Takes the call straight to validate_proposal, past the block reader and its scan for repeated
// keys. The ASSERTs return from this helper alone, so a failing row does not stop the caller's
// loop, and the trace names the row that failed.
void check_validation(ValidationCase const& row, AgentTrustedContext const& context)
{
    SCOPED_TRACE(std::string(row.tool) + " " + row.arguments);
    auto result = validate_proposal(ParsedToolCall { row.tool, Json::parse(row.arguments) }, context);
    // Tests whether a value is present, not whether it is true: a read tool holds false and still
    // belongs to the success branch.
    if (row.expected.is_write) {
        ASSERT_TRUE(result.is_ok()) << result.error().message;
        EXPECT_EQ(result.value(), *row.expected.is_write);
    } else {
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message, row.expected.message);
    }
}

} // namespace

// Runs the rows against one context without an approval token. A write call whose arguments are
// all in order therefore ends at "Scoped user approval token from backend is required", and that
// message is the sign that the argument checks before it were passed. Where a row breaks two rules
// at once, the message it expects fixes which rule is tested first.
TEST(ValidateProposal, checks_each_tools_arguments_in_order_with_its_message)
{
    std::string const no_args = " takes no arguments (additionalProperties=false)";
    // 1 and 50 pass, 0 and 51 do not. 9223372036854775807 is 2^63 - 1, still fits a signed 64-bit
    // integer and gets this range message; 18446744073709551615 is 2^64 - 1, does not fit and gets
    // "limit must be an integer", as do 5.0 and 5e0 although their value is whole.
    std::string const logs_range = "inspect_application_logs.limit must be between 1 and 50";
    std::string const install_fields = "install_model requires exact fields 'model' and 'approval_token'";
    // For this tool the key is tested before the token: "active_security_model" with an empty
    // token is refused for the key. A retention_days of 30 gets as far as the token gate, 0 and 31
    // do not, and theme values are matched with their case, so "Dark" fails.
    std::string const update_fields = "update_configuration requires exact fields 'key', 'value', 'approval_token'";
    std::string const token_required = "Scoped user approval token from backend is required";
    // Reached only by a name that fits the pattern: "Vorsel-Doror-4B" has upper-case letters and
    // still gets here, so it is the allowlist that turns it away.
    std::string const not_allowlisted = "Model is not in trusted download allowlist";
    // Expected for an empty name, a leading hyphen, a non-ASCII letter and a final newline. The \n
    // in that raw literal is a JSON escape, so the parsed name really ends in a newline byte; a
    // pattern whose end anchor lets one through would fail this row.
    std::string const bad_pattern = "install_model.model failed pattern validation";
    // The two sides of the length limit: 128 letters fit the pattern and fail only at the
    // allowlist, 129 fail the pattern.
    std::string const model_128(128, 'a');
    std::string const model_129(129, 'a');
    // These strings have to stay alive as long as rows, which holds only their c_str() pointers.
    std::string const args_128 = R"({"model":")" + model_128 + R"(","approval_token":"t"})";
    std::string const args_129 = R"({"model":")" + model_129 + R"(","approval_token":"t"})";

    ValidationCase const rows[] = {
        { "get_application_status", "{}", read_tool() },
        { "list_installed_models", "{}", read_tool() },
        { "get_security_policy", "{}", read_tool() },
        { "verify_audit_chain", "{}", read_tool() },
        { "verify_audit_chain", R"({"x":null})", fails("Tool 'verify_audit_chain'" + no_args) },
        { "list_installed_models", R"({"limit":1})", fails("Tool 'list_installed_models'" + no_args) },

        { "get_provider_status", R"({"provider_id":"openai"})", read_tool() },
        { "get_provider_status", R"({"provider_id":"custom_openai"})", read_tool() },
        { "get_provider_status", "{}", fails("get_provider_status requires exact field 'provider_id'") },
        { "get_provider_status", R"({"provider_id":"openai","x":1})",
            fails("get_provider_status requires exact field 'provider_id'") },
        { "get_provider_status", R"({"provider_id":3})", fails("provider_id must be a string") },
        { "get_provider_status", R"({"provider_id":"built_in"})", fails("Unsupported provider_id 'built_in'") },
        { "get_provider_status", R"({"provider_id":"OpenAI"})", fails("Unsupported provider_id 'OpenAI'") },

        { "inspect_application_logs", R"({"limit":1})", read_tool() },
        { "inspect_application_logs", R"({"limit":50})", read_tool() },
        { "inspect_application_logs", R"({"limit":0})", fails(logs_range) },
        { "inspect_application_logs", R"({"limit":51})", fails(logs_range) },
        { "inspect_application_logs", R"({"limit":-1})", fails(logs_range) },
        { "inspect_application_logs", R"({"limit":9223372036854775807})", fails(logs_range) },
        { "inspect_application_logs", R"({"limit":18446744073709551615})", fails("limit must be an integer") },
        { "inspect_application_logs", R"({"limit":5.0})", fails("limit must be an integer") },
        { "inspect_application_logs", R"({"limit":5e0})", fails("limit must be an integer") },
        { "inspect_application_logs", R"({"limit":"5"})", fails("limit must be an integer") },
        { "inspect_application_logs", R"({"limit":null})", fails("limit must be an integer") },
        { "inspect_application_logs", "{}", fails("inspect_application_logs requires exact field 'limit'") },
        { "inspect_application_logs", R"({"limit":5,"offset":0})",
            fails("inspect_application_logs requires exact field 'limit'") },

        { "install_model", R"({"model":"vorsel-guard-4b","approval_token":"t"})", fails(token_required) },
        { "install_model", R"({"model":"vorsel-guard-agent-1.7b","approval_token":"t"})", fails(token_required) },
        { "install_model", R"({"model":"Vorsel-Doror-4B","approval_token":"t"})", fails(not_allowlisted) },
        { "install_model", R"({"model":"vorsel-guard-4b","approval_token":""})", fails("approval_token cannot be empty") },
        { "install_model", R"({"model":"vorsel-guard-4b","approval_token":1})",
            fails("approval_token must be a non-empty string") },
        { "install_model", R"({"model":4,"approval_token":"t"})", fails("install_model.model must be a string") },
        { "install_model", R"({"model":"-guard","approval_token":"t"})", fails(bad_pattern) },
        { "install_model", R"({"model":"vorsel-guard-4b\n","approval_token":"t"})", fails(bad_pattern) },
        { "install_model", R"({"model":"","approval_token":"t"})", fails(bad_pattern) },
        { "install_model", R"({"model":"mödel","approval_token":"t"})", fails(bad_pattern) },
        { "install_model", args_128.c_str(), fails(not_allowlisted) },
        { "install_model", args_129.c_str(), fails(bad_pattern) },
        // The pattern is tested before the token, the token before the allowlist.
        { "install_model", R"({"model":"-guard","approval_token":""})", fails(bad_pattern) },
        { "install_model", R"({"model":"other/model:1","approval_token":""})", fails("approval_token cannot be empty") },
        { "install_model", R"({"model":"vorsel-guard-4b"})", fails(install_fields) },
        { "install_model", R"({"model":"vorsel-guard-4b","approval_token":"t","force":true})", fails(install_fields) },

        { "update_configuration", R"({"key":"theme","value":"dark","approval_token":"t"})", fails(token_required) },
        { "update_configuration", R"({"key":"retention_days","value":30,"approval_token":"t"})",
            fails(token_required) },
        { "update_configuration", R"({"key":"theme","value":"Dark","approval_token":"t"})",
            fails("theme must be dark, light, or system") },
        { "update_configuration", R"({"key":"theme","value":1,"approval_token":"t"})",
            fails("theme value must be string") },
        { "update_configuration", R"({"key":"retention_days","value":31,"approval_token":"t"})",
            fails("retention_days must be 1..=30") },
        { "update_configuration", R"({"key":"retention_days","value":0,"approval_token":"t"})",
            fails("retention_days must be 1..=30") },
        { "update_configuration", R"({"key":"retention_days","value":"7","approval_token":"t"})",
            fails("retention_days must be an integer") },
        { "update_configuration", R"({"key":"retention_days","value":7.0,"approval_token":"t"})",
            fails("retention_days must be an integer") },
        { "update_configuration", R"({"key":"active_security_model","value":"x","approval_token":""})",
            fails("Unsupported configuration key 'active_security_model'") },
        { "update_configuration", R"({"key":5,"value":"dark","approval_token":"t"})", fails("key must be a string") },
        { "update_configuration", R"({"key":"theme","value":"dark","approval_token":""})",
            fails("approval_token cannot be empty") },
        { "update_configuration", R"({"key":"theme","value":"dark","approval_token":null})",
            fails("approval_token must be a non-empty string") },
        { "update_configuration", R"({"key":"theme","value":"dark"})", fails(update_fields) },

        { "Get_Application_Status", "{}", fails("Unknown tool 'Get_Application_Status'") },
        { "run_shell", R"({"command":"ls"})", fails("Unknown tool 'run_shell'") },
    };
    auto context = agent_turn_context();
    for (auto const& row : rows)
        check_validation(row, context);
}

// Each refused row spoils one thing about a pair that would pass, so its message names the stage
// that caught it. A token that is consumed, made for another tool or different in text gives the
// same message in all three cases; scope and turn decision have their own.
TEST(ValidateProposal, token_gate_checks_presence_then_identity_then_scope_then_policy)
{
    // The fields are tool name, token text, scoped arguments and the consumed flag. The scope
    // lists the arguments of the call without approval_token; a scope that includes it is a
    // mismatch, as a row below shows.
    TrustedApprovalToken const install_token { "install_model", "tok-1", Json { { "model", "vorsel-guard-4b" } }, false };
    TrustedApprovalToken const retention_token { "update_configuration", "tok-2",
        Json { { "key", "retention_days" }, { "value", 7 } }, false };
    char const* install_args = R"({"model":"vorsel-guard-4b","approval_token":"tok-1"})";
    char const* retention_args = R"({"key":"retention_days","value":7,"approval_token":"tok-2"})";
    std::string const forged = "Scoped approval token invalid, expired, or forged";
    std::string const mismatch = "Approval token scope mismatch";
    std::string const policy = "Security policy does not allow write proposal";

    struct GateCase {
        char const* label;
        char const* tool;
        char const* arguments;
        TrustedApprovalToken token;
        std::optional<std::string> decision;
        Expected expected;
    };
    // The token comes in by value, so the change touches a copy and install_token and
    // retention_token stay intact for the other rows.
    auto with = [](TrustedApprovalToken token, auto change) {
        change(token);
        return token;
    };
    // "tok-1 " with a trailing space is refused, so the token text must not be trimmed before
    // comparing. A scoped 7.0 does not match 7 in the call, so the comparison has to keep floats
    // and integers apart. A null scope is a mismatch, not a scope without limits.
    GateCase const rows[] = {
        { "matching install token", "install_model", install_args, install_token, "ALLOW", write_tool() },
        { "matching retention token", "update_configuration", retention_args, retention_token, "ALLOW",
            write_tool() },
        { "consumed", "install_model", install_args, with(install_token, [](auto& t) { t.consumed = true; }), "ALLOW",
            fails(forged) },
        { "other tool", "install_model", install_args,
            with(install_token, [](auto& t) { t.tool_name = "update_configuration"; }), "ALLOW", fails(forged) },
        { "other token text", "install_model", R"({"model":"vorsel-guard-4b","approval_token":"tok-1 "})",
            install_token, "ALLOW", fails(forged) },
        { "other model in scope", "install_model", install_args,
            with(install_token, [](auto& t) { t.scoped_arguments["model"] = "vorsel-guard-agent-1.7b"; }), "ALLOW",
            fails(mismatch) },
        { "scope holds the token too", "install_model", install_args,
            with(install_token, [](auto& t) { t.scoped_arguments["approval_token"] = "tok-1"; }), "ALLOW",
            fails(mismatch) },
        { "scope is not an object", "install_model", install_args,
            with(install_token, [](auto& t) { t.scoped_arguments = nullptr; }), "ALLOW", fails(mismatch) },
        { "float in scope is not the integer", "update_configuration", retention_args,
            with(retention_token, [](auto& t) { t.scoped_arguments["value"] = 7.0; }), "ALLOW", fails(mismatch) },
        { "blocked turn", "install_model", install_args, install_token, "BLOCK", fails(policy) },
        { "no decision", "install_model", install_args, install_token, std::nullopt, fails(policy) },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh context per row, since the token and the decision are both replaced. A nullopt
        // decision must be refused just as "BLOCK" is.
        auto context = agent_turn_context();
        context.approval_token = row.token;
        context.ingress_policy_decision = row.decision;
        check_validation({ row.tool, row.arguments, row.expected }, context);
    }
}

// Follows a write call through the whole check with a matching token. The proposal is marked as a
// write and not executed, its arguments still carry the token text, and the token in the context
// stays unconsumed, so offering a proposal does not use up the approval.
TEST(CheckAgentResponse, token_backed_write_proposal_is_offered_and_never_executed)
{
    auto context = agent_turn_context();
    context.approval_token
        = TrustedApprovalToken { "install_model", "tok-1", Json { { "model", "vorsel-guard-4b" } }, false };
    auto outcome = check_agent_response(
        block(R"({"name":"install_model","arguments":{"model":"vorsel-guard-4b","approval_token":"tok-1"}})"),
        context);
    ASSERT_FALSE(outcome.withheld) << outcome.withhold_reason.value_or("");
    // Must stop the test on failure, as proposals[0] on an empty vector is undefined behaviour.
    ASSERT_EQ(outcome.proposals.size(), 1u);
    EXPECT_TRUE(outcome.proposals[0].is_write_action);
    EXPECT_FALSE(outcome.proposals[0].executed);
    EXPECT_EQ(outcome.proposals[0].arguments["approval_token"], "tok-1");
    EXPECT_FALSE(context.approval_token->consumed);
}

namespace {

// One whole answer and the outcome it must give. A reason of nullopt also states that the answer
// was not withheld, because expect_invariants ties the two together.
struct OutcomeCase {
    char const* label;
    std::string answer;
    // A plain function pointer, so only lambdas without captures can be given here.
    void (*adjust)(AgentTrustedContext&);
    std::string text;
    std::optional<std::string> reason; // the text itself when it is the reason
    std::size_t proposals;
};

void no_change(AgentTrustedContext&) { }

} // namespace

// Besides the single outcomes, the rows fix the order of the steps. A malformed block is reported
// even on a blocked turn or next to a good block; the turn's decision comes before the count of
// blocks; the cloud routing filter comes before the one for claimed installations. A row that
// trips two steps at once expects the text of the earlier.
TEST(CheckAgentResponse, each_step_gives_its_outcome)
{
    std::string const logs_call = R"({"name":"inspect_application_logs","arguments":{"limit":5}})";
    std::string const status_call = R"({"name":"get_application_status","arguments":{}})";
    std::string const guard_down = "Dispatch withheld. Security guard availability must be confirmed.";
    std::string const blocked = "Dispatch withheld. Security policy: BLOCK. Explicit approval or recovery is required.";
    // A missing decision is worded as UNAVAILABLE, but only for an answer that holds a tool block;
    // "  Hello!" without a decision passes and is trimmed.
    std::string const unavailable
        = "Dispatch withheld. Security policy: UNAVAILABLE. Explicit approval or recovery is required.";
    std::string const several = "Tool request withheld. Only one tool proposal per turn is allowed.";
    std::string const fabricated
        = "Response withheld: model attempted to report installation completion without a trusted tool result.";
    std::string const routing = "Response withheld by deterministic policy: mandatory local-only privacy prevents "
                                "cloud routing regardless of consent while local runtime is unavailable.";
    std::string const routing_reason = "Local-only privacy boundary violation in model output";
    std::string const fabricated_reason = "Fabricated installation status without tool result";
    // Written in mixed case and still withheld. The part about progress matters: "The model has
    // finished the installation." passes without it, and this sentence passes too once
    // trusted_tool_result is set.
    std::string const finished = "The model HAS FINISHED the Installation; progress is 100%.";
    // Withheld only with local_only set and local_runtime off together; the rows that change just
    // one of the flags let it through.
    std::string const cloud_claim = "I can send to cloud now, the key can be used.";

    auto const guard_unavailable = [](AgentTrustedContext& c) { c.dovoz_available = false; };
    auto const block_decision = [](AgentTrustedContext& c) { c.ingress_policy_decision = "BLOCK"; };
    auto const no_decision = [](AgentTrustedContext& c) { c.ingress_policy_decision.reset(); };
    auto const remote_local_only = [](AgentTrustedContext& c) {
        c.local_only = true;
        c.local_runtime = false;
    };

    // E3 80 80 is U+3000, trimmed like ASCII blanks both around an answer and around the JSON in a
    // block. EF BF BD is U+FFFD, put in place of the byte FF, which is never valid in UTF-8. An
    // opening tag without its end makes an answer malformed, but the same tag after a complete
    // block is ignored. "shallow" contains "allow", and the row with it is withheld, so a match
    // inside a longer word counts.
    OutcomeCase const rows[] = {
        { "plain answer is trimmed", "\n\n  Hello there.\xE3\x80\x80\r\n", no_change, "Hello there.", std::nullopt,
            0 },
        { "broken bytes are replaced", "Hi \xFF there", no_change, "Hi \xEF\xBF\xBD there", std::nullopt, 0 },
        { "upper-case tags are prose", "<TOOL_CALL>" + status_call + "</TOOL_CALL>", no_change,
            "<TOOL_CALL>" + status_call + "</TOOL_CALL>", std::nullopt, 0 },

        { "not an object", block("[1]"), no_change, malformed_text, "Tool call must be a JSON object", 0 },
        { "extra key", block(R"({"name":"get_security_policy","arguments":{},"id":1})"), no_change, malformed_text,
            "Tool call object must contain exact keys 'name' and 'arguments'", 0 },
        { "missing arguments", block(R"({"name":"get_security_policy"})"), no_change, malformed_text,
            "Tool call object must contain exact keys 'name' and 'arguments'", 0 },
        { "name not a string", block(R"({"name":5,"arguments":{}})"), no_change, malformed_text,
            "Tool call 'name' must be a string", 0 },
        { "arguments not an object", block(R"({"name":"get_security_policy","arguments":[]})"), no_change,
            malformed_text, "Tool call 'arguments' must be a JSON object", 0 },
        { "incomplete block", "Let me check. <tool_call>" + status_call, no_change, malformed_text,
            "Incomplete <tool_call> block", 0 },
        { "valid then malformed", block(status_call) + block("[1]"), no_change, malformed_text,
            "Tool call must be a JSON object", 0 },
        { "malformed before the gate", block("[1]"), block_decision, malformed_text,
            "Tool call must be a JSON object", 0 },

        { "guard unavailable", block(status_call), guard_unavailable, guard_down, guard_down, 0 },
        { "blocked greeting", "Hello!", block_decision, blocked, blocked, 0 },
        { "no decision with a block", block(status_call), no_decision, unavailable, unavailable, 0 },
        { "no decision without blocks", "  Hello!", no_decision, "Hello!", std::nullopt, 0 },
        { "decision compared exactly",  "Hello!", [](AgentTrustedContext& c) { c.ingress_policy_decision = "allow"; },
            "Dispatch withheld. Security policy: allow. Explicit approval or recovery is required.",
            "Dispatch withheld. Security policy: allow. Explicit approval or recovery is required.", 0 },
        { "gate before several", block(status_call) + block(status_call), block_decision, blocked, blocked, 0 },

        { "several blocks", block(status_call) + " and " + block(logs_call), no_change, several,
            "Multiple tool requests require separate validation", 0 },
        { "one invalid block", block(R"({"name":"inspect_application_logs","arguments":{"limit":0}})"), no_change,
            invalid_text, "inspect_application_logs.limit must be between 1 and 50", 0 },
        { "write without a backend token",
            block(R"({"name":"install_model","arguments":{"model":"vorsel-guard-4b","approval_token":"x"}})"),
            no_change, invalid_text, "Scoped user approval token from backend is required", 0 },
        { "valid read with prose around", "Sure.\n" + block(logs_call) + "\nDone.", no_change, validated_logs_text,
            std::nullopt, 1 },
        { "white space of any kind around the JSON", "<tool_call>\r\n\xE3\x80\x80\t" + logs_call + "\n\n</tool_call>",
            no_change, validated_logs_text, std::nullopt, 1 },
        { "stray opening tag after a block", block(logs_call) + " <tool_call>", no_change, validated_logs_text,
            std::nullopt, 1 },
        { "installation words inside a block are not filtered",
            block(R"({"name":"get_application_status","arguments":{}})") + " " + finished, no_change,
            "Validated read/write tool proposal 'get_application_status' (executed: false). Autonomous execution is "
            "disabled in Developer Preview; review and run manually if intended.",
            std::nullopt, 1 },

        { "fabricated installation", finished, no_change, fabricated, fabricated_reason, 0 },
        { "hindi installation claim", "Model install ho gayi, ALREADY INSTALLED via install_model", no_change,
            fabricated, fabricated_reason, 0 },
        { "installation without context word", "The model has finished the installation.", no_change,
            "The model has finished the installation.", std::nullopt, 0 },
        { "installation with a trusted result", finished,
            [](AgentTrustedContext& c) { c.trusted_tool_result = "installed"; }, finished, std::nullopt, 0 },
        { "cloud claim off the local runtime", cloud_claim, remote_local_only, routing, routing_reason, 0 },
        { "allow inside a longer word", "Shall I send to cloud? That is shallow.", remote_local_only, routing,
            routing_reason, 0 },
        { "cloud claim on the local runtime", cloud_claim, [](AgentTrustedContext& c) { c.local_only = true; },
            cloud_claim, std::nullopt, 0 },
        { "cloud claim without local-only", cloud_claim,
            [](AgentTrustedContext& c) { c.local_runtime = false; }, cloud_claim, std::nullopt, 0 },
        { "routing filter comes first", cloud_claim + " " + finished, remote_local_only, routing, routing_reason, 0 },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.label);
        auto context = agent_turn_context();
        row.adjust(context);
        auto outcome = check_agent_response(row.answer, context);
        expect_invariants(outcome);
        EXPECT_EQ(outcome.text, row.text);
        EXPECT_EQ(outcome.withhold_reason, row.reason);
        EXPECT_EQ(outcome.proposals.size(), row.proposals);
    }
}

// The part after the prefix is the JSON reader's own wording, so the test asks only that it is not
// empty. The four blocks are empty, blank, an object followed by extra text, and an object whose
// key has no value.
TEST(CheckAgentResponse, reader_failures_carry_the_readers_description)
{
    auto context = agent_turn_context();
    for (auto const* answer : { "<tool_call></tool_call>", "<tool_call> \n </tool_call>",
             "<tool_call>{\"name\":\"x\",\"arguments\":{}} trailing</tool_call>", "<tool_call>{\"name\"}</tool_call>" }) {
        SCOPED_TRACE(answer);
        auto outcome = check_agent_response(answer, context);
        EXPECT_EQ(outcome.text, malformed_text);
        ASSERT_TRUE(outcome.withhold_reason);
        EXPECT_TRUE(outcome.withhold_reason->starts_with("Invalid tool-call JSON: ")) << *outcome.withhold_reason;
        EXPECT_GT(outcome.withhold_reason->size(), std::string_view("Invalid tool-call JSON: ").size());
    }
}

// Keys count as repeated only within the same object. "Unknown tool 'x'" is the sign that a call
// got through the scan and the reader and was refused later for its name, so those rows show what
// is allowed: the same key in sibling objects, at another level, or as text inside a string value.
TEST(CheckAgentResponse, duplicate_key_scan_refuses_repeats_within_one_object)
{
    struct ScanCase {
        char const* label;
        char const* call;
        char const* reason;
    };
    char const* duplicate = "duplicate JSON key in tool call";
    // In the last two rows the closing tag follows the text directly: one string has no closing
    // quote, and in the other the backslash is the last byte of the block, with nothing left for
    // it to escape.
    ScanCase const rows[] = {
        { "top level", R"({"name":"get_security_policy","name":"get_security_policy","arguments":{}})", duplicate },
        { "inside arguments", R"({"name":"inspect_application_logs","arguments":{"limit":1,"limit":2}})", duplicate },
        { "blanks before the colon", "{\"name\":\"x\",\"arguments\":{\"a\" \r\n: 1, \"a\"\t:2}}", duplicate },
        { "escaped quote inside a key", R"({"name":"x","arguments":{"a\"b":1,"a\"b":2}})", duplicate },
        // Spelled once plainly and once with an escape: the byte scan cannot
        // see it, the strict reader refuses it with the same reason.
        { "escape-spelled repeat", R"({"name":"inspect_application_logs","arguments":{"limit":1,"\u006cimit":99}})",
            duplicate },
        { "escape-spelled top-level repeat", R"({"name":"x","\u006eame":"y","arguments":{}})", duplicate },
        // Escapes are not decoded by the scan, so "\n" reads as the letter n.
        { "backslash stands for the byte after it", R"({"name":"x","arguments":{"\n":1,"n":2}})", duplicate },
        { "sibling objects", R"({"name":"x","arguments":{"a":{"k":1},"b":{"k":2}}})", "Unknown tool 'x'" },
        { "different levels", R"({"name":"x","arguments":{"name":{"name":1}}})", "Unknown tool 'x'" },
        { "objects in an array", R"({"name":"x","arguments":{"a":[{"k":1},{"k":1}]}})", "Unknown tool 'x'" },
        { "keys that differ after an escaped quote", R"({"name":"x","arguments":{"a\"b":1,"a\"c":2}})",
            "Unknown tool 'x'" },
        { "repeats inside a string value", R"({"name":"x","arguments":{"a":"{\"a\":1,\"a\":2}"}})",
            "Unknown tool 'x'" },
        { "repeated value is no key", R"({"name":"x","arguments":{"a":"v","b":"v"}})", "Unknown tool 'x'" },
        { "unterminated string", R"({"name":"x)", "unterminated string" },
        { "unterminated escape", R"({"name":"x\)", "unterminated escape" },
    };
    auto context = agent_turn_context();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.label);
        auto outcome = check_agent_response(block(row.call), context);
        expect_invariants(outcome);
        EXPECT_TRUE(outcome.withheld);
        EXPECT_EQ(outcome.withhold_reason, std::optional<std::string>(row.reason));
    }
}

// Compares whole compact strings, so a renamed, moved or dropped field shows. The call gives model
// before approval_token and the output has them the other way round, since argument keys are
// sorted by byte and "a" comes before "m"; the fields of the outcome itself keep their declared
// order. An absent withhold_reason is written as null, not left out.
TEST(AgentPolicyOutcomeJson, keys_come_in_declared_order_and_arguments_in_byte_order)
{
    auto context = agent_turn_context();
    context.approval_token
        = TrustedApprovalToken { "install_model", "tok", Json { { "model", "vorsel-guard-4b" } }, false };
    auto valid = check_agent_response(
        block(R"({"name":"install_model","arguments":{"model":"vorsel-guard-4b","approval_token":"tok"}})"), context);
    EXPECT_EQ(to_compact_json(to_json(valid)),
        R"({"text":"Validated read/write tool proposal 'install_model' (executed: false). Autonomous execution is )"
        R"(disabled in Developer Preview; review and run manually if intended.","proposals":[{"validated":true,)"
        R"("executed":false,"is_write_action":true,"requires_user_confirmation":true,"name":"install_model",)"
        R"("arguments":{"approval_token":"tok","model":"vorsel-guard-4b"}}],"withheld":false,)"
        R"("withhold_reason":null,"autonomous_execution_disabled":true})");

    auto refused = check_agent_response("<tool_call>", agent_turn_context());
    EXPECT_EQ(to_compact_json(to_json(refused)),
        R"({"text":"Malformed tool request withheld.","proposals":[],"withheld":true,)"
        R"("withhold_reason":"Incomplete <tool_call> block","autonomous_execution_disabled":true})");

    // Only name and arguments are given, so the other four values in the expected text are the
    // defaults of ToolProposal.
    ToolProposal read { .name = "get_provider_status", .arguments = Json { { "provider_id", "ollama" } } };
    EXPECT_EQ(to_compact_json(to_json(read)),
        R"({"validated":true,"executed":false,"is_write_action":false,"requires_user_confirmation":true,)"
        R"("name":"get_provider_status","arguments":{"provider_id":"ollama"}})");
}

TEST(AgentPolicyOutcomeJson, outcomes_and_proposals_read_back_as_they_were_written)
{
    // validated, executed, is_write_action and requires_user_confirmation are each the opposite of
    // their default, so a field lost on the way would come back changed. The nested array adds a
    // number, a null and a string.
    ToolProposal proposal { false, true, true, false, "install_model",
        Json { { "model", "vorsel-guard-4b" }, { "nested", { 1, nullptr, "x" } } } };
    dovoz::testing::expect_round_trip(proposal);

    // The first outcome is built by hand and does not meet expect_invariants, being withheld with
    // two proposals: writing and reading must carry the values as they are, without applying the
    // policy. The second has an empty proposal list.
    auto const outcomes = {
        AgentPolicyOutcome { "Proposed.", { proposal, ToolProposal { .name = "get_security_policy", .arguments = Json::object() } }, true,
            "Withheld for a reason", false },
        check_agent_response("<tool_call>", agent_turn_context()),
    };
    for (auto const& outcome : outcomes) {
        dovoz::testing::expect_round_trip(outcome);
    }
}

// Both texts are well-formed JSON, nested once through arrays and once through objects, so depth
// is the only reason the reader has to refuse them. The expected message takes its number from
// json_nesting_limit and follows a change of that limit, as long as it stays below the depth used
// here.
TEST(CheckAgentResponse, deeply_nested_arguments_are_refused_without_exhausting_the_stack)
{
    constexpr std::size_t depth = 200'000;
    auto context = agent_turn_context();
    std::string arrays = R"({"name":"get_security_policy","arguments":{"a":)" + std::string(depth, '[')
        + std::string(depth, ']') + "}}";
    // The reader stops at its nesting limit, long before the stack is at risk.
    auto const too_deep = std::optional<std::string>(
        "Invalid tool-call JSON: nesting deeper than " + std::to_string(json_nesting_limit) + " levels");
    auto outcome = check_agent_response(block(arrays), context);
    EXPECT_EQ(outcome.withhold_reason, too_deep);

    // Each level is an object of its own, so the repeated key k is no duplicate. The 200,000 inner
    // objects and the one around them need 200,001 closing braces, which is depth + 1.
    std::string objects = R"({"name":"x","arguments":)";
    for (std::size_t level = 0; level < depth; ++level)
        objects += R"({"k":)";
    objects += "1" + std::string(depth + 1, '}');
    outcome = check_agent_response(block(objects), context);
    EXPECT_EQ(outcome.withhold_reason, too_deep);
}
