#pragma once
// The main thread of the window: jobs run on the GLib default main context,
// in the order they were posted. Construct it on the thread that runs the
// GTK main loop; post() from any thread.

#include "platform/runtime.h"

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dovoz {

class GlibMainThread final : public MainThread {
public:
    GlibMainThread();
    ~GlibMainThread() override;

    GlibMainThread(GlibMainThread const&) = delete;
    GlibMainThread& operator=(GlibMainThread const&) = delete;

    void post(std::function<void()> job) override;
    [[nodiscard]] bool is_current() const override;

private:
    static int drain(void* self);
    void run_queued();

    std::thread::id m_owner;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_queue; // Guarded by m_mutex.
    unsigned m_source { 0 };                   // Guarded by m_mutex; 0 when no drain is scheduled.
};

} // namespace dovoz
