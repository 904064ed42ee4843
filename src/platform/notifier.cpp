/*
 * Wake-ups are counted: registering copies the current count, notifying raises it, and a waiter
 * sleeps until the two differ.
 */
#include "platform/notifier.h"

namespace dovoz {

Notifier::Registration Notifier::register_waiter()
{
    std::lock_guard lock(m_mutex);
    return Registration(*this, m_generation);
}

void Notifier::notify_waiters()
{
    {
        std::lock_guard lock(m_mutex);
        // Changed under the mutex, or a waiter could test the old count and miss the wake-up just
        // before sleeping.
        ++m_generation;
    }
    m_wake.notify_all();
}

void Notifier::Registration::wait()
{
    std::unique_lock lock(m_owner->m_mutex);
    m_owner->m_wake.wait(lock, [this] { return m_owner->m_generation != m_generation; });
}

bool Notifier::Registration::wait_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_owner->m_mutex);
    return m_owner->m_wake.wait_until(lock, deadline, [this] { return m_owner->m_generation != m_generation; });
}

} // namespace dovoz
