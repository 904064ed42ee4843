#pragma once
// A wake-all notifier for threads that sleep until flags kept elsewhere
// change. A waiter registers first, then looks at its flags, then sleeps: a
// notify_waiters() that lands anywhere after the registration wakes it, also
// one that lands between the look and the sleep, so no wake-up is lost. Any
// thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dovoz {

class Notifier {
public:
    // One waiter's place in line. Register again for every new look at the flags.
    class Registration {
    public:
        // Sleeps until a notify_waiters() that came after the registration;
        // returns at once when one already did.
        void wait();
        // The same, giving up at deadline. True when woken by a notification.
        bool wait_until(std::chrono::steady_clock::time_point deadline);

    private:
        friend class Notifier;
        Registration(Notifier& owner, std::uint64_t generation) : m_owner(&owner), m_generation(generation) { }

        Notifier* m_owner;
        std::uint64_t m_generation;
    };

    Notifier() = default;
    Notifier(Notifier const&) = delete;
    Notifier& operator=(Notifier const&) = delete;

    [[nodiscard]] Registration register_waiter();
    // Wakes every registered waiter.
    void notify_waiters();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_generation { 0 }; // Guarded by m_mutex.
};

} // namespace dovoz
