#include "app/commands.h"

#include <exception>

namespace dovoz {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandSpec const* find_command(std::string_view name)
{
    for (auto const& spec : command_table())
        if (spec.name == name)
            return &spec;
    return nullptr;
}

std::vector<std::string> placeholder_commands()
{
    std::vector<std::string> names;
    for (auto const& spec : command_table())
        if (!spec.handler)
            names.emplace_back(spec.name);
    return names;
}

static Error argument_error(CommandSpec const& spec, std::string_view key, std::string const& reason)
{
    return Error("invalid args `" + std::string(key) + "` for command `" + std::string(spec.name) + "`: " + reason);
}

static Error too_large(std::size_t size, std::size_t limit, std::string_view what)
{
    return Error(std::string(what) + " of " + std::to_string(size) + " bytes is larger than the limit of "
        + std::to_string(limit) + " bytes");
}

static Result<void> check_text(ArgSpec const& arg, std::string const& text)
{
    bool const short_text = arg.max_bytes == 0;
    auto limit = short_text ? ArgumentLimits::short_text : arg.max_bytes;
    if (text.size() > limit)
        return too_large(text.size(), limit, "a text");
    if (short_text && text.find('\0') != std::string::npos)
        return Error("the text holds a NUL character");
    return {};
}

static Result<void> check_value_size(ArgSpec const& arg, Json const& value)
{
    auto limit = arg.max_bytes ? arg.max_bytes : ArgumentLimits::small_record;
    // Measured before the record's own reader runs, so an oversized value costs one pass.
    auto size = to_compact_json(value).size();
    if (size > limit)
        return too_large(size, limit, "a value");
    return {};
}

static Result<void> check_argument(ArgSpec const& arg, Json const& value)
{
    switch (arg.type) {
    case ArgType::Text:
    case ArgType::OptionalText:
        if (!value.is_string())
            return Error(describe_type_mismatch(value, "a string"));
        return check_text(arg, value.get_ref<std::string const&>());
    case ArgType::Bool:
    case ArgType::OptionalBool:
        if (!value.is_boolean())
            return Error(describe_type_mismatch(value, "a boolean"));
        return {};
    case ArgType::AnyJson:
        return check_value_size(arg, value);
    case ArgType::Record:
        TRY(check_value_size(arg, value));
        if (arg.check_record)
            return arg.check_record(value);
        return {};
    }
    return {};
}

Result<void> decode_arguments(CommandSpec const& spec, CommandPayload const& payload)
{
    auto const* args = std::get_if<Json>(&payload);
    for (auto const& arg : spec.args) {
        if (!args) {
            return argument_error(spec, arg.key,
                "command " + std::string(spec.name) + " expected a value for key " + std::string(arg.key)
                    + " but the IPC call used a bytes payload");
        }
        bool optional = arg.type == ArgType::OptionalText || arg.type == ArgType::OptionalBool;
        Json const* value = nullptr;
        if (args->is_object()) {
            auto it = args->find(std::string(arg.key));
            if (it != args->end())
                value = &*it;
        }
        if (!value) {
            if (optional)
                continue;
            return argument_error(spec, arg.key,
                "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
        }
        if (optional && value->is_null())
            continue;
        auto checked = check_argument(arg, *value);
        if (checked.is_error())
            return argument_error(spec, arg.key, checked.error_text());
    }
    return {};
}

static Json const& null_json()
{
    static Json const null_value = nullptr;
    return null_value;
}

Json const& CommandInvocation::value(std::string_view key) const
{
    if (!args.is_object())
        return null_json();
    auto it = args.find(std::string(key));
    return it == args.end() ? null_json() : *it;
}

std::string CommandInvocation::text(std::string_view key) const
{
    auto const& v = value(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool CommandInvocation::boolean(std::string_view key) const
{
    auto const& v = value(key);
    return v.is_boolean() && v.get<bool>();
}

std::optional<std::string> CommandInvocation::optional_text(std::string_view key) const
{
    auto const& v = value(key);
    if (!v.is_string())
        return std::nullopt;
    return v.get<std::string>();
}

std::optional<bool> CommandInvocation::optional_bool(std::string_view key) const
{
    auto const& v = value(key);
    if (!v.is_boolean())
        return std::nullopt;
    return v.get<bool>();
}

CommandAnswer Dispatcher::run(CommandSpec const& spec, std::shared_ptr<AppState> state, EventSink& events,
    Runtime& runtime, CommandPayload const& payload)
{
    // Library exceptions stop here and become error answers.
    try {
        auto decoded = decode_arguments(spec, payload);
        if (decoded.is_error())
            return { false, decoded.error_text() };
        if (!spec.handler)
            return { false, "Command " + std::string(spec.name) + " is not available in this build" };
        static Json const empty_args = Json::object();
        auto const* args = std::get_if<Json>(&payload);
        CommandInvocation invocation { spec.takes_state ? std::move(state) : nullptr, events, runtime,
            args ? *args : empty_args };
        auto outcome = spec.handler(invocation);
        if (outcome.is_error())
            return { false, outcome.error_text() };
        return { true, to_compact_json(outcome.value()) };
    } catch (std::exception const& error) {
        return { false, error.what() };
    } catch (...) {
        return { false, "Command " + std::string(spec.name) + " failed unexpectedly" };
    }
}

Dispatcher::Dispatcher(StateProvider state, Runtime& runtime, std::shared_ptr<EventSink> events)
    : m_state(std::move(state))
    , m_runtime(runtime)
    , m_events(std::move(events))
{
}

bool Dispatcher::dispatch(std::string const& name, CommandPayload payload, AnswerFn answer)
{
    auto const* spec = find_command(name);
    if (!spec)
        return false;
    auto state = spec->takes_state ? m_state() : nullptr;
    if (spec->kind == CommandKind::Main) {
        answer(run(*spec, std::move(state), *m_events, m_runtime, payload));
        return true;
    }
    // The task owns everything it touches: the table entry is static, the rest is moved in.
    m_runtime.spawn([spec, state = std::move(state), events = m_events, &runtime = m_runtime,
                        payload = std::move(payload), answer = std::move(answer)]() mutable {
        answer(run(*spec, std::move(state), *events, runtime, payload));
    });
    return true;
}

} // namespace dovoz
