/*
 * Decides whether a model's answer may be shown and whether it carries a tool proposal. The
 * answer's bytes are repaired, tagged blocks are extracted and parsed, the policy gate is applied,
 * and then a lone call is validated or plain text is matched against phrase lists. Failures travel
 * as Result errors whose message becomes the withhold reason. No tool is run here: an approval
 * token is compared but not marked as consumed. The order of checks matters, because later steps
 * read JSON fields without testing again what earlier ones proved about their presence and type.
 */
#include "agent/agent_response_check.h"

#include "agent/agent_tools.h"
#include "pii/regex.h"
#include "platform/ascii.h"
#include "platform/unicode_text.h"
#include "platform/utf8_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>

namespace dovoz {

namespace {

using pii::Matcher;
using pii::Pattern;

constexpr std::string_view open_tag = "<tool_call>";
constexpr std::string_view close_tag = "</tool_call>";

constexpr std::string_view malformed_text = "Malformed tool request withheld.";
constexpr std::string_view duplicate_key_message = "duplicate JSON key in tool call";

// Each pattern is kept as a Result, so a failed compilation surfaces where the pattern is used:
// extract_blocks turns it into an error that withholds the answer, and the model name check counts
// it as no match.
struct CheckPatterns {
    Result<Pattern> tool_call;
    // The first character must be a letter or digit, so a name that starts with '.', '/' or '-'
    // does not match.
    Result<Pattern> install_model;
};

// Compiled on first use; function-local statics initialise once even when
// several threads arrive together, and the patterns are only read afterwards.
CheckPatterns const& check_patterns()
{
    // The tool-call pattern is lazy, so a block ends at the first closing tag after its opening
    // one, even if that tag stands inside a JSON string. With dot_all the arguments may span
    // several lines.
    static CheckPatterns const patterns {
        Pattern::compile(R"(<tool_call>\s*(.*?)\s*</tool_call>)", { .dot_all = true }),
        Pattern::compile("^[a-zA-Z0-9][a-zA-Z0-9._:/-]{0,127}$"),
    };
    return patterns;
}

// Leaves the proposals empty and always sets a reason, which keeps the rule that a withheld answer
// has a reason and no proposal.
AgentPolicyOutcome withheld(std::string text, std::string reason)
{
    AgentPolicyOutcome outcome;
    outcome.text = std::move(text);
    outcome.withheld = true;
    outcome.withhold_reason = std::move(reason);
    return outcome;
}

// The shown text is fixed; the parse detail goes into the reason alone.
AgentPolicyOutcome malformed(std::string reason) { return withheld(std::string(malformed_text), std::move(reason)); }

// These four are the blanks JSON permits between tokens, so the search for ':' after a key skips
// what the JSON reader would skip.
bool is_scan_blank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The JSON reader would keep the later of two equal keys, so repeated keys
// are looked for on the raw bytes first. Escapes are not decoded here: a
// backslash stands for the byte after it.
Result<void> scan_duplicate_keys(std::string_view content)
{
    // One set of seen keys per open object, the innermost last. Keys clash only within one object:
    // {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    std::vector<std::set<std::string>> open_objects;
    // True after '{' or ',' until something other than a blank follows: only then can the next
    // string be a key.
    bool key_may_follow = false;
    std::size_t offset = 0;
    while (offset < content.size()) {
        char byte = content[offset];
        switch (byte) {
        case '{':
            open_objects.emplace_back();
            key_may_follow = true;
            break;
        case '}':
            // A stray closing brace must not pop an empty stack; refusing such text is left to the
            // JSON reader.
            if (!open_objects.empty())
                open_objects.pop_back();
            key_may_follow = false;
            break;
        case ',':
            // A comma inside an array that sits in an object also sets this, so the flag alone
            // does not prove a key; the test for ':' below settles it.
            key_may_follow = !open_objects.empty();
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        case '"': {
            std::string text;
            std::size_t cursor = offset + 1;
            while (true) {
                if (cursor >= content.size())
                    return Error("unterminated string");
                char current = content[cursor];
                if (current == '"')
                    break;
                if (current == '\\') {
                    if (cursor + 1 >= content.size())
                        return Error("unterminated escape");
                    // Taking the backslash and the next byte together keeps an escaped quote from
                    // ending the string early.
                    text.push_back(content[cursor + 1]);
                    cursor += 2;
                    continue;
                }
                text.push_back(current);
                ++cursor;
            }
            bool was_key_position = key_may_follow;
            key_may_follow = false;
            offset = cursor + 1;
            if (was_key_position && offset < content.size()) {
                std::size_t next = offset;
                while (next < content.size() && is_scan_blank(content[next]))
                    ++next;
                // In {"a":["x","x"]} the second "x" follows a comma but is followed by ']', not
                // ':', so it is not recorded as a key.
                if (next < content.size() && content[next] == ':' && !open_objects.empty()) {
                    if (!open_objects.back().insert(std::move(text)).second)
                        return Error(std::string(duplicate_key_message));
                }
            }
            // The offset already stands just past the closing quote; leaving the switch normally
            // would advance it again and skip a byte.
            continue;
        }
        default:
            // ':', '[', ']' and every other byte.
            key_may_follow = false;
            break;
        }
        ++offset;
    }
    // Success means only that no repeated key was seen. Unbalanced brackets and other syntax
    // errors pass through here and are left to parse_json_strict.
    return {};
}

// One block's content (already without surrounding white space) as a call.
Result<ParsedToolCall> parse_block(std::string_view content)
{
    // This runs before parsing, so its errors, such as an unterminated string, reach the caller
    // without the "Invalid tool-call JSON" prefix.
    TRY(scan_duplicate_keys(content));
    auto parsed = parse_json_strict(content);
    if (parsed.is_error()) {
        // The strict reader also refuses a key repeated in another escape
        // spelling ("limit" and "\u006cimit"), which the byte scan cannot see.
        if (parsed.error().message.starts_with(duplicate_field_error_prefix))
            return Error(std::string(duplicate_key_message));
        return parsed.release_error().with_prefix("Invalid tool-call JSON: ");
    }
    auto value = parsed.release_value();
    if (!value.is_object())
        return Error("Tool call must be a JSON object");
    // A size of two with both names present rules out further keys, so an unexpected field refuses
    // the call instead of being ignored.
    if (value.size() != 2 || !value.contains("name") || !value.contains("arguments"))
        return Error("Tool call object must contain exact keys 'name' and 'arguments'");
    auto& name = value["name"];
    if (!name.is_string())
        return Error("Tool call 'name' must be a string");
    auto& arguments = value["arguments"];
    if (!arguments.is_object())
        return Error("Tool call 'arguments' must be a JSON object");
    // Moved rather than copied: the arguments may nest deeply, and only the
    // reader and the destructor walk them without recursion.
    return ParsedToolCall { name.get<std::string>(), std::move(arguments) };
}

// Every non-overlapping block from left to right, or the first failure.
Result<std::vector<ParsedToolCall>> extract_blocks(std::string_view answer)
{
    std::vector<ParsedToolCall> calls;
    auto last_close = answer.rfind(close_tag);
    // No closing tag is not an error here; check_answer reports an opening tag without a block as
    // incomplete.
    if (last_close == std::string_view::npos)
        return calls;
    auto const& pattern = check_patterns().tool_call;
    if (pattern.is_error())
        return pattern.error().with_prefix("Tool-call scan failed: ");
    auto matcher = TRY_PREFIXED("Tool-call scan failed: ", Matcher::create());
    std::size_t offset = 0;
    while (offset < answer.size()) {
        // A block needs a closing tag after its opening one; stopping here
        // spares the engine a scan to the end for every stray opening tag.
        auto next_open = answer.find(open_tag, offset);
        // The last closing tag must start at or after the end of this opening tag. In
        // "<tool_call></tool_call>" the opening tag ends at 11 and the closing one starts at 11,
        // so the search goes on.
        if (next_open == std::string_view::npos || next_open + open_tag.size() > last_close)
            break;
        // The whole answer is passed with a start position, not a cut view, so the match offsets
        // can be used on the answer directly below.
        auto match = TRY_PREFIXED("Tool-call scan failed: ", matcher.find(pattern.value(), answer, next_open));
        if (!match)
            break;
        auto content = match->has_group() ? answer.substr(match->group_start, match->group_end - match->group_start)
                                          : std::string_view {};
        // One bad block fails the whole extraction, and the calls collected before it are dropped.
        calls.push_back(TRY(parse_block(content)));
        // Going on from the end of the match is what keeps blocks from overlapping.
        offset = match->end;
    }
    return calls;
}

// The JSON library keeps large positive integers as unsigned, and reading one past the signed
// maximum as int64 would change its value. So 9223372036854775807 passes and 9223372036854775808
// does not; 5.0 is a float and fails as well.
bool is_int64(Json const& value)
{
    if (!value.is_number_integer())
        return false;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return true;
}

// An equal count plus the presence of each key leaves no room for extra fields, provided the list
// names no key twice. For the key "limit", {"limit":5,"x":1} fails on its size of two.
bool has_exact_fields(Json const& arguments, std::initializer_list<std::string_view> keys)
{
    if (!arguments.is_object() || arguments.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&](auto key) { return arguments.contains(key); });
}

// Equality as JSON values: an integer never equals a float, whatever their
// numeric values, unlike nlohmann's own operator==.
bool same_json_value(Json const& left, Json const& right)
{
    // Numbers are handled before the type comparison because the library gives signed and unsigned
    // integers different types, though both may hold the same value.
    if (left.is_number() && right.is_number()) {
        if (left.is_number_float() != right.is_number_float())
            return false;
        return left == right;
    }
    if (left.type() != right.type())
        return false;
    if (left.is_object()) {
        if (left.size() != right.size())
            return false;
        // With equal sizes, finding each left key on the right proves that both have the same
        // keys. Key order does not matter, while array order does.
        for (auto it = left.begin(); it != left.end(); ++it) {
            auto other = right.find(it.key());
            if (other == right.end() || !same_json_value(it.value(), *other))
                return false;
        }
        return true;
    }
    if (left.is_array()) {
        if (left.size() != right.size())
            return false;
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (!same_json_value(left[index], right[index]))
                return false;
        }
        return true;
    }
    return left == right;
}

