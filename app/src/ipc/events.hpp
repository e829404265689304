// Typed events: each payload record travels under one name, its type name in kebab-case. The
// event list (in its fixed order) is part of the typed description; mounting it fills the
// registry that every emission reads. Emitting returns the framework's error for the emitter to
// log; it never becomes a command error.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <fmt/format.h>

#include "core/src/json.hpp"
#include "framework/src/application.hpp"
#include "framework/src/error.hpp"

namespace pimo_capture_lib::ipc {

struct EventRecord {
    std::uint32_t number = 0;  // place in the event list, from 1
    std::string name;          // "capture-ready"
    pimo_capture_core::json::TypeRef payload;
    std::type_index type = typeid(void);
};

// `CaptureReady` → "capture-ready".
std::string event_name(std::string_view type_name);

class EventList {
  public:
    template <typename T>
    void add(std::uint32_t number) {
        auto payload = pimo_capture_core::json::Codec<T>::type();
        add({number, event_name(payload.name), std::move(payload), typeid(T)});
    }
    // In list order.
    std::vector<const EventRecord*> records() const;
    // A name or number given twice: start-up stops.
    std::optional<std::string> fault() const;

  private:
    void add(EventRecord record);
    std::map<std::uint32_t, EventRecord> records_;
    std::vector<std::string> faults_;
};

// From payload record type to event name; filled once at set-up, then only read.
class EventRegistry {
  public:
    std::expected<void, std::string> mount(const EventList& list);
    std::optional<std::string> name_of(std::type_index type) const;

  private:
    mutable std::shared_mutex mutex_;  // guards `names_`
    std::map<std::type_index, std::string> names_;
};

// The registry that `emit` reads: mounted by the set-up step before anything can emit.
EventRegistry& event_registry();

namespace detail {

struct Event {
    std::string name;
    std::string payload_json;
};

template <typename T>
pimo_framework::Result<Event> event_of(const T& record) {
    auto name = event_registry().name_of(typeid(T));
    if (!name)
        return pimo_framework::fail(fmt::format("no event is mounted for {}",
                                                pimo_capture_core::json::Codec<T>::type().name));
    auto payload = pimo_capture_core::json::write(record);
    if (!payload)
        return pimo_framework::fail(std::string(payload.error().text()));
    return Event{std::move(*name), std::move(*payload)};
}

}  // namespace detail

// To every page of every window.
template <typename T>
pimo_framework::Result<void> emit(pimo_framework::application::Application& app, const T& record) {
    auto event = detail::event_of(record);
    if (!event)
        return std::unexpected(event.error());
    return app.emit(std::move(event->name), std::move(event->payload_json));
}

// To the pages of the window `label` only.
template <typename T>
pimo_framework::Result<void> emit_to(pimo_framework::application::Application& app,
                                     std::string_view label, const T& record) {
    auto event = detail::event_of(record);
    if (!event)
        return std::unexpected(event.error());
    return app.emit_to(std::string(label), std::move(event->name), std::move(event->payload_json));
}

}  // namespace pimo_capture_lib::ipc
