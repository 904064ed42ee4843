#pragma once
// The command table and the dispatcher. The page reaches the core only through
// these 49 names; the table is also the contract the interface's command
// layer is checked against (app/command_contract.h). dispatch() runs on the
// main thread; "main" commands finish there before it returns, "task"
// commands run on the runtime's workers and answer from there. Every call
// gets exactly one answer.

#include "app/app_state.h"
#include "app/command_invocation.h"
#include "platform/events.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/result.h"
#include "platform/runtime.h"

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dovoz {

enum class CommandKind {
    Main,
    Task,
};

enum class ArgType {
    Text,
    Bool,
    OptionalText,
    OptionalBool,
    AnyJson,
    Record,
};

// How much one call may carry, so that no text of any size reaches a
// handler, the keychain, a peer or a file. Sizes are in bytes: of a text's
// UTF-8, of a record's compact JSON.
struct ArgumentLimits {
    // Ids, names, keys and tokens, URLs, e-mail addresses, passwords.
    static constexpr std::size_t short_text = 4 * 1024;
    // One prompt, and the playground's input.
    static constexpr std::size_t prompt = 1024 * 1024;
    // Settings, the identity-service configuration, a tool's arguments.
    static constexpr std::size_t small_record = 64 * 1024;
    // A conversation, an agent history.
    static constexpr std::size_t conversation = 8 * 1024 * 1024;
    // A whole call as the page or the harness sends it, envelope included.
    static constexpr std::size_t call = 16 * 1024 * 1024;
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
    // For records: reads the value by the record's declaration, strictly;
    // the handler takes what it read.
    Result<std::any> (*read_record)(Json const&) = nullptr;
    // For records: the record's type in the contract.
    OrderedJson (*describe_record)(TypeCatalogue&) = nullptr;
    // The largest value accepted; 0 takes the type's default: short_text for
    // texts, small_record for records and any JSON value. Short texts may
    // not hold a NUL, which the keychain and the network would cut them at.
    std::size_t max_bytes = 0;

    [[nodiscard]] bool optional() const { return type == ArgType::OptionalText || type == ArgType::OptionalBool; }
};

// The largest value decode_arguments accepts for the argument, in bytes;
// 0 for a bool, which has none.
[[nodiscard]] std::size_t largest_value(ArgSpec const& arg);

// An event a command may send, with its payload's type.
struct EventSpec {
    std::string_view name;
    OrderedJson (*describe_payload)(TypeCatalogue&) = nullptr;
};

template<typename Payload> [[nodiscard]] EventSpec sends(Event<Payload> event)
{
    return { event.name, &describe_type<Payload> };
}

// How a command answers: its handler, with the answer's declared type
// written once by the handler's own return type.
struct AnswerSpec {
    Result<OrderedJson> (*run)(CommandInvocation&) = nullptr;
    OrderedJson (*describe)(TypeCatalogue&) = nullptr;

    explicit operator bool() const { return run != nullptr; }
};

namespace command_detail {
template<typename T> struct answer_of;
template<typename T> struct answer_of<Result<T>> {
    using type = T;
};
} // namespace command_detail

// The row's handler: Handler is a function Result<T>(CommandInvocation&); the
// answer is T written by its declaration (null for void).
template<auto Handler> [[nodiscard]] AnswerSpec handled_by()
{
    using Answer = typename command_detail::answer_of<decltype(Handler(std::declval<CommandInvocation&>()))>::type;
    auto run = [](CommandInvocation& call) -> Result<OrderedJson> {
        if constexpr (std::is_void_v<Answer>) {
            TRY(Handler(call));
            return OrderedJson(nullptr);
        } else {
            return write_value(TRY(Handler(call)));
        }
    };
    return { run, &describe_type<Answer> };
}

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    // Whether the handler gets the application state.
    bool needs_state = false;
    // The answer may take long: it waits on a model, a stream, a download,
    // the user's browser, or hashes model files.
    bool may_be_long = false;
    // The events the command sends while it runs, and only those: the
    // dispatcher refuses any other that the command tries to send.
    std::vector<EventSpec> sends = {};
    std::vector<ArgSpec> args = {};
    // Empty for a command whose feature is not in this build yet.
    AnswerSpec handler = {};
};

// The 49 commands in table order.
[[nodiscard]] std::span<CommandSpec const> command_table();
[[nodiscard]] CommandSpec const* find_command(std::string_view name);
// Names of the commands that still answer "not available in this build".
[[nodiscard]] std::vector<std::string> placeholder_commands();

// A call carries a JSON value, or raw bytes (which the page never sends).
struct RawBytesPayload { };
using CommandPayload = std::variant<Json, RawBytesPayload>;

// One call's outcome. The result stays a JSON value until the edge that
// sends it (the window's bridge, the harness) writes the whole reply once.
struct CommandAnswer {
    bool ok { false };
    // The result when ok.
    OrderedJson value;
    // The error text when not ok.
    std::string error;

    [[nodiscard]] static CommandAnswer success(OrderedJson value) { return { true, std::move(value), {} }; }
    [[nodiscard]] static CommandAnswer failure(std::string text) { return { false, nullptr, std::move(text) }; }
};

using AnswerFn = std::function<void(CommandAnswer)>;

// "Command NAME not found", the shell's answer for a name outside the table.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

// Checks the arguments against the table and reads each once, records into
// their structs; the first failure is the answer. Texts and values move out
// of the payload.
[[nodiscard]] Result<CommandArguments> decode_arguments(CommandSpec const& spec, CommandPayload payload);

class Dispatcher {
public:
    using StateProvider = std::function<std::shared_ptr<AppState>()>;

    Dispatcher(StateProvider state, Runtime& runtime, std::shared_ptr<EventSink> events);

    // Main thread. Returns false, without answering, when the name is not in
    // the table; the caller then answers command_not_found_text(name).
    bool dispatch(std::string const& name, CommandPayload payload, AnswerFn answer);

    // Runs one call to completion on the calling thread; for the harness and tests.
    static CommandAnswer run(CommandSpec const& spec, std::shared_ptr<AppState> state, EventSink& events,
        Runtime& runtime, CommandPayload payload);

private:
    StateProvider m_state;
    Runtime& m_runtime;
    std::shared_ptr<EventSink> m_events;
};

} // namespace dovoz
