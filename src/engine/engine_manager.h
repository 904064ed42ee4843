#pragma once
// The engine manager: the running inference servers by slot and the cancel
// flags of local generations. Built empty; starts nothing until asked. Any
// thread; each map has its own lock.

#include "platform/poisonable.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dovoz {

class EngineManager {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    EngineManager() = default;

    // Kills and waits for every registered inference server. Never fails.
    void unload_all();

    // A fresh flag (false) under request_id, replacing any flag already there.
    CancelFlag register_cancellation(std::string const& request_id);
    // Sets the flag of a registered request; false when none is registered.
    bool request_cancellation(std::string const& request_id);
    void clear_cancellation(std::string const& request_id);

    // Held across a whole server start of the slot kind.
    std::mutex agent_start_lock;
    std::mutex dovoz_start_lock;

private:
    Poisonable<std::map<std::string, CancelFlag>> m_cancellations;
};

} // namespace dovoz
