// The recording HUD's state as the core sends it (strictly read), the model its views read, and
// what the bar shows for a model: the HUD's rules apart from GTK and X.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo_capture_native {

// A panel's frame in global logical points, origin at the top left.
struct HUDFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const HUDFrame&) const = default;
};

struct RecordingHUDState {
    struct Snapshot {
        std::uint32_t id = 0;
        std::uint32_t revision = 0;
        std::string phase;
        std::uint32_t elapsedMs = 0;
        std::optional<std::string> path;
        std::optional<std::string> error;
        bool operator==(const Snapshot&) const = default;
    };
    // Global logical points, origin at the top left of the desktop.
    struct Bounds {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Bounds&) const = default;
    };

    Snapshot snapshot;
    std::uint32_t countdown = 0;
    std::optional<Bounds> bounds;
    bool operator==(const RecordingHUDState&) const = default;
};

// The strict reader: none when a required key is missing or null, a value has the wrong type, or
// an unsigned field is not an integer in 0..4294967295. Unknown keys are ignored; ill-formed
// UTF-8 is replaced first.
std::optional<RecordingHUDState> decodeRecordingHUDState(std::string_view json);

// The HUD action codes.
enum class RecordingHUDAction : std::uint32_t { pause = 0, resume = 1, stop = 2, dismiss = 4 };

struct RecordingHUDModel {
    std::optional<RecordingHUDState> state;
    // Absent while no camera bubble exists; otherwise whether the camera layer is off.
    std::optional<bool> cameraOff;
    bool cameraSlot = false;
};

// What the bar shows for one model: the view's rules, apart from GTK.
struct RecordingHUDBar {
    enum class StatusKind { countdown, time, saving };
    enum class Tone { red, primary, secondary };
    StatusKind status = StatusKind::time;
    std::string statusText;  // the number, the elapsed text or "Saving…"
    std::string statusAccessible;
    Tone tone = Tone::secondary;
    bool active = false;  // recording or paused: the controls are enabled
    bool camera = false;  // the camera control is there
    bool cameraOff = false;
    bool cameraEnabled = false;
    bool resume = false;  // Resume in place of Pause
    bool failed = false;  // the failure card instead of the bar
    std::optional<std::string> error;

    // What needs the bar to be rebuilt: everything but texts and enabling.
    bool sameLayout(const RecordingHUDBar& other) const {
        return status == other.status && camera == other.camera && resume == other.resume &&
               failed == other.failed;
    }
};

// "mm:ss" of the recorded time; the minutes keep counting past 59.
std::string elapsedText(std::uint32_t elapsedMs);
// The bar of a model that holds a state.
RecordingHUDBar describeBar(const RecordingHUDModel& model);

// The panel's frame for `size` keeping the centre and bottom edge of `current`.
HUDFrame resizedKeepingCentreAndBottom(const HUDFrame& current, double width, double height);
// A new panel's frame in the visible frame `visible`: centred, its bottom 40 points above.
HUDFrame newPanelFrame(const HUDFrame& visible);
// 420 × 84 when failed; 242 × 52 with the camera slot; else 202 × 52.
std::pair<double, double> targetSize(bool failed, bool cameraSlot);

// The red ring's strips (top, bottom, left, right), `width` points thick, just outside `bounds`
// so that a recording of the bounds never holds them. A side whose strip would leave the screen
// under the bounds' centre (`screens`, the first one when none holds it) keeps its strip just
// inside instead: the recording then paints the screen under it back.
std::array<HUDFrame, 4> ringFrames(const HUDFrame& bounds, const std::vector<HUDFrame>& screens,
                                   double width);

}  // namespace pimo_capture_native