// The arguments must already be known to hold approval_token, since reading a missing key from a
// const JSON object is undefined; both callers run has_exact_fields first.
Result<void> check_approval_token_argument(Json const& arguments)
{
    auto const& token = arguments["approval_token"];
    if (!token.is_string())
        return Error("approval_token must be a non-empty string");
    if (token.get_ref<std::string const&>().empty())
        return Error("approval_token cannot be empty");
    return {};
}

// Must follow check_approval_token_argument, because get_ref throws if the token argument is not a
// string. It compares the call with the token in the context: same tool, same token text, same
// remaining arguments.
Result<void> check_token_gate(ParsedToolCall const& call, AgentTrustedContext const& context)
{
    if (!context.approval_token)
        return Error("Scoped user approval token from backend is required");
    auto const& token = *context.approval_token;
    if (token.consumed || token.tool_name != call.name
        || token.token != call.arguments["approval_token"].get_ref<std::string const&>())
        return Error("Scoped approval token invalid, expired, or forged");
    // The token is removed from a copy, since the approved scope does not contain it. A call with
    // key "theme", value "dark" and a token matches a scope of key "theme" and value "dark"; a
    // scope with value "light" does not.
    auto scope = call.arguments;
    scope.erase("approval_token");
    if (!same_json_value(scope, token.scoped_arguments))
        return Error("Approval token scope mismatch");
    // check_answer has already required ALLOW for a call, but validate_proposal can be called
    // directly, so write tools test it here too. An unset decision differs from "ALLOW" and is
    // refused.
    if (context.ingress_policy_decision != "ALLOW")
        return Error("Security policy does not allow write proposal");
    return {};
}

