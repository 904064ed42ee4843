#pragma once
// What a command's handler receives: the state (for commands that take it),
// the event sink, the runtime and the arguments, each decoded once from the
// call by the table's rules before the handler runs. Records arrive already
// read into their structs. The thread is the command's: the main thread for
// main commands, a worker for task commands.

#include "app/app_state.h"
#include "platform/events.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace dovoz {

class LocalStore;

// The decoded arguments of one call, by key. An optional argument that was
// not given holds nothing. Asking for a key the table does not give the
// command, or for another type than the table's, is a fault of the handler:
// it throws, and the dispatcher answers it as a failed command.
class CommandArguments {
public:
    using Value = std::variant<std::monostate, std::string, bool, Json, std::any>;

    void add(std::string_view key, Value value);

    [[nodiscard]] std::string const& text(std::string_view key) const;
    [[nodiscard]] bool boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> optional_text(std::string_view key) const;
    [[nodiscard]] std::optional<bool> optional_bool(std::string_view key) const;
    // An argument of any JSON value (null included).
    [[nodiscard]] Json const& value(std::string_view key) const;

    // A record, read by its own rules while the call was decoded; moved out,
    // so a handler takes each record once.
    template<typename Record> [[nodiscard]] Record take_record(std::string_view key)
    {
        return std::any_cast<Record>(std::move(std::get<std::any>(slot(key))));
    }

private:
    [[nodiscard]] Value const& slot(std::string_view key) const;
    [[nodiscard]] Value& slot(std::string_view key);

    std::vector<std::pair<std::string_view, Value>> m_values;
};

struct CommandInvocation {
    std::shared_ptr<AppState> state;
    EventSink& events;
    Runtime& runtime;
    CommandArguments args;

    // The parts of the state a handler needs, or the sentence that says
    // which is missing. The setup hook builds them before any command arrives.
    [[nodiscard]] Result<AppState*> app_state() const;
    [[nodiscard]] Result<LocalStore*> store() const;
    // The store (for the settings) and the engine manager.
    [[nodiscard]] Result<AppState*> engine_state() const;
};

// Work that may hold its thread for seconds (hashing model files of
// gigabytes, host tools on a slow file system) runs on the blocking pool,
// so the window's thread stays free; the task waits for it. An exception
// reaches the dispatcher as it would from the handler itself.
template<typename Work> auto await_blocking(CommandInvocation const& call, Work work) -> std::invoke_result_t<Work>
{
    return call.runtime.spawn_blocking(std::move(work)).get();
}

} // namespace dovoz
