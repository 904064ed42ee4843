#pragma once
// The async runtime that command tasks run on: a growable worker pool for
// tasks (long holders such as downloads, streams and sign-in waits never
// starve it, since a busy pool grows a thread), a blocking pool for work that
// tasks hand off and await, and the way back to the main thread. Any thread.

#include "platform/result.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

namespace dovoz {

// A pool that starts a thread whenever work arrives and no thread is idle.
// Idle threads end after a short while, so nothing lingers between commands.
class ElasticPool {
public:
    explicit ElasticPool(std::string name, std::size_t max_threads = 512);
    ~ElasticPool(); // Waits for queued work to finish and joins every thread.

    ElasticPool(ElasticPool const&) = delete;
    ElasticPool& operator=(ElasticPool const&) = delete;

    void post(std::function<void()> job);

    [[nodiscard]] std::size_t thread_count() const;

private:
    void worker_loop();

    std::string m_name;
    std::size_t m_max_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_exited;
    // Guarded by m_mutex.
    std::deque<std::function<void()>> m_queue;
    std::size_t m_threads { 0 };
    std::size_t m_idle { 0 };
    bool m_stopping { false };
};

// Where "main" work runs: the GTK main loop in the window, a dedicated thread
// in the headless harness and in tests.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(std::function<void()> job) = 0;
    [[nodiscard]] virtual bool is_current() const = 0;
};

// A main thread of our own: one thread that runs posted jobs in order.
class DedicatedMainThread final : public MainThread {
public:
    DedicatedMainThread();
    ~DedicatedMainThread() override; // Runs what is queued, then joins.

    void post(std::function<void()> job) override;
    [[nodiscard]] bool is_current() const override;
    // Runs job on the main thread and waits for it.
    void run_and_wait(std::function<void()> job);

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue; // Guarded by m_mutex.
    bool m_stopping { false };                 // Guarded by m_mutex.
    std::thread m_thread;
};

class Runtime {
public:
    Runtime();
    ~Runtime();

    // Runs a command task on the worker pool.
    void spawn(std::function<void()> task);

    // Hands blocking work to the blocking pool; the caller awaits the future.
    template<typename F>
    auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto future = task->get_future();
        m_blocking.post([task] { (*task)(); });
        return future;
    }

    [[nodiscard]] ElasticPool& workers() { return m_workers; }
    [[nodiscard]] ElasticPool& blocking() { return m_blocking; }

private:
    // Destroyed in reverse: the workers finish their tasks first, since a
    // task may still hand work to the blocking pool.
    ElasticPool m_blocking;
    ElasticPool m_workers;
};

// Runs work, which returns a Result, on the blocking pool and waits for it;
// a task that ends by throwing becomes "Prefix: " + its description.
template<typename Work>
auto run_blocking(Runtime& runtime, std::string_view failure_prefix, Work work) -> std::invoke_result_t<Work>
{
    try {
        return runtime.spawn_blocking(std::move(work)).get();
    } catch (std::exception const& error) {
        return Error(std::string(failure_prefix) + error.what());
    } catch (...) {
        return Error(std::string(failure_prefix) + "the task ended with an unknown error");
    }
}

} // namespace dovoz