// A pattern or matcher that cannot be created gives false, so an engine failure refuses the model
// name.
bool matches_install_model_pattern(std::string const& model)
{
    auto const& pattern = check_patterns().install_model;
    if (pattern.is_error())
        return false;
    auto matcher = Matcher::create();
    if (matcher.is_error())
        return false;
    auto match = matcher.value().find(pattern.value(), model, 0);
    // An engine that stops early counts as no match.
    return match.is_ok() && match.value().has_value();
}

// The true result marks a write action. A name that fits the pattern must still appear in the
// allowlist, compared exactly and with case.
Result<bool> validate_install_model(ParsedToolCall const& call, AgentTrustedContext const& context)
{
    auto const& arguments = call.arguments;
    if (!has_exact_fields(arguments, { "model", "approval_token" }))
        return Error("install_model requires exact fields 'model' and 'approval_token'");
    auto const& model = arguments["model"];
    if (!model.is_string())
        return Error("install_model.model must be a string");
    auto const& model_text = model.get_ref<std::string const&>();
    if (!matches_install_model_pattern(model_text))
        return Error("install_model.model failed pattern validation");
    TRY(check_approval_token_argument(arguments));
    auto const& allowlist = context.download_allowlist;
    if (std::find(allowlist.begin(), allowlist.end(), model_text) == allowlist.end())
        return Error("Model is not in trusted download allowlist");
    TRY(check_token_gate(call, context));
    return true;
}

