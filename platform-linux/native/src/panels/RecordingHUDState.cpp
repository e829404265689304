/*
 * Reads the core's JSON into a RecordingHUDState, derives from a model what the bar displays, and
 * computes the frames of the panel and the ring's strips. Decoding is all or nothing: one bad
 * field refuses the whole message. The functions share no state and depend on their arguments
 * alone, so they can be called in any order, but describeBar needs a model that holds a state.
 */
#include "platform-linux/native/src/panels/RecordingHUDState.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/src/json/value.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

// ---- The state on the wire ----

namespace {

std::optional<std::uint32_t> readU32(const cj::Value* value) {
    if (!value)
        return std::nullopt;
    auto number = value->as_unsigned();
    // The range is checked before narrowing, so 4294967296 gives none instead of wrapping to 0.
    if (!number || *number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// Absent or null reads as none; any other type refuses (the outer optional is empty).
std::optional<std::optional<std::string>> readOptionalText(const cj::Value* value) {
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (auto text = value->as_string())
        return std::optional<std::string>(*text);
    return std::nullopt;
}

std::optional<double> readNumber(const cj::Object& object, std::string_view key) {
    auto value = object.find(key);
    return value ? value->as_number() : std::nullopt;
}

}  // namespace

std::optional<RecordingHUDState> decodeRecordingHUDState(std::string_view json) {
    auto parsed = cj::Value::parse(utf8::lossy(json));
    if (!parsed || !parsed->as_object())
        return std::nullopt;
    const auto& root = *parsed->as_object();
    auto snapshotValue = root.find("snapshot");
    if (!snapshotValue || !snapshotValue->as_object())
        return std::nullopt;
    const auto& snapshot = *snapshotValue->as_object();
    RecordingHUDState state;
    auto id = readU32(snapshot.find("id"));
    auto revision = readU32(snapshot.find("revision"));
    auto elapsed = readU32(snapshot.find("elapsedMs"));
    auto phase = snapshot.find("phase");
    auto countdown = readU32(root.find("countdown"));
    auto path = readOptionalText(snapshot.find("path"));
    auto error = readOptionalText(snapshot.find("error"));
    // For `path` and `error` this tests the outer optional only: a missing or null text passes,
    // while a number there refuses the message.
    if (!id || !revision || !elapsed || !phase || !phase->as_string() || !countdown || !path ||
        !error)
        return std::nullopt;
    // Filled by position, so the order must follow Snapshot's members; id, revision and elapsed
    // share a type, and swapping them would still compile.
    state.snapshot = {*id, *revision, *phase->as_string(), *elapsed, *path, *error};
    state.countdown = *countdown;
    // Bounds may be left out, but once given they must be whole: an object without a height
    // refuses the message instead of reading as no bounds.
    if (auto bounds = root.find("bounds"); bounds && !bounds->is_null()) {
        auto object = bounds->as_object();
        if (!object)
            return std::nullopt;
        auto x = readNumber(*object, "x");
        auto y = readNumber(*object, "y");
        auto width = readNumber(*object, "width");
        auto height = readNumber(*object, "height");
        if (!x || !y || !width || !height)
            return std::nullopt;
        state.bounds = RecordingHUDState::Bounds{*x, *y, *width, *height};
    }
    return state;
}

// ---- What the bar shows ----

std::string elapsedText(std::uint32_t elapsedMs) {
    // Whole seconds, rounded down: 3725999 ms gives 3725 seconds, shown as "62:05".
    const std::uint32_t seconds = elapsedMs / 1000;
    return fmt::format("{:02d}:{:02d}", seconds / 60, seconds % 60);
}

RecordingHUDBar describeBar(const RecordingHUDModel& model) {
    RecordingHUDBar bar;
    // Read without a check, so the caller must have set the state.
    const auto& state = *model.state;
    const auto& phase = state.snapshot.phase;
    bar.failed = phase == "failed";
    bar.error = state.snapshot.error;
    bar.active = phase == "recording" || phase == "paused";
    bar.camera = model.cameraSlot;
    bar.cameraOff = model.cameraOff.value_or(false);
    // The camera slot can be there while no bubble exists; the control then shows as on but stays
    // disabled.
    bar.cameraEnabled = bar.active && model.cameraOff.has_value();
    bar.resume = phase == "paused" || phase == "resuming";
    const auto elapsed = elapsedText(state.snapshot.elapsedMs);
    // A countdown that has reached 0 goes to the last branch instead: it shows the elapsed time
    // and is announced as "Starting recording".
    if (phase == "countdown" && state.countdown > 0) {
        bar.status = RecordingHUDBar::StatusKind::countdown;
        bar.statusText = std::to_string(state.countdown);
        bar.statusAccessible = fmt::format("Recording starts in {} {}", state.countdown,
                                           state.countdown == 1 ? "second" : "seconds");
        bar.tone = RecordingHUDBar::Tone::red;
    } else if (phase == "finalizing") {
        bar.status = RecordingHUDBar::StatusKind::saving;
        bar.statusText = "Saving…";
        bar.statusAccessible = "Saving…";
        bar.tone = RecordingHUDBar::Tone::primary;
    } else {
        bar.status = RecordingHUDBar::StatusKind::time;
        bar.statusText = elapsed;
        bar.tone = phase == "recording" ? RecordingHUDBar::Tone::primary
                                        : RecordingHUDBar::Tone::secondary;
        if (phase == "countdown" || phase == "starting")
            bar.statusAccessible = "Starting recording";
        else if (phase == "pausing")
            bar.statusAccessible = "Pausing " + elapsed;
        else if (phase == "paused")
            bar.statusAccessible = "Paused " + elapsed;
        else if (phase == "resuming")
            bar.statusAccessible = "Resuming " + elapsed;
        else
            bar.statusAccessible = elapsed;
    }
    return bar;
}

// Growing {500, 200, 202, 52} to 420 × 84 keeps the centre at 601 and the bottom at 252, which
// gives {391, 168, 420, 84}.
HUDFrame resizedKeepingCentreAndBottom(const HUDFrame& current, double width, double height) {
    const double midX = current.x + current.width / 2;
    const double bottom = current.y + current.height;
    return {midX - width / 2, bottom - height, width, height};
}

HUDFrame newPanelFrame(const HUDFrame& visible) {
    // 101 is half the width of 202. In a visible frame of 1920 × 1080 at the origin this gives x
    // 859 and y 988, with the bottom at 1040. The size matches targetSize without camera or
    // failure.
    return {visible.x + visible.width / 2 - 101, visible.y + visible.height - 40 - 52, 202, 52};
}

std::pair<double, double> targetSize(bool failed, bool cameraSlot) {
    if (failed)
        return {420, 84};
    return {cameraSlot ? 242.0 : 202.0, 52};
}

std::array<HUDFrame, 4> ringFrames(const HUDFrame& bounds, const std::vector<HUDFrame>& screens,
                                   double width) {
    const double midX = bounds.x + bounds.width / 2;
    const double midY = bounds.y + bounds.height / 2;
    const auto holds = [&](const HUDFrame& s) {
        // The far edges are left out, so a centre on the border between two adjoining screens
        // belongs to just one of them.
        return midX >= s.x && midX < s.x + s.width && midY >= s.y && midY < s.y + s.height;
    };
    const auto found = std::ranges::find_if(screens, holds);
    const HUDFrame* screen =
        found != screens.end() ? &*found : (screens.empty() ? nullptr : &screens.front());
    const double right = bounds.x + bounds.width;
    const double bottom = bounds.y + bounds.height;
    // Each side is decided by itself, and with no screen known all four strips stay outside.
    const bool top = !screen || bounds.y - width >= screen->y;
    const bool below = !screen || bottom + width <= screen->y + screen->height;
    const bool left = !screen || bounds.x - width >= screen->x;
    const bool after = !screen || right + width <= screen->x + screen->width;
    // The top and bottom strips run over the corners. Bounds {100, 100, 400, 300} with width 2,
    // well inside the screen, give leftX 98, rightX 500 and span 404; with x 0 on a screen
    // starting at 0, leftX stays 0, rightX is 400 and span 402.
    const double leftX = left ? bounds.x - width : bounds.x;
    const double rightX = after ? right : right - width;
    const double span = rightX + width - leftX;
    return {HUDFrame{leftX, top ? bounds.y - width : bounds.y, span, width},
            HUDFrame{leftX, below ? bottom : bottom - width, span, width},
            HUDFrame{leftX, bounds.y, width, bounds.height},
            HUDFrame{rightX, bounds.y, width, bounds.height}};
}

}  // namespace pimo_capture_native
