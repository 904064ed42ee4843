/*
 * Keeps the started servers in one locked map and the cancel flags in another. A start empties its
 * slot with unload_slot and later hands over the healthy process through insert_started, while
 * get_slot_info gives out copies, so no caller holds a reference into the map. Killing and waiting
 * happen with the map lock held, so other calls on the map wait until the server is gone.
 */
#include "engine/engine_manager.h"

namespace dovoz {

namespace {

void kill_and_reap(ChildProcess& child)
{
    // Errors of both are of no use to anyone: the entry is gone either way.
    (void)child.kill();
    (void)child.wait();
}

} // namespace

EngineManager::~EngineManager() { unload_all(); }

std::optional<LoadedSlotInfo> EngineManager::get_slot_info(std::string const& slot_id)
{
    auto processes = m_processes.lock();
    if (processes.poisoned())
        return std::nullopt;
    auto it = processes->find(slot_id);
    if (it == processes->end())
        return std::nullopt;
    auto& entry = it->second;
    if (entry.child) {
        // A failed try_wait proves nothing about the server, so the recorded health then stays as
        // it was. An exited server keeps its entry, marked unhealthy, until an unload.
        auto exited = entry.child->try_wait();
        if (exited.is_ok() && exited.value()) {
            entry.info.healthy = false;
            entry.info.last_error = "Process exited cleanly/unexpectedly (" + exited.value()->to_string() + ")";
        }
    }
    return entry.info;
}

Result<void> EngineManager::unload_slot(std::string const& slot_id)
{
    auto processes = m_processes.lock();
    if (processes.poisoned())
        return Error("engine lock poisoned");
    // An unknown id gives an empty node, which is why unloading twice succeeds.
    auto node = processes->extract(slot_id);
    if (node && node.mapped().child)
        kill_and_reap(*node.mapped().child);
    return {};
}

void EngineManager::unload_all()
{
    auto processes = m_processes.lock();
    if (processes.poisoned())
        return;
    while (!processes->empty()) {
        auto node = processes->extract(processes->begin());
        if (node.mapped().child)
            kill_and_reap(*node.mapped().child);
    }
}

Result<LoadedSlotInfo> EngineManager::insert_started(ManagedProcess process)
{
    auto processes = m_processes.lock();
    if (processes.poisoned()) {
        if (process.child)
            kill_and_reap(*process.child);
        return Error("engine lock poisoned");
    }
    // Copied first, because process is moved into the map before the answer is returned.
    auto info = process.info;
    auto& slot = (*processes)[info.slot_id];
    // Only starts insert, under the slot kind's start lock after an unload,
    // so the slot is empty; should it not be, the older server goes.
    if (slot.child)
        kill_and_reap(*slot.child);
    slot = std::move(process);
    return info;
}

std::mutex& EngineManager::start_lock_for(std::string_view slot_id)
{
    return slot_id == agent_slot_id ? agent_start_lock : dovoz_start_lock;
}

EngineManager::CancelFlag EngineManager::register_cancellation(std::string const& request_id)
{
    // Map and caller share the flag, so a generation can go on reading it after clear_cancellation
    // has dropped the entry.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto map = m_cancellations.lock();
    if (map.poisoned())
        return flag;
    (*map)[request_id] = flag;
    return flag;
}

bool EngineManager::request_cancellation(std::string const& request_id)
{
    auto map = m_cancellations.lock();
    if (map.poisoned())
        return false;
    auto it = map->find(request_id);
    if (it == map->end())
        return false;
    it->second->store(true, std::memory_order_seq_cst);
    return true;
}

void EngineManager::clear_cancellation(std::string const& request_id)
{
    auto map = m_cancellations.lock();
    if (map.poisoned())
        return;
    map->erase(request_id);
}

void EngineManager::poison_process_map_for_testing()
{
    auto processes = m_processes.lock();
    processes.poison();
}

} // namespace dovoz
