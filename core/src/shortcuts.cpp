/*
 * Keeps which hotkey triggers which action, in a map that the JSON form describes directly. An
 * entry may hold no hotkey, which differs from a missing entry: the latter is later given its
 * default chord. assign relies on user_of to keep a hotkey from serving two actions.
 */
#include "core/src/shortcuts.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::shortcuts {

namespace {
constexpr std::string_view kModule = "pimo_capture_core::shortcuts";
}

void json_form(json::Enum<ShortcutAction>& form) {
    form.type("ShortcutAction", kModule, "Something a global hotkey can do.");
    form.variant(ShortcutAction::CaptureRegion, "CaptureRegion")
        .doc("Freeze the screen and drag a region (the classic capture).");
    form.variant(ShortcutAction::CaptureActiveWindow, "CaptureActiveWindow")
        .doc("Capture with the front-most window selected.");
    form.variant(ShortcutAction::CaptureFullScreen, "CaptureFullScreen")
        .doc("Capture with the whole display selected.");
    form.variant(ShortcutAction::OpenMainWindow, "OpenMainWindow")
        .doc("Open the main capture window.");
    form.variant(ShortcutAction::ToggleRecording, "ToggleRecording")
        .doc("Start recording selection, or stop the current recording.");
    form.variant(ShortcutAction::ToggleCamera, "ToggleCamera")
        .doc("Turn the camera off or on in the recording under way.");
}

void json_form(json::Newtype<Shortcuts>& form) {
    form.type("Shortcuts", kModule);
    form.inner(&Shortcuts::entries_);
}

std::optional<hotkey::Hotkey> Shortcuts::get(ShortcutAction action) const {
    const auto found = entries_.find(action);
    if (found == entries_.end())
        return std::nullopt;
    // The entry itself may be empty, so callers get the same nullopt for an action without a
    // hotkey and for one without an entry.
    return found->second;
}

std::expected<void, AssignError> Shortcuts::assign(ShortcutAction action,
                                                   std::optional<hotkey::Hotkey> hotkey) {
    if (hotkey) {
        if (auto valid = hotkey->validate(); !valid)
            return std::unexpected(AssignError{AssignError::Invalid{valid.error()}});
        // An action may be given the hotkey it already holds; only another holder is a conflict.
        // Both checks come before the write, so a refused assignment leaves the map as it was.
        if (const auto holder = user_of(*hotkey); holder && *holder != action)
            return std::unexpected(AssignError{AssignError::InUse{*holder}});
    }
    // Without a hotkey this stores an empty entry rather than erasing it, so the default chord
    // does not come back.
    entries_[action] = std::move(hotkey);
    return {};
}

std::optional<ShortcutAction> Shortcuts::user_of(const hotkey::Hotkey& hotkey) const {
    // Entries without a hotkey are skipped, and defaults that are not in the map are not seen
    // here.
    for (const auto& [action, held] : entries_)
        if (held && *held == hotkey)
            return action;
    return std::nullopt;
}

}  // namespace pimo_capture_core::shortcuts
