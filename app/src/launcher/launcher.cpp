/*
 * Gives the launcher's records and enums their JSON form by naming the type, its module and its
 * fields or variants. The names are written out as strings next to the member pointers, so
 * renaming a C++ member leaves its JSON name unchanged, and a new member stays out of the form
 * until it gets a line here.
 */
#include "app/src/launcher/launcher.hpp"

namespace pimo_capture_lib::launcher {

namespace json = pimo_capture_core::json;

namespace {
constexpr std::string_view kModule = "pimo_capture_lib::launcher";
}

// A new source needs a variant here and a case in `mode_of`, which otherwise turns it into a
// region capture.
void json_form(json::Enum<CaptureSource>& form) {
    form.type("CaptureSource", kModule);
    form.variant(CaptureSource::Region, "Region");
    form.variant(CaptureSource::ActiveWindow, "ActiveWindow");
    form.variant(CaptureSource::Screen, "Screen");
}

void json_form(json::Record<LauncherShortcut>& form) {
    form.type("LauncherShortcut", kModule);
    form.field("source", &LauncherShortcut::source);
    form.field("label", &LauncherShortcut::label);
}

void json_form(json::Record<CaptureLauncherState>& form) {
    form.type("CaptureLauncherState", kModule);
    form.field("tool", &CaptureLauncherState::tool);
    form.field("recording", &CaptureLauncherState::recording);
    form.field("selection_open", &CaptureLauncherState::selection_open);
    form.field("screen_capture_granted", &CaptureLauncherState::screen_capture_granted);
    form.field("shortcuts", &CaptureLauncherState::shortcuts);
}

void json_form(json::Record<CaptureToolChanged>& form) {
    form.type("CaptureToolChanged", kModule);
    form.field("tool", &CaptureToolChanged::tool);
}

// The module named here differs from the C++ namespace the struct lives in, and the third argument
// is descriptive text that belongs to the type.
void json_form(pimo_capture_core::json::Record<TitleBarInsets>& form) {
    form.type("TitleBarInsets", "pimo_capture_lib::window_lifecycle",
              "Where a page's own toolbar goes in a window with a toolbar title bar\n"
              "(`platform::toolbar_chrome`): the title bar's height and where the window buttons "
              "end,\nin points.");
    form.field("height", &TitleBarInsets::height);
    form.field("buttons_end", &TitleBarInsets::buttons_end);
}

void json_form(pimo_capture_core::json::Enum<ImageFileAction>& form) {
    form.type("ImageFileAction", "pimo_capture_lib::image_editor::output");
    form.variant(ImageFileAction::Reveal, "Reveal");
    form.variant(ImageFileAction::Trash, "Trash");
}

}  // namespace pimo_capture_lib::launcher
