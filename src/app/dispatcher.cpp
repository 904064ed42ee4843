/*
 * Turns a command name and payload from the page into a handler run and an answer. dispatch looks
 * the name up in the command table and, by the row's kind, runs it at once or in a spawned task;
 * run decodes the payload against the row, calls the handler and maps its result, error or
 * exception to a CommandAnswer. Handlers read their arguments back by key and reach shared state
 * through the checked accessors of CommandInvocation. The row is thus the contract: arguments,
 * events and need for state must all be declared there.
 */
#include "app/commands.h"

#include "store/local_store.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace dovoz {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The match is exact and the first row wins. The pointer leads into the table itself, and dispatch
// hands it to tasks that run later, so the table must stay in place.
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
    // An empty handler marks a placeholder row; run makes the same test and answers that the
    // command is not available.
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

// A max_bytes of 0 means the row sets no limit of its own, so the default for its type applies.
// The 0 for booleans is no working limit, as read_argument does not measure them.
std::size_t largest_value(ArgSpec const& arg)
{
    switch (arg.type) {
    case ArgType::Text:
    case ArgType::OptionalText:
        return arg.max_bytes ? arg.max_bytes : ArgumentLimits::short_text;
    case ArgType::AnyJson:
    case ArgType::Record:
        return arg.max_bytes ? arg.max_bytes : ArgumentLimits::small_record;
    case ArgType::Bool:
    case ArgType::OptionalBool:
        return 0;
    }
    return 0;
}

static Result<void> check_text(ArgSpec const& arg, std::string const& text)
{
    // The NUL check goes with the default limit. A row with max_bytes 0 refuses a NUL, while one
    // with max_bytes 1000 accepts it, takes a text of 1000 bytes and refuses one of 1001. Sizes
    // are bytes, not characters.
    bool const short_text = arg.max_bytes == 0;
    auto limit = largest_value(arg);
    if (text.size() > limit)
        return too_large(text.size(), limit, "a text");
    if (short_text && text.find('\0') != std::string::npos)
        return Error("the text holds a NUL character");
    return {};
}

static Result<void> check_value_size(ArgSpec const& arg, Json const& value)
{
    // The limit applies to the value as to_compact_json writes it back out, not to the bytes the
    // page sent.
    auto limit = largest_value(arg);
    // Measured before the record's own reader runs, so an oversized value costs one pass.
    auto size = to_compact_json(value).size();
    if (size > limit)
        return too_large(size, limit, "a value");
    return {};
}

// Reads one argument that is present (and not a null optional) into its decoded value.
static Result<CommandArguments::Value> read_argument(ArgSpec const& arg, Json& value)
{
    switch (arg.type) {
    case ArgType::Text:
    case ArgType::OptionalText:
        if (!value.is_string())
            return Error(describe_type_mismatch(value, "a string"));
        TRY(check_text(arg, value.get_ref<std::string const&>()));
        // Moved out only after the checks, which saves copying a long text. The payload's own
        // string must not be read again afterwards.
        return CommandArguments::Value { std::move(value.get_ref<std::string&>()) };
    case ArgType::Bool:
    case ArgType::OptionalBool:
        if (!value.is_boolean())
            return Error(describe_type_mismatch(value, "a boolean"));
        return CommandArguments::Value { value.get<bool>() };
    case ArgType::AnyJson:
        TRY(check_value_size(arg, value));
        return CommandArguments::Value { std::move(value) };
    case ArgType::Record:
        TRY(check_value_size(arg, value));
        // A record row without a reader passes its JSON on unparsed, as an AnyJson row does.
        if (!arg.read_record)
            return CommandArguments::Value { std::move(value) };
        return CommandArguments::Value { TRY(arg.read_record(value)) };
    }
    return Error("unknown argument type");
}

