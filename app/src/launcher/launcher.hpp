// The records the capture launcher shows and sends, the work windows' title-bar insets and what
// to do with the image editor's output file, with their JSON forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/json/form.hpp"
#include "core/src/recording.hpp"
#include "core/src/settings.hpp"

namespace pimo_capture_lib::launcher {

// What a launch from the launcher captures.
enum class CaptureSource : std::uint8_t { Region, ActiveWindow, Screen };

// One capture source of the launcher with its hotkey's label ("Ctrl+Shift+A").
struct LauncherShortcut {
    CaptureSource source = CaptureSource::Region;
    std::string label;
    bool operator==(const LauncherShortcut&) const = default;
};

struct CaptureLauncherState {
    pimo_capture_core::settings::CaptureTool tool =
        pimo_capture_core::settings::CaptureTool::Screenshot;
    pimo_capture_core::recording::RecordingSnapshot recording;
    bool selection_open = false;
    bool screen_capture_granted = false;
    // Region, active window, full screen, in this order: those with a hotkey in force.
    std::vector<LauncherShortcut> shortcuts;
    bool operator==(const CaptureLauncherState&) const = default;
};

// The payload of `capture-tool-changed`.
struct CaptureToolChanged {
    pimo_capture_core::settings::CaptureTool tool =
        pimo_capture_core::settings::CaptureTool::Screenshot;
    bool operator==(const CaptureToolChanged&) const = default;
};

void json_form(pimo_capture_core::json::Enum<CaptureSource>& form);
void json_form(pimo_capture_core::json::Record<LauncherShortcut>& form);
void json_form(pimo_capture_core::json::Record<CaptureLauncherState>& form);
void json_form(pimo_capture_core::json::Record<CaptureToolChanged>& form);

struct TitleBarInsets {
    double height = 0;
    double buttons_end = 0;
    bool operator==(const TitleBarInsets&) const = default;
};

void json_form(pimo_capture_core::json::Record<TitleBarInsets>& form);

enum class ImageFileAction : std::uint8_t { Reveal, Trash };

void json_form(pimo_capture_core::json::Enum<ImageFileAction>& form);

}  // namespace pimo_capture_lib::launcher
