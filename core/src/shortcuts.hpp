// The user's assignment of global hotkeys to the actions they trigger, kept so that no hotkey
// serves two actions.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <variant>

#include "core/src/hotkey.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::shortcuts {

/// Something a global hotkey can do.
enum class ShortcutAction : std::uint8_t {
    /// Freeze the screen and drag a region (the classic capture).
    CaptureRegion,
    /// Capture with the front-most window selected.
    CaptureActiveWindow,
    /// Capture with the whole display selected.
    CaptureFullScreen,
    /// Open the main capture window.
    OpenMainWindow,
    /// Start recording selection, or stop the current recording.
    ToggleRecording,
    /// Turn the camera off or on in the recording under way.
    ToggleCamera,
};

// Every action, in declaration order (which is also their sort order).
inline constexpr std::array<ShortcutAction, 6> kActions = {
    ShortcutAction::CaptureRegion,     ShortcutAction::CaptureActiveWindow,
    ShortcutAction::CaptureFullScreen, ShortcutAction::OpenMainWindow,
    ShortcutAction::ToggleRecording,   ShortcutAction::ToggleCamera,
};

// JSON form: the camelCase name ("captureRegion"), with the documentation of each action.
void json_form(json::Enum<ShortcutAction>& form);

// Why `Shortcuts::assign` refused a hotkey.
struct AssignError {
    // The hotkey is not acceptable at all.
    struct Invalid {
        hotkey::HotkeyError error;
        bool operator==(const Invalid&) const = default;
    };
    // Another action already holds an equal hotkey.
    struct InUse {
        ShortcutAction holder;
        bool operator==(const InUse&) const = default;
    };
    std::variant<Invalid, InUse> reason;
    bool operator==(const AssignError&) const = default;
};

// Per action, either no entry (nothing was ever saved, so the application may add its default),
// an entry without a hotkey (the user cleared it), or an entry with a hotkey. The default value
// is empty. `assign` keeps any two entries from holding equal hotkeys; a map read from a file may
// still hold invalid or repeated ones, and is then answered as it stands.
class Shortcuts {
  public:
    using Entries = std::map<ShortcutAction, std::optional<hotkey::Hotkey>>;

    Shortcuts() = default;
    explicit Shortcuts(Entries entries) : entries_(std::move(entries)) {}

    const Entries& entries() const { return entries_; }
    bool has_entry(ShortcutAction action) const { return entries_.contains(action); }

    // The action's hotkey; none when it has no entry or its entry was cleared.
    std::optional<hotkey::Hotkey> get(ShortcutAction action) const;

    // Gives the action `hotkey`, or clears it when none (creating an entry either way). A hotkey is
    // validated first (`Invalid`), then refused when another action holds an equal one (`InUse`);
    // a refusal leaves every entry as it was.
    std::expected<void, AssignError> assign(ShortcutAction action,
                                            std::optional<hotkey::Hotkey> hotkey);

    // The first action, in action order, whose entry holds a hotkey equal to `hotkey`.
    std::optional<ShortcutAction> user_of(const hotkey::Hotkey& hotkey) const;

    bool operator==(const Shortcuts&) const = default;

    // JSON form: an object with the JSON name of each action that has an entry, in action order,
    // and its hotkey or null; an unknown action name fails the read.
    friend void json_form(json::Newtype<Shortcuts>& form);

  private:
    Entries entries_;
};

}  // namespace pimo_capture_core::shortcuts
