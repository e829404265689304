/*
 * Collects the typed events in a numbered list and maps each payload type to its event name.
 * Set-up fills an EventList, mounts it in the one shared registry, and event_of then looks names
 * up there; emitting a type that was not mounted fails.
 */
#include "app/src/ipc/events.hpp"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

namespace pimo_capture_lib::ipc {

// Each capital after the first character gets its own dash, so a run of capitals is split:
// "ABTest" gives "a-b-test".
std::string event_name(std::string_view type_name) {
    std::string out;
    for (char c : type_name) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            if (!out.empty())
                out += '-';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

// On a clash the earlier record stays, the new one is dropped and a fault is noted for mount to
// report.
void EventList::add(EventRecord record) {
    for (const auto& [number, existing] : records_) {
        if (existing.name == record.name) {
            faults_.push_back(fmt::format("two events are named {}", record.name));
            return;
        }
    }
    if (records_.contains(record.number)) {
        faults_.push_back(fmt::format("events {} and {} share the number {}",
                                      records_.at(record.number).name, record.name, record.number));
        return;
    }
    records_.emplace(record.number, std::move(record));
}

// The pointers refer into the list's map, so they must not outlive the list.
std::vector<const EventRecord*> EventList::records() const {
    std::vector<const EventRecord*> out;
    for (const auto& [number, record] : records_)
        out.push_back(&record);
    return out;
}

std::optional<std::string> EventList::fault() const {
    if (faults_.empty())
        return std::nullopt;
    return faults_.front();
}

std::expected<void, std::string> EventRegistry::mount(const EventList& list) {
    if (auto problem = list.fault())
        return std::unexpected(std::move(*problem));
    std::unique_lock lock(mutex_);
    for (const EventRecord* record : list.records()) {
        // Types are unique across mounts: mounting the same list again fails at its first record.
        if (names_.contains(record->type))
            return std::unexpected(fmt::format("event {} is mounted twice", record->name));
        names_.emplace(record->type, record->name);
    }
    return {};
}

std::optional<std::string> EventRegistry::name_of(std::type_index type) const {
    std::shared_lock lock(mutex_);
    auto found = names_.find(type);
    if (found == names_.end())
        return std::nullopt;
    // Returns a copy, so the caller's string does not depend on the lock.
    return found->second;
}

EventRegistry& event_registry() {
    static EventRegistry registry;
    return registry;
}

}  // namespace pimo_capture_lib::ipc
