#pragma once
// Events from native code to every web view ("chat-stream", "download-progress",
// ...). Payloads travel only as JSON. emit() may be called from any thread; a
// failure to deliver is the sender's to ignore.

#include "platform/json.h"
#include "platform/record.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dovoz {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string const& event, OrderedJson const& payload) = 0;
};

// An event's name bound to its payload's type, declared once beside the
// payload; the command table names it in the rows of the commands that send it.
template<typename Payload> struct Event {
    std::string_view name;
};

// Sends the payload as its declaration writes it.
template<typename Payload> void emit(EventSink& sink, Event<Payload> event, Payload const& payload)
{
    sink.emit(std::string(event.name), write_value(payload));
}

// Drops every event; for commands run where nobody listens.
class NullEventSink final : public EventSink {
public:
    void emit(std::string const&, OrderedJson const&) override { }
};

// Keeps every event in order, for tests.
class RecordingEventSink final : public EventSink {
public:
    struct Recorded {
        std::string event;
        OrderedJson payload;
    };

    void emit(std::string const& event, OrderedJson const& payload) override;
    [[nodiscard]] std::vector<Recorded> events() const;
    [[nodiscard]] std::vector<Recorded> events_named(std::string const& event) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Recorded> m_events; // Guarded by m_mutex.
};

// Sends to several sinks, e.g. every connected page.
class FanOutEventSink final : public EventSink {
public:
    void add(std::shared_ptr<EventSink> sink);
    void remove(EventSink const* sink);
    void emit(std::string const& event, OrderedJson const& payload) override;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<EventSink>> m_sinks; // Guarded by m_mutex.
};

} // namespace dovoz
