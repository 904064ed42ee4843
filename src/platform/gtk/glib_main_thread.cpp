/*
 * Collects posted jobs in a queue and runs them from a GLib idle source. post() schedules a source
 * when m_source is 0; the drain takes the whole queue and resets m_source.
 */
#include "platform/gtk/glib_main_thread.h"

#include <glib.h>

namespace dovoz {

GlibMainThread::GlibMainThread()
    : m_owner(std::this_thread::get_id())
{
}

GlibMainThread::~GlibMainThread()
{
    std::lock_guard lock(m_mutex);
    if (m_source != 0)
        g_source_remove(m_source);
}

void GlibMainThread::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(job));
    // One idle source drains the whole queue, so jobs keep their order.
    if (m_source == 0)
        m_source = g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainThread::drain, this, nullptr);
}

bool GlibMainThread::is_current() const { return std::this_thread::get_id() == m_owner; }

int GlibMainThread::drain(void* self)
{
    static_cast<GlibMainThread*>(self)->run_queued();
    return G_SOURCE_REMOVE;
}

void GlibMainThread::run_queued()
{
    // Swapped out under the lock but run without it, so a job may post() again; that new job waits
    // for a new source.
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(m_mutex);
        jobs.swap(m_queue);
        m_source = 0;
    }
    for (auto& job : jobs)
        job();
}

} // namespace dovoz
