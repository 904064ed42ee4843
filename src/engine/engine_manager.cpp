#include "engine/engine_manager.h"

namespace dovoz {

void EngineManager::unload_all()
{
    // No inference server can be registered yet in this build.
}

EngineManager::CancelFlag EngineManager::register_cancellation(std::string const& request_id)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto map = m_cancellations.lock();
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
    it->second->store(true);
    return true;
}

void EngineManager::clear_cancellation(std::string const& request_id)
{
    auto map = m_cancellations.lock();
    if (map.poisoned())
        return;
    map->erase(request_id);
}

} // namespace dovoz
