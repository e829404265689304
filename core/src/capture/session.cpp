/*
 * Describes the session records to the JSON layer, one `json_form` overload per type, each tying a
 * name to the members behind it. `SessionInfo` is the outermost record and holds values of the
 * other types. The doc texts repeat the `///` comments of the header, so a change to one belongs
 * in both.
 */
#include "core/src/capture/session.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_core::capture {
namespace {
constexpr std::string_view kModule = "pimo_capture_core::capture";
}

void json_form(json::Newtype<SessionId>& form) {
    form.type("SessionId", kModule);
    // The member stands for the whole type: session 3 is written 3, not as an object.
    form.inner(&SessionId::value);
}

void json_form(json::Enum<CaptureMode>& form) {
    form.type("CaptureMode", kModule,
              "How a capture starts. Every mode opens the same overlay; they differ in what is\n"
              "selected when it appears. A window is captured as the front window.")
        .tagged();
    // Variant names are given in Pascal case here but written in camel case under `kind`:
    // `FullScreen` becomes {"kind":"fullScreen"}.
    form.variant(CaptureMode::Region, "Region")
        .doc("Nothing: the user drags a region (or clicks a window).");
    form.variant(CaptureMode::FullScreen, "FullScreen").doc("The whole display under the cursor.");
    form.variant(CaptureMode::ActiveWindow, "ActiveWindow").doc("The front-most window.");
}

void json_form(json::Record<InitialSelection>& form) {
    form.type("InitialSelection", kModule, "A selection in local logical points of `display`.");
    form.field("display", &InitialSelection::display);
    form.field("rect", &InitialSelection::rect);
}

void json_form(json::Record<FrameInfo>& form) {
    form.type("FrameInfo", kModule,
              "What the UI needs to know about one display of a session. A recording selection "
              "has\nno frame of it: the pixel size is what the display shows.");
    form.field("display", &FrameInfo::display);
    form.field("pixel_width", &FrameInfo::pixel_width);
    form.field("pixel_height", &FrameInfo::pixel_height);
}

void json_form(json::Record<SessionInfo>& form) {
    form.type("SessionInfo", kModule);
    form.field("recording", &SessionInfo::recording);
    form.field("recording_mode", &SessionInfo::recording_mode)
        .doc(
            "Which source the user chose before this recording selection opened. Set together\n"
            "with `recording`; a screenshot session has none.");
    form.field("id", &SessionInfo::id);
    form.field("frames", &SessionInfo::frames);
    // The order carries meaning: `window_under` takes the first match as the front-most window, so
    // sorting this list would change its answer.
    form.field("windows", &SessionInfo::windows)
        .doc(
            "Windows on screen at capture time, front to back: the Active Window and "
            "picked-window\nselections, window recording sources and capture metadata. Region "
            "never snaps.");
    // Null when nothing is preselected, as in a recording selection.
    form.field("selection", &SessionInfo::selection)
        .doc("What the overlay has selected when it appears, set by the capture mode.");
}

}  // namespace pimo_capture_core::capture