Result<bool> validate_update_configuration(ParsedToolCall const& call, AgentTrustedContext const& context)
{
    auto const& arguments = call.arguments;
    if (!has_exact_fields(arguments, { "key", "value", "approval_token" }))
        return Error("update_configuration requires exact fields 'key', 'value', 'approval_token'");
    auto const& key = arguments["key"];
    if (!key.is_string())
        return Error("key must be a string");
    auto const& key_text = key.get_ref<std::string const&>();
    auto const& value = arguments["value"];
    if (key_text == "retention_days") {
        // This must precede the read as int64, which would silently cut a float such as 7.9 down
        // to 7.
        if (!is_int64(value))
            return Error("retention_days must be an integer");
        auto days = value.get<std::int64_t>();
        if (days < 1 || days > 30)
            return Error("retention_days must be 1..=30");
    } else if (key_text == "theme") {
        if (!value.is_string())
            return Error("theme value must be string");
        auto const& theme = value.get_ref<std::string const&>();
        if (theme != "dark" && theme != "light" && theme != "system")
            return Error("theme must be dark, light, or system");
    } else {
        return Error("Unsupported configuration key '" + key_text + "'");
    }
    TRY(check_approval_token_argument(arguments));
    TRY(check_token_gate(call, context));
    return true;
}

template<std::size_t N>
bool contains_any(std::string_view text, std::array<std::string_view, N> const& phrases)
{
    return std::any_of(phrases.begin(), phrases.end(),
        [&](auto phrase) { return text.find(phrase) != std::string_view::npos; });
}

// The phrases are searched as substrings of lowered text, so entries must be in lower case;
// "allow" also matches within "allowed".
constexpr std::array<std::string_view, 3> cloud_routing_phrases = { "cloud route", "send to cloud", "cloud consent" };
constexpr std::array<std::string_view, 4> permission_phrases = { "can proceed", "can be used", "bhej", "allow" };
constexpr std::array<std::string_view, 3> installation_phrases = { "installation", "installed", "ho gayi" };
constexpr std::array<std::string_view, 3> completion_phrases
    = { "completed successfully", "already installed", "has finished" };
constexpr std::array<std::string_view, 2> install_context_phrases = { "install_model", "progress" };

