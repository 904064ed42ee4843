/*
 * Builds the function-tool schemas as one JSON array, in the order of the push_back calls. Each
 * entry goes through function_tool, which puts a name, a description, a property map and a
 * required list into the same envelope. The schemas describe arguments to the model; checking a
 * real call against them happens elsewhere. There is no shared state, so each call builds a fresh
 * array.
 */
#include "agent/agent_tools.h"

namespace dovoz {

namespace {

// Json keeps object keys in byte order, which is the order the local agent's
// prompt and every tool result must show.
Json function_tool(char const* name, char const* description, Json properties, Json required)
{
    // Both values are taken by value and moved in. With "additionalProperties" false, an argument
    // missing from the property map breaks the schema, so a new argument has to be added there
    // first.
    Json parameters = {
        { "additionalProperties", false },
        { "properties", std::move(properties) },
        { "required", std::move(required) },
        { "type", "object" },
    };
    return Json {
        { "function", { { "description", description }, { "name", name }, { "parameters", std::move(parameters) } } },
        { "type", "function" },
    };
}

// An explicit empty object: together with "additionalProperties" false it describes a tool that
// takes no arguments.
Json no_properties() { return Json::object(); }
Json none_required() { return Json::array(); }

Json provider_id_enum()
{
    // Filled from the same array that is_agent_tool_provider searches when the tool runs, so a
    // provider added there is both offered and accepted.
    auto ids = Json::array();
    for (auto id : AGENT_TOOL_PROVIDER_IDS)
        ids.push_back(std::string(id));
    return ids;
}

} // namespace

Json agent_tool_definitions()
{
    auto tools = Json::array();
    tools.push_back(function_tool("get_application_status", "Get identity and local inference runtime status.",
        no_properties(), none_required()));
    tools.push_back(function_tool(
        "list_installed_models", "List local models verified on this device.", no_properties(), none_required()));
    tools.push_back(function_tool("get_provider_status",
        "Test a supported provider connection; credentials remain in keychain.",
        Json { { "provider_id", { { "enum", provider_id_enum() }, { "type", "string" } } } },
        Json::array({ "provider_id" })));
    // The bounds 1 and 50 match the clamp in log_limit; change them together.
    tools.push_back(function_tool("inspect_application_logs",
        "Read sanitized security activity metadata, never raw secrets.",
        Json { { "limit", { { "maximum", 50 }, { "minimum", 1 }, { "type", "integer" } } } },
        Json::array({ "limit" })));
    tools.push_back(function_tool(
        "get_security_policy", "Read current settings relevant to security.", no_properties(), none_required()));
    tools.push_back(function_tool(
        "verify_audit_chain", "Verify local activity chain integrity.", no_properties(), none_required()));
    // The pattern wants a letter or digit first, then up to 127 more characters, so names are 1 to
    // 128 long: "a:7b" fits, ".a" does not.
    tools.push_back(function_tool("install_model",
        "Propose an allowlisted model download, subject to explicit scoped approval and backend validation.",
        Json {
            { "approval_token", { { "minLength", 1 }, { "type", "string" } } },
            { "model", { { "pattern", "^[a-zA-Z0-9][a-zA-Z0-9._:/-]{0,127}$" }, { "type", "string" } } },
        },
        Json::array({ "model", "approval_token" })));
    // The two "oneOf" branches differ in type, so a value can match at most one: "dark" fits the
    // first, 7 the second, 45 neither.
    tools.push_back(function_tool("update_configuration",
        "Propose a theme or retention change only; no security model or endpoint changes.",
        Json {
            { "approval_token", { { "minLength", 1 }, { "type", "string" } } },
            { "key", { { "enum", Json::array({ "theme", "retention_days" }) }, { "type", "string" } } },
            { "value",
                { { "oneOf",
                    Json::array({
                        Json { { "enum", Json::array({ "dark", "light", "system" }) }, { "type", "string" } },
                        Json { { "maximum", 30 }, { "minimum", 1 }, { "type", "integer" } },
                    }) } } },
        },
        Json::array({ "key", "value", "approval_token" })));
    return tools;
}

} // namespace dovoz
