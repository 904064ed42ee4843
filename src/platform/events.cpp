/*
 * Stores events for later inspection or passes them on to a changing set of sinks. Both kinds
 * guard their list with a mutex, and readers receive copies, so later emits don't alter a returned
 * list.
 */
#include "platform/events.h"

#include <algorithm>

namespace dovoz {

void RecordingEventSink::emit(std::string const& event, OrderedJson const& payload)
{
    std::lock_guard lock(m_mutex);
    m_events.push_back({ event, payload });
}

std::vector<RecordingEventSink::Recorded> RecordingEventSink::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RecordingEventSink::Recorded> RecordingEventSink::events_named(std::string const& event) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Recorded> out;
    for (auto const& recorded : m_events)
        if (recorded.event == event)
            out.push_back(recorded);
    return out;
}

void RecordingEventSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

void FanOutEventSink::add(std::shared_ptr<EventSink> sink)
{
    std::lock_guard lock(m_mutex);
    m_sinks.push_back(std::move(sink));
}

void FanOutEventSink::remove(EventSink const* sink)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sinks, [sink](auto const& held) { return held.get() == sink; });
}

void FanOutEventSink::emit(std::string const& event, OrderedJson const& payload)
{
    // Copies the list so the lock is free during delivery: a sink may call add() or remove() from
    // its own emit() without deadlock. A sink removed meanwhile lives on through the copied
    // pointer and may still get this event.
    std::vector<std::shared_ptr<EventSink>> sinks;
    {
        std::lock_guard lock(m_mutex);
        sinks = m_sinks;
    }
    for (auto const& sink : sinks)
        sink->emit(event, payload);
}

} // namespace dovoz