// Arguments are read in the row's order and the first bad one ends the call. Payload keys the row
// does not name are ignored. The test for a bytes payload sits inside the loop, so a command
// without arguments accepts one.
Result<CommandArguments> decode_arguments(CommandSpec const& spec, CommandPayload payload)
{
    CommandArguments decoded;
    auto* args = std::get_if<Json>(&payload);
    for (auto const& arg : spec.args) {
        if (!args) {
            return argument_error(spec, arg.key,
                "command " + std::string(spec.name) + " expected a value for key " + std::string(arg.key)
                    + " but the IPC call used a bytes payload");
        }
        Json* value = nullptr;
        if (args->is_object()) {
            auto it = args->find(std::string(arg.key));
            if (it != args->end())
                value = &*it;
        }
        // Absent and null mean the same for an optional argument. A null for a required one goes
        // on to read_argument, where a Text row refuses it as the wrong type but an AnyJson row
        // keeps it as its value.
        if (!value || (arg.optional() && value->is_null())) {
            if (arg.optional()) {
                // The empty entry is needed: slot throws for a key it cannot find, so without it
                // optional_text would throw instead of giving nullopt.
                decoded.add(arg.key, std::monostate {});
                continue;
            }
            return argument_error(spec, arg.key,
                "command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
        }
        auto read = read_argument(arg, *value);
        if (read.is_error())
            return argument_error(spec, arg.key, read.error_text());
        decoded.add(arg.key, read.release_value());
    }
    return decoded;
}

void CommandArguments::add(std::string_view key, Value value) { m_values.emplace_back(key, std::move(value)); }

// Asking for a key the row does not declare is a programming error, hence an exception rather than
// a Result. run catches it and answers with its text.
CommandArguments::Value const& CommandArguments::slot(std::string_view key) const
{
    for (auto const& [name, value] : m_values)
        if (name == key)
            return value;
    throw std::logic_error("the command has no argument " + std::string(key));
}

CommandArguments::Value& CommandArguments::slot(std::string_view key)
{
    // The cast only takes off the const that as_const put on; this object is not const here, so
    // writing through the reference is allowed.
    return const_cast<Value&>(std::as_const(*this).slot(key));
}

// std::get throws when the slot holds another type. An optional argument left out holds monostate,
// so read it with optional_text, not with this.
std::string const& CommandArguments::text(std::string_view key) const { return std::get<std::string>(slot(key)); }

bool CommandArguments::boolean(std::string_view key) const { return std::get<bool>(slot(key)); }

std::optional<std::string> CommandArguments::optional_text(std::string_view key) const
{
    auto const& value = slot(key);
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    return std::get<std::string>(value);
}

std::optional<bool> CommandArguments::optional_bool(std::string_view key) const
{
    auto const& value = slot(key);
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    return std::get<bool>(value);
}

Json const& CommandArguments::value(std::string_view key) const { return std::get<Json>(slot(key)); }

Result<AppState*> CommandInvocation::app_state() const
{
    if (!state)
        return Error("The application state is not ready.");
    return state.get();
}

Result<LocalStore*> CommandInvocation::store() const
{
    if (!state || !state->store)
        return Error("The local store is not open.");
    return state->store.get();
}

// Goes through store() first, so a caller that gets the pointer can use the store and the engine
// without testing either.
Result<AppState*> CommandInvocation::engine_state() const
{
    TRY(store());
    if (!state->engine)
        return Error("The engine manager is not running.");
    return state.get();
}

namespace {

// Passes on only the events the command's row declares. Another is a fault
// of the code that sent it: it never reaches the page, and the call fails
// naming it, so a test that runs the command shows the fault.
class DeclaredEventSink final : public EventSink {
public:
    // Keeps references only, so it must not outlive the row or the inner sink. run builds it on
    // its own stack, and a handler must not hold on to it after returning.
    DeclaredEventSink(CommandSpec const& spec, EventSink& inner)
        : m_spec(spec)
        , m_inner(inner)
    {
    }

    void emit(std::string const& event, OrderedJson const& payload) override
    {
        for (auto const& declared : m_spec.sends) {
            if (declared.name == event) {
                m_inner.emit(event, payload);
                return;
            }
        }
        // Only the record of undeclared events is locked; declared ones are forwarded outside the
        // mutex. The first undeclared name is kept and later ones are dropped.
        std::lock_guard lock(m_mutex);
        if (!m_undeclared)
            m_undeclared = event;
    }

    [[nodiscard]] std::optional<std::string> undeclared() const
    {
        std::lock_guard lock(m_mutex);
        return m_undeclared;
    }

private:
    CommandSpec const& m_spec;
    EventSink& m_inner;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_undeclared; // Guarded by m_mutex.
};

} // namespace

CommandAnswer Dispatcher::run(CommandSpec const& spec, std::shared_ptr<AppState> state, EventSink& events,
    Runtime& runtime, CommandPayload payload)
{
    // Library exceptions stop here and become error answers.
    try {
        // Decoding comes before the handler test, so a placeholder command called with bad
        // arguments reports those first.
        auto decoded = decode_arguments(spec, std::move(payload));
        if (decoded.is_error())
            return CommandAnswer::failure(decoded.error_text());
        if (!spec.handler)
            return CommandAnswer::failure("Command " + std::string(spec.name) + " is not available in this build");
        DeclaredEventSink declared_events(spec, events);
        // A row that does not ask for state gets null here, and the accessors of CommandInvocation
        // then answer with an error.
        CommandInvocation invocation { spec.needs_state ? std::move(state) : nullptr, declared_events, runtime,
            decoded.release_value() };
        auto outcome = spec.handler.run(invocation);
        // Checked before the outcome, so an undeclared event turns even a successful call into a
        // failure. Whatever the handler did by then stays done.
        if (auto event = declared_events.undeclared())
            return CommandAnswer::failure("Command " + std::string(spec.name) + " sent the event \"" + *event
                + "\", which its row of the command table does not declare");
        if (outcome.is_error())
            return CommandAnswer::failure(outcome.error_text());
        return CommandAnswer::success(outcome.release_value());
    } catch (std::exception const& error) {
        return CommandAnswer::failure(error.what());
    } catch (...) {
        return CommandAnswer::failure("Command " + std::string(spec.name) + " failed unexpectedly");
    }
}

Dispatcher::Dispatcher(StateProvider state, Runtime& runtime, std::shared_ptr<EventSink> events)
    : m_state(std::move(state))
    , m_runtime(runtime)
    , m_events(std::move(events))
{
}

// False means only that the name is unknown, and answer is then not called. True says nothing
// about success: a Main command has already answered by then, another answers from its task.
bool Dispatcher::dispatch(std::string const& name, CommandPayload payload, AnswerFn answer)
{
    auto const* spec = find_command(name);
    if (!spec)
        return false;
    // The state is fetched on the calling thread before any task starts, and the shared pointer
    // keeps it alive until the run ends.
    auto state = spec->needs_state ? m_state() : nullptr;
    if (spec->kind == CommandKind::Main) {
        answer(run(*spec, std::move(state), *m_events, m_runtime, std::move(payload)));
        return true;
    }
    // The task owns everything it touches: the table entry is static, the rest is moved in.
    m_runtime.spawn([spec, state = std::move(state), events = m_events, &runtime = m_runtime,
                        payload = std::move(payload), answer = std::move(answer)]() mutable {
        // runtime is a reference, so the Runtime must outlive its tasks. The lambda is mutable
        // because state and payload are moved out of its captures.
        answer(run(*spec, std::move(state), *events, runtime, std::move(payload)));
    });
    return true;
}

} // namespace dovoz
