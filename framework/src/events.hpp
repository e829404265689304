// The listeners that pages register for events, and who receives an event: every listener of
// it, or, for an event sent to one window, that window's listeners and those that asked for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_framework::events {

// What a listener accepts: events from any source ({"kind":"Any"}) or only events sent to one
// window ({"kind":"WebviewWindow","label":...}).
struct Target {
    std::optional<std::string> window;
    bool operator==(const Target&) const = default;
};

// One call of a page's handler: the view and page it lives in, its callback id, and the message
// {event, id, payload} as JSON text.
struct Delivery {
    std::string view;
    std::string page;
    std::uint64_t handler = 0;
    std::string message;
    bool operator==(const Delivery&) const = default;
};

class Registry {
  public:
    // Answers the listener id (from 1, never reused).
    std::uint64_t listen(std::string view, std::string page, std::string event, Target target,
                         std::uint64_t handler);

    // Only the view that registered a listener can remove it.
    bool unlisten(std::string_view view, std::string_view event, std::uint64_t id);

    // `to_window` empty: every listener of `event`. Set: listeners in that window that accept
    // any source, and listeners anywhere whose target is that window.
    std::vector<Delivery> deliveries(std::string_view event,
                                     const std::optional<std::string>& to_window,
                                     std::string_view payload_json) const;

    bool has_listener(std::string_view view, std::string_view event) const;

    // The page of `view` went away (reload, navigation, its process ended, window destroyed).
    void forget_view(std::string_view view);

  private:
    struct Listener {
        std::uint64_t id;
        std::string view;
        std::string page;
        std::string event;
        Target target;
        std::uint64_t handler;
    };
    std::vector<Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

// Letters, digits, "-", "/", ":" and "_"; not empty.
bool is_valid_name(std::string_view event);

// The message a handler receives: {"event": ..., "id": ..., "payload": ...}.
std::string message(std::string_view event, std::uint64_t id, std::string_view payload_json);

}  // namespace pimo_framework::events
