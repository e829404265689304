/*
 * Moves one variant between the idle, owned and dialog phases. A caller reserves with begin, ties
 * the returned token to a session with bind, may pass through prepareDialog and resumeDialog, and
 * ends with release or abandon. The methods that answer a bool leave the state untouched when they
 * answer false.
 */
#include "platform-linux/native/src/capture/CaptureFocusState.hpp"

#include <cstdlib>
#include <limits>

#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

std::optional<CaptureFocusState::Owner> CaptureFocusState::owner() const {
    if (const auto* owned = std::get_if<Owned>(&phase_))
        return owned->owner;
    if (const auto* dialog = std::get_if<Dialog>(&phase_))
        return dialog->owner;
    return std::nullopt;
}

CaptureFocusState::Owner CaptureFocusState::begin() {
    // An unbound reservation is shared: two calls of begin both give token 1. After bind(1, 7) the
    // next begin gives token 2 and displaces session 7, even while its focus is lent to a dialog.
    if (auto current = owner(); current && !current->session)
        return *current;
    if (next_ == std::numeric_limits<std::uint64_t>::max()) {
        log::logger(log::target("focus")).critical("capture focus tokens ran out");
        std::abort();
    }
    Owner fresh{++next_, std::nullopt};
    phase_ = Owned{fresh};
    return fresh;
}

bool CaptureFocusState::bind(std::uint64_t token, std::uint32_t session) {
    auto* owned = std::get_if<Owned>(&phase_);
    // An outdated token is refused, and so is a second session; binding the same session again
    // succeeds and changes nothing.
    if (!owned || owned->owner.token != token ||
        (owned->owner.session && *owned->owner.session != session))
        return false;
    owned->owner.session = session;
    return true;
}

bool CaptureFocusState::prepareDialog(std::uint32_t session) {
    auto* owned = std::get_if<Owned>(&phase_);
    if (!owned || owned->owner.session != session)
        return false;
    phase_ = Dialog{owned->owner};
    return true;
}

bool CaptureFocusState::resumeDialog(std::uint32_t session) {
    auto* dialog = std::get_if<Dialog>(&phase_);
    if (!dialog || dialog->owner.session != session)
        return false;
    phase_ = Owned{dialog->owner};
    return true;
}

bool CaptureFocusState::release(std::uint32_t session) {
    auto current = owner();
    if (!current || current->session != session)
        return false;
    phase_ = Idle{};
    return true;
}

std::optional<CaptureFocusState::Owner> CaptureFocusState::abandon() {
    auto previous = owner();
    phase_ = Idle{};
    return previous;
}

}  // namespace pimo_capture_native
