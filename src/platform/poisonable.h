#pragma once
// A mutex around a value that remembers when a holder failed part-way through
// an update (an exception left the critical section). Later holders can see
// that the value may be half-changed and answer as their operation says
// instead of crashing. Any thread.

#include <exception>
#include <mutex>
#include <utility>

namespace dovoz {

template<typename T>
class Poisonable {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_lock(std::move(other.m_lock))
            , m_exceptions_at_entry(other.m_exceptions_at_entry)
        {
        }
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;
        Guard& operator=(Guard&&) = delete;

        ~Guard()
        {
            // Leaving through an exception means the update may be torn.
            if (m_owner && std::uncaught_exceptions() > m_exceptions_at_entry)
                m_owner->m_poisoned = true;
        }

        // True when an earlier holder failed part-way; the value is still reachable.
        [[nodiscard]] bool poisoned() const { return m_owner->m_poisoned; }
        // Marks the value as torn, for a holder that fails without throwing.
        void poison() { m_owner->m_poisoned = true; }

        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        friend class Poisonable;
        explicit Guard(Poisonable& owner)
            : m_owner(&owner)
            , m_lock(owner.m_mutex)
            , m_exceptions_at_entry(std::uncaught_exceptions())
        {
        }

        Poisonable* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    Poisonable() = default;
    explicit Poisonable(T value) : m_value(std::move(value)) { }

    [[nodiscard]] Guard lock() { return Guard(*this); }

    [[nodiscard]] bool is_poisoned()
    {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }

private:
    std::mutex m_mutex;
    T m_value {};          // Guarded by m_mutex.
    bool m_poisoned { false }; // Guarded by m_mutex.
};

} // namespace dovoz
