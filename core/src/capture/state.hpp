// Internal to the capture service and its export leases: the phase of the service and the active
// session, behind the one lock that the leases share.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "core/src/capture/session.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_core::capture::detail {

using SharedFrame = std::shared_ptr<const ports::DisplayFrame>;

// The active session: made once by a begin and never changed afterwards except for its flags.
struct Session {
    SessionInfo info;
    // Empty for a recording selection.
    std::unordered_map<geometry::DisplayId, SharedFrame> frames;
    time::ZonedTime captured_at;
    geometry::DisplayId reveal_display;
    bool revealed = false;
    bool output_reserved = false;
};

struct Idle {};
// A begin is under way and owns the right to install the next session.
struct Reserved {};
struct Active {
    Session session;
};
// The session with this number was dropped; its overlays are being taken down.
struct Closing {
    SessionId id;
};
using Phase = std::variant<Idle, Reserved, Active, Closing>;

struct State {
    std::mutex lock;
    Phase phase;  // guarded by `lock`

    // The active session if it has number `id`; call with `lock` held.
    Session* active(SessionId id) {
        auto* active = std::get_if<Active>(&phase);
        return active && active->session.info.id == id ? &active->session : nullptr;
    }
};

}  // namespace pimo_capture_core::capture::detail
