#include "platform/runtime.h"

#include <chrono>

namespace dovoz {

namespace {
// How long an idle pool thread waits for more work before it ends.
constexpr auto idle_lifetime = std::chrono::seconds(10);
} // namespace

ElasticPool::ElasticPool(std::string name, std::size_t max_threads)
    : m_name(std::move(name))
    , m_max_threads(max_threads)
{
}

ElasticPool::~ElasticPool()
{
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
    m_exited.wait(lock, [this] { return m_threads == 0; });
}

void ElasticPool::post(std::function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(job));
    // Grow when every thread is busy, so a long job never starves a new one.
    if (m_idle < m_queue.size() && m_threads < m_max_threads) {
        ++m_threads;
        // The thread is detached but owns nothing on the stack of the caller;
        // the destructor waits on m_threads before the pool goes away.
        std::thread([this] { worker_loop(); }).detach();
    } else {
        m_wake.notify_one();
    }
}

std::size_t ElasticPool::thread_count() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void ElasticPool::worker_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_queue.empty()) {
            if (m_stopping)
                break;
            ++m_idle;
            bool woke = m_wake.wait_for(lock, idle_lifetime, [this] { return !m_queue.empty() || m_stopping; });
            --m_idle;
            if (!woke)
                break;
            continue;
        }
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // Jobs catch their own errors (dispatcher and worker entries); a stray
        // exception must still not take the thread and the process down.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
    }
    --m_threads;
    m_exited.notify_all();
}

DedicatedMainThread::DedicatedMainThread()
    : m_thread([this] { loop(); })
{
}

DedicatedMainThread::~DedicatedMainThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void DedicatedMainThread::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

bool DedicatedMainThread::is_current() const { return std::this_thread::get_id() == m_thread.get_id(); }

void DedicatedMainThread::run_and_wait(std::function<void()> job)
{
    if (is_current()) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        try {
            job();
        } catch (...) {
        }
        done.set_value();
    });
    finished.wait();
}

void DedicatedMainThread::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty() && m_stopping)
            return;
        auto job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
    }
}

Runtime::Runtime()
    : m_blocking("dovoz-blocking")
    , m_workers("dovoz-worker")
{
}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) { m_workers.post(std::move(task)); }

} // namespace dovoz
