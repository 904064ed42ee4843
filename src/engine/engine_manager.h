#pragma once
// The engine manager: the local inference servers it started, one per slot
// ("agent", "dovoz"), and the cancel flags of local generations. Built empty;
// starts nothing until asked. Any thread: the process map and the cancel-flag
// map each have their own lock, and each slot kind has a start lock that is
// held across a whole server start. Lock order: a start lock may be held
// while the process map is locked; no other nesting.

#include "platform/host.h"
#include "platform/json.h"
#include "platform/poisonable.h"
#include "platform/process.h"
#include "platform/record.h"
#include "platform/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dovoz {

inline constexpr std::string_view agent_slot_id = "agent";
inline constexpr std::string_view dovoz_slot_id = "dovoz";

// The reported state of one slot.
struct LoadedSlotInfo {
    std::string slot_id;
    std::string model_name;
    std::string model_path;
    std::string backend;
    std::uint16_t port { 0 };
    std::optional<std::uint32_t> pid;
    // The context length the caller asked for, not the clamped one the server got.
    std::uint32_t ctx_size { 0 };
    bool healthy { false };
    std::int64_t started_at_ms { 0 };
    std::optional<std::string> last_error;

    bool operator==(LoadedSlotInfo const&) const = default;
};

DOVOZ_RECORD(LoadedSlotInfo,
    field("slot_id", &S::slot_id),
    field("model_name", &S::model_name),
    field("model_path", &S::model_path),
    field("backend", &S::backend),
    field("port", &S::port),
    field("pid", &S::pid),
    field("ctx_size", &S::ctx_size),
    field("healthy", &S::healthy),
    field("started_at_ms", &S::started_at_ms),
    field("last_error", &S::last_error));

// One running server: its reported state and its process. Removing the entry
// from the map stops the process.
struct ManagedProcess {
    LoadedSlotInfo info;
    std::unique_ptr<ChildProcess> child;
};

// How long a start waits for a new server's /health. The pause between
// checks starts short and doubles up to `pause`, so a server that is ready
// in a few milliseconds is not kept waiting a quarter of a second, while a
// slow one is still polled only four times a second.
struct HealthWaitPolicy {
    unsigned max_checks { 180 };
    std::chrono::milliseconds pause { 250 };
    std::chrono::milliseconds first_pause { 5 };
    std::chrono::milliseconds request_timeout { 800 };
};

struct EngineOptions {
    HealthWaitPolicy health;
    // The GPU attempt exists only where Metal does.
    bool metal_supported { host_is_apple_silicon };
    // The MLX guard sidecar runs only on Apple silicon.
    bool mlx_supported { host_is_apple_silicon };
};

class EngineManager {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    EngineManager() = default;
    explicit EngineManager(EngineOptions options) : m_options(options) { }
    // Stops every server still registered.
    ~EngineManager();

    EngineManager(EngineManager const&) = delete;
    EngineManager& operator=(EngineManager const&) = delete;

    [[nodiscard]] EngineOptions const& options() const { return m_options; }

    // A copy of the slot's state; a server seen to have exited is marked
    // unhealthy here. None for an empty slot or a broken map lock.
    [[nodiscard]] std::optional<LoadedSlotInfo> get_slot_info(std::string const& slot_id);
    // Removes the slot's entry, killing and waiting for its server. An empty
    // or unknown slot succeeds. Fails only with "engine lock poisoned".
    Result<void> unload_slot(std::string const& slot_id);
    // Kills and waits for every registered server. Never fails; with a broken
    // map lock it does nothing.
    void unload_all();

    // Records a server that passed its health check and answers a copy of its
    // state. The slot must be empty (the caller holds its start lock and
    // unloaded it). When the map cannot be updated the server is killed
    // rather than left running untracked, and the start fails.
    Result<LoadedSlotInfo> insert_started(ManagedProcess process);

    // "agent" takes agent_start_lock; every other slot id dovoz_start_lock.
    [[nodiscard]] std::mutex& start_lock_for(std::string_view slot_id);

    // A fresh flag (false) under request_id, replacing any flag already there;
    // with a broken lock the flag is returned unregistered.
    CancelFlag register_cancellation(std::string const& request_id);
    // Sets the flag of a registered request; false when none is registered.
    bool request_cancellation(std::string const& request_id);
    void clear_cancellation(std::string const& request_id);

    // Marks the process map as broken, as a holder failing part-way would.
    void poison_process_map_for_testing();

    // Held across a whole server start of the slot kind. Taken before the
    // process map's lock, never after it.
    std::mutex agent_start_lock;
    std::mutex dovoz_start_lock;

private:
    EngineOptions m_options;
    Poisonable<std::map<std::string, ManagedProcess>> m_processes;
    Poisonable<std::map<std::string, CancelFlag>> m_cancellations;
};

} // namespace dovoz
