/*
 * Turns a hotkey action or chord into what its callers need: a name for logs, a default chord, two
 * display texts and the callback to run. Nothing is kept between calls, so each result depends on
 * the arguments alone. A press enters through dispatch, which logs it, switches on the action and
 * calls the matching std::function in Actions. When that function is empty, a debug line takes its
 * place.
 */
#include "app/src/shortcuts/shortcuts.hpp"

#include <array>
#include <string_view>

#include "core/src/json/form.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::shortcuts {

namespace log = pimo_capture_core::log;
using pimo_capture_core::capture::CaptureMode;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::shortcuts";

// Removes at most one prefix: "KeyA" gives "A", "Digit1" gives "1", and "F5" comes back whole. The
// result is a view into the argument's characters, so it must be used while that text is alive.
std::string_view without_prefix(std::string_view key) {
    for (std::string_view prefix : {"Key", "Digit"})
        if (key.starts_with(prefix))
            return key.substr(prefix.size());
    return key;
}

template <typename F>
void run_or_log(const F& action, ShortcutAction which) {
    if (action)
        action();
    else
        log::debug(kTarget, "no action for {} yet", variant_name(which));
}

}  // namespace

void json_form(pimo_capture_core::json::Enum<HotkeyProblem>& form) {
    form.type("HotkeyProblem", "pimo_capture_lib::shortcuts::registry",
              "Why a saved hotkey does nothing.");
    form.variant(HotkeyProblem::Reserved, "Reserved")
        .doc("The desktop itself uses the keys; the chord was not registered.");
    form.variant(HotkeyProblem::Unavailable, "Unavailable")
        .doc(
            "The system refused to register the chord, for example because another application "
            "holds it.");
}

std::string_view variant_name(ShortcutAction action) {
    // Indexed by the enumerator's numeric value, so the names must follow the order of
    // ShortcutAction, and a new action needs its name added here at the same position.
    static constexpr std::array<std::string_view, 6> kNames = {
        "CaptureRegion",  "CaptureActiveWindow", "CaptureFullScreen",
        "OpenMainWindow", "ToggleRecording",     "ToggleCamera"};
    return kNames[static_cast<std::size_t>(action)];
}

std::optional<Hotkey> default_hotkey(ShortcutAction action) {
    switch (action) {
        case ShortcutAction::CaptureRegion:
            return Hotkey{.command = true, .shift = true, .key = "Digit1"};
        case ShortcutAction::ToggleRecording:
            return Hotkey{.command = true, .shift = true, .key = "Digit2"};
        default:
            return std::nullopt;
    }
}

std::string accelerator(const Hotkey& hotkey) {
    std::string text;
    // The list fixes the order of the modifiers, so equal chords always read the same. Control,
    // shift and "KeyA" give "Ctrl+Shift+KeyA".
    for (auto [held, name] : {std::pair{hotkey.control, "Ctrl+"}, std::pair{hotkey.option, "Alt+"},
                              std::pair{hotkey.shift, "Shift+"}, std::pair{hotkey.command, "Cmd+"}})
        if (held)
            text += name;
    return text + hotkey.key;
}

std::string symbol_label(const Hotkey& hotkey) {
    std::string text;
    for (auto [held, name] :
         {std::pair{hotkey.control, "Ctrl+"}, std::pair{hotkey.option, "Alt+"},
          std::pair{hotkey.shift, "Shift+"}, std::pair{hotkey.command, "Super+"}})
        if (held)
            text += name;
    return text.append(without_prefix(hotkey.key));
}

void dispatch(const Actions& actions, ShortcutAction action) {
    log::info(kTarget, "hotkey of {} pressed", variant_name(action));
    // begin_capture takes a mode, so it cannot go through run_or_log, which calls without
    // arguments. The test matters because calling an empty std::function throws
    // std::bad_function_call.
    auto capture = [&](CaptureMode mode) {
        if (actions.begin_capture)
            actions.begin_capture(mode);
        else
            log::debug(kTarget, "no action for {} yet", variant_name(action));
    };
    switch (action) {
        case ShortcutAction::CaptureRegion:
            return capture(CaptureMode::Region);
        case ShortcutAction::CaptureActiveWindow:
            return capture(CaptureMode::ActiveWindow);
        case ShortcutAction::CaptureFullScreen:
            return capture(CaptureMode::FullScreen);
        case ShortcutAction::OpenMainWindow:
            return run_or_log(actions.present_main, action);
        case ShortcutAction::ToggleRecording:
            return run_or_log(actions.toggle_recording, action);
        case ShortcutAction::ToggleCamera:
            return run_or_log(actions.toggle_camera, action);
    }
}

}  // namespace pimo_capture_lib::shortcuts
