/*
 * Two separately locked maps, keyed by model id, hold the controls of registered downloads and the
 * latest progress event of each model. Pause, resume and cancel find a control under the lock,
 * then set its flags and wake its waiters after releasing it; the shared pointer keeps the control
 * alive if the download unregisters in between. A download registers first, then claims its
 * destination, and unregisters with the same control.
 */
#include "downloader/download_manager.h"

#include <cerrno>
#include <unistd.h>

namespace dovoz {

// The id becomes a file name: a '/' would lead into another directory, and a '\0' would end the
// path early at c_str(). So "a/b" is refused, while "a..b" passes.
bool is_safe_model_id(std::string_view model_id)
{
    if (model_id.empty() || model_id == "." || model_id == "..")
        return false;
    return model_id.find('/') == std::string_view::npos && model_id.find('\0') == std::string_view::npos;
}

Result<void> DownloadManager::pause(std::string const& model_id)
{
    std::shared_ptr<ActiveDownloadControl> control;
    {
        auto active = m_active.lock();
        if (active.poisoned())
            return Error("download lock poisoned");
        auto found = active->find(model_id);
        if (found == active->end())
            return Error("No active download for '" + model_id + "'");
        control = found->second;
    }
    control->paused = true;
    // A download waiting for data sees the pause at once, not at its next chunk.
    control->notify.notify_waiters();
    return {};
}

Result<void> DownloadManager::resume(std::string const& model_id)
{
    std::shared_ptr<ActiveDownloadControl> control;
    {
        auto active = m_active.lock();
        if (active.poisoned())
            return Error("download lock poisoned");
        auto found = active->find(model_id);
        if (found == active->end())
            return Error("No paused active download control for '" + model_id
                + "'; start download to resume .part file");
        control = found->second;
    }
    control->paused = false;
    control->notify.notify_waiters();
    return {};
}

Result<void> DownloadManager::cancel(std::string const& model_id, std::filesystem::path const& models_dir)
{
    std::shared_ptr<ActiveDownloadControl> control;
    {
        auto active = m_active.lock();
        if (active.poisoned())
            return Error("download lock poisoned");
        auto found = active->find(model_id);
        if (found == active->end()) {
            // Nothing runs: the partial file goes, with the map still locked.
            if (is_safe_model_id(model_id)) {
                // For id "m1" this is models_dir/downloads/m1.part. The held lock keeps
                // register_download from admitting a new run of this id before the unlink.
                auto partial = models_dir / "downloads" / (model_id + ".part");
                ::unlink(partial.c_str());
            }
            return {};
        }
        control = found->second;
    }
    control->cancelled = true;
    // Unpausing lets a download that waits on the pause wake up and see the cancellation. Its
    // partial file is not removed here.
    control->paused = false;
    control->notify.notify_waiters();
    return {};
}

std::vector<DownloadProgressEvent> DownloadManager::states()
{
    auto states = m_states.lock();
    if (states.poisoned())
        return {};
    std::vector<DownloadProgressEvent> out;
    out.reserve(states->size());
    for (auto const& [id, event] : *states)
        out.push_back(event);
    return out;
}

Result<std::shared_ptr<ActiveDownloadControl>> DownloadManager::register_download(std::string const& model_id)
{
    auto control = std::make_shared<ActiveDownloadControl>();
    auto active = m_active.lock();
    if (active.poisoned())
        return Error("download lock poisoned");
    // Check and insertion share one lock, so of two simultaneous calls for an id only one
    // succeeds.
    if (active->contains(model_id))
        return Error("Download already in progress for '" + model_id + "'");
    active->emplace(model_id, control);
    return control;
}

Result<void> DownloadManager::claim_destination(ActiveDownloadControl& control, std::filesystem::path const& destination)
{
    // Makes spellings comparable: "models/x/../a.bin" becomes "models/a.bin". This works on the
    // text alone, so symbolic links are not resolved.
    auto wanted = destination.lexically_normal();
    auto active = m_active.lock();
    if (active.poisoned())
        return Error("download lock poisoned");
    for (auto const& [id, other] : *active) {
        // Skipping the caller's own control lets it claim the same path again.
        if (other.get() != &control && other->destination == wanted)
            return Error("Download already in progress for '" + id + "'");
    }
    control.destination = std::move(wanted);
    return {};
}

void DownloadManager::unregister_download(std::string const& model_id, ActiveDownloadControl const* control)
{
    auto active = m_active.lock();
    if (active.poisoned())
        return;
    // Comparing the control as well as the id keeps a late call from an earlier run from removing
    // a newer registration.
    auto found = active->find(model_id);
    if (found != active->end() && found->second.get() == control)
        active->erase(found);
}

void DownloadManager::record(DownloadProgressEvent const& event)
{
    auto states = m_states.lock();
    if (states.poisoned())
        return;
    // Replaces the model's previous event; unregistering leaves it, so states() still reports it
    // afterwards.
    states->insert_or_assign(event.model_id, event);
}

void DownloadManager::poison_active_for_testing() { m_active.lock().poison(); }

void DownloadManager::poison_states_for_testing() { m_states.lock().poison(); }

} // namespace dovoz