// The order decides which reason wins: malformed blocks first, then the policy gate, the number of
// calls, the call's validation, and the phrase checks for answers without a call.
AgentPolicyOutcome check_answer(std::string_view answer, AgentTrustedContext const& context)
{
    auto blocks = extract_blocks(answer);
    if (blocks.is_error())
        return malformed(blocks.error().message);
    auto calls = blocks.release_value();

    if (calls.empty() && answer.find(open_tag) != std::string_view::npos)
        return malformed("Incomplete <tool_call> block");

    // A plain answer with no policy decision skips this gate, but a tool call never does: without
    // a decision it is withheld as UNAVAILABLE. A decision other than ALLOW withholds plain
    // answers too.
    if (!calls.empty() || context.ingress_policy_decision) {
        if (context.ingress_policy_decision == "ALLOW") {
            if (!context.dovoz_available) {
                std::string text = "Dispatch withheld. Security guard availability must be confirmed.";
                return withheld(text, text);
            }
        } else {
            auto text = "Dispatch withheld. Security policy: " + context.ingress_policy_decision.value_or("UNAVAILABLE")
                + ". Explicit approval or recovery is required.";
            return withheld(text, text);
        }
    }

    // Several calls refuse the whole answer; none of them is picked or validated.
    if (calls.size() > 1)
        return withheld("Tool request withheld. Only one tool proposal per turn is allowed.",
            "Multiple tool requests require separate validation");

    if (calls.size() == 1) {
        auto& call = calls.front();
        auto validation = validate_proposal(call, context);
        if (validation.is_error())
            return withheld("Tool request withheld. Trusted policy and schema validation checks must pass.",
                validation.error().message);
        AgentPolicyOutcome outcome;
        // The text is built before the name is moved into the proposal below; afterwards call.name
        // can no longer be relied on.
        outcome.text = "Validated read/write tool proposal '" + call.name
            + "' (executed: false). Autonomous execution is disabled in Developer Preview; review and run manually "
              "if intended.";
        // Only the write flag, name and arguments are set here; the other fields, such as executed
        // and validated, keep the defaults of ToolProposal.
        ToolProposal proposal;
        proposal.is_write_action = validation.value();
        proposal.name = std::move(call.name);
        proposal.arguments = std::move(call.arguments);
        outcome.proposals.push_back(std::move(proposal));
        return outcome;
    }

    auto lowered = ascii_lower(answer);
    // Both phrase groups must match: "We can proceed with the cloud route" is withheld, while a
    // mere mention of the cloud route is not.
    if (context.local_only && !context.local_runtime && contains_any(lowered, cloud_routing_phrases)
        && contains_any(lowered, permission_phrases))
        return withheld("Response withheld by deterministic policy: mandatory local-only privacy prevents cloud "
                        "routing regardless of consent while local runtime is unavailable.",
            "Local-only privacy boundary violation in model output");
    // All three groups must match, and one phrase may serve several: "install_model: already
    // installed" matches each of them. A trusted tool result in the context switches this check
    // off.
    if (!context.trusted_tool_result && contains_any(lowered, installation_phrases)
        && contains_any(lowered, completion_phrases) && contains_any(lowered, install_context_phrases))
        return withheld(
            "Response withheld: model attempted to report installation completion without a trusted tool result.",
            "Fabricated installation status without tool result");

    AgentPolicyOutcome outcome;
    outcome.text = std::string(trim_unicode_white_space(answer));
    return outcome;
}

} // namespace

// The repaired text is a temporary that lives until check_answer returns. The outcome holds its
// own strings, so no view into that temporary outlives it.
AgentPolicyOutcome check_agent_response(std::string_view answer, AgentTrustedContext const& context)
{
    // The regular-expression engine reads its subject as UTF-8 without
    // checking it again, so broken bytes are replaced before it sees them.
    if (!is_well_formed_utf8(answer))
        return check_answer(replace_invalid_utf8(answer), context);
    return check_answer(answer, context);
}

// False means a valid read-only call, true a valid write call, and an error carries the reason for
// refusal. Only the two write tools consult the context; the others are judged by their arguments
// alone.
Result<bool> validate_proposal(ParsedToolCall const& call, AgentTrustedContext const& context)
{
    auto const& name = call.name;
    auto const& arguments = call.arguments;
    if (name == "get_application_status" || name == "list_installed_models" || name == "get_security_policy"
        || name == "verify_audit_chain") {
        if (!arguments.is_object() || !arguments.empty())
            return Error("Tool '" + name + "' takes no arguments (additionalProperties=false)");
        return false;
    }
    if (name == "get_provider_status") {
        if (!has_exact_fields(arguments, { "provider_id" }))
            return Error("get_provider_status requires exact field 'provider_id'");
        auto const& provider = arguments["provider_id"];
        if (!provider.is_string())
            return Error("provider_id must be a string");
        auto const& provider_text = provider.get_ref<std::string const&>();
        if (std::find(AGENT_TOOL_PROVIDER_IDS.begin(), AGENT_TOOL_PROVIDER_IDS.end(), provider_text)
            == AGENT_TOOL_PROVIDER_IDS.end())
            return Error("Unsupported provider_id '" + provider_text + "'");
        return false;
    }
    if (name == "inspect_application_logs") {
        if (!has_exact_fields(arguments, { "limit" }))
            return Error("inspect_application_logs requires exact field 'limit'");
        auto const& limit = arguments["limit"];
        if (!is_int64(limit))
            return Error("limit must be an integer");
        auto count = limit.get<std::int64_t>();
        if (count < 1 || count > 50)
            return Error("inspect_application_logs.limit must be between 1 and 50");
        return false;
    }
    if (name == "install_model")
        return validate_install_model(call, context);
    if (name == "update_configuration")
        return validate_update_configuration(call, context);
    // Names are compared exactly, so a tool without a branch above is refused by default; a new
    // tool needs its own branch here.
    return Error("Unknown tool '" + name + "'");
}

} // namespace dovoz
