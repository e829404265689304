/*
 * Keeps the registered listeners in one list, in order of registration, and works out which of
 * them an event reaches. deliveries sends nothing itself: it returns one finished message per
 * accepting listener, with the view, page and handler the caller needs to pass it on.
 */
#include "framework/src/events.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace pimo_framework::events {

std::uint64_t Registry::listen(std::string view, std::string page, std::string event, Target target,
                               std::uint64_t handler) {
    // The counter never goes back, so an id kept after unlisten cannot match a later listener.
    auto id = next_id_++;
    listeners_.push_back(
        {id, std::move(view), std::move(page), std::move(event), std::move(target), handler});
    return id;
}

bool Registry::unlisten(std::string_view view, std::string_view event, std::uint64_t id) {
    auto found = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& each) {
        return each.id == id && each.view == view && each.event == event;
    });
    if (found == listeners_.end())
        return false;
    listeners_.erase(found);
    return true;
}

std::vector<Delivery> Registry::deliveries(std::string_view event,
                                           const std::optional<std::string>& to_window,
                                           std::string_view payload_json) const {
    std::vector<Delivery> out;
    for (const auto& each : listeners_) {
        if (each.event != event)
            continue;
        // For an event sent to "main", an untargeted listener in view "main" accepts and one in
        // "tools" does not; a listener in "tools" targeting "main" accepts, and one in "main"
        // targeting "tools" does not.
        bool accepts = !to_window || (each.target.window ? each.target.window == to_window
                                                         : each.view == *to_window);
        if (accepts)
            out.push_back(
                {each.view, each.page, each.handler, message(event, each.id, payload_json)});
    }
    return out;
}

bool Registry::has_listener(std::string_view view, std::string_view event) const {
    // The target is not considered: a listener counts even if it accepts events for another window
    // only.
    return std::any_of(listeners_.begin(), listeners_.end(), [&](const Listener& each) {
        return each.view == view && each.event == event;
    });
}

void Registry::forget_view(std::string_view view) {
    std::erase_if(listeners_, [&](const Listener& each) { return each.view == view; });
}

bool is_valid_name(std::string_view event) {
    return !event.empty() && std::all_of(event.begin(), event.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string message(std::string_view event, std::uint64_t id, std::string_view payload_json) {
    // The name is escaped as a JSON string, but the payload is inserted as it stands and must
    // already be valid JSON: "saved", 3 and "null" give {"event":"saved","id":3,"payload":null}.
    return fmt::format(R"({{"event":{},"id":{},"payload":{}}})", nlohmann::json(event).dump(), id,
                       payload_json);
}

}  // namespace pimo_framework::events
