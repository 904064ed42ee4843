#pragma once
// Events from native code to every web view ("chat-stream", "download-progress",
// ...). Payloads travel only as JSON. emit() may be called from any thread; a
// failure to deliver is the sender's to ignore.

#include "platform/json.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dovoz {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string const& event, OrderedJson const& payload) = 0;
};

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
