// Feeds arbitrary bytes, as the arguments of a recording start from a page ({"target":…,
// "options":…}), to the option and target readers, the selection check and the recording service.
// Nothing may crash; options read never carry a countdown that is not on offer and write back to
// text that reads to the same options; a target the selection check accepts is accepted by the
// service too and lies on its display.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/src/json.hpp"
#include "core/src/ports/recording.hpp"
#include "core/src/recording.hpp"
#include "core/src/recording/selection.hpp"

namespace {

namespace core = pimo_capture_core;
namespace json = core::json;
using core::Result;
using core::recording::RecordingId;
using core::recording::RecordingTarget;
using core::recording::options::RecordingOptions;

void check(bool holds) {
    if (!holds)
        std::abort();
}

// The service only selects here; no call reaches the engine.
class IdleRecorder final : public core::ports::Recorder {
  public:
    Result<void> start(RecordingId, RecordingTarget, RecordingOptions,
                       const std::filesystem::path&) override {
        return {};
    }
    Result<void> pause(RecordingId) override { return {}; }
    Result<void> resume(RecordingId) override { return {}; }
    Result<core::ports::StoppedRecording> stop(RecordingId) override { return {}; }
    Result<void> check_health(RecordingId) override { return {}; }
    Result<void> abort(RecordingId) override { return {}; }
};

// Two displays that differ where coordinate mistakes would show. The first has scale 2, so its
// 1440 × 900 points give a frame of 2880 × 1800 pixels; the second has scale 1 and starts at
// (1440, -200), so its origin is neither zero nor positive. The ids 1 and 2 must follow the order
// of the frames, because check_target turns an id into an index.
core::capture::SessionInfo selection_session() {
    core::capture::SessionInfo session;
    session.recording = RecordingId{1};
    session.frames = {
        {core::geometry::Display{core::geometry::DisplayId{1}, {0, 0, 1440, 900}, 2.0}, 2880, 1800},
        {core::geometry::Display{core::geometry::DisplayId{2}, {1440, -200, 1512, 982}, 1.0}, 1512,
         982},
    };
    session.windows = {core::window::WindowInfo{core::window::WindowId{7}, {5, 5, 50, 50}, "", ""}};
    return session;
}

// Expects options that came out of the reader, which has to refuse a bad countdown itself; options
// built by hand could fail the first check without any fault in the reader.
void check_options(const RecordingOptions& options) {
    check(options.validate_countdown().has_value());
    auto text = json::write(options);
    check(text.has_value());
    auto again = json::read<RecordingOptions>(*text);
    check(again.has_value() && *again == options);
}

bool finite(const core::geometry::Rect& rect) {
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
           std::isfinite(rect.height);
}

void check_target(const RecordingTarget& target) {
    const auto* region = std::get_if<core::recording::RegionTarget>(&target);
    // JSON has no number for infinity or NaN, and NaN does not even equal itself, so only a finite
    // region is asked to round-trip. A target that is not a region has no rectangle to test.
    if (!region || finite(region->rect)) {
        auto text = json::write(target);
        check(text.has_value());
        auto again = json::read<RecordingTarget>(*text);
        check(again.has_value() && *again == target);
    }

    // Built once and never changed, so inputs cannot influence each other through it.
    static const core::capture::SessionInfo session = selection_session();
    auto resolved = core::recording::selection::resolve_selection(session, target);
    // A new service for each target, so no selection left by an earlier input can make
    // begin_selection refuse.
    core::recording::RecordingService service(std::make_shared<IdleRecorder>());
    const RecordingId id = service.begin_selection().value();
    auto selected = service.select(id, target, RecordingOptions{});
    // The rule runs one way only: a target refused by the selection check says nothing about the
    // service, whose answer is then ignored.
    if (!resolved)
        return;
    // This is the id set in selection_session, not the `id` the service gave out above.
    check(resolved->recording == RecordingId{1});
    check(selected.has_value());
    if (region) {
        check(resolved->bounds.has_value() && finite(*resolved->bounds));
        // Display 2 is frames[1]. The index relies on the early return above: an id that is not in
        // the session must not get here, as 0 would wrap around to a huge index.
        const auto& display = session.frames[region->display.value - 1].display.bounds;
        check(resolved->bounds->x >= display.x && resolved->bounds->y >= display.y);
        // The region is measured from its display's own corner, while the resolved bounds are in
        // desktop coordinates, hence the two kinds of comparison. Half a point of overhang is
        // tolerated: on display 1, x 1000 with width 440.5 ends at 1440.5 and passes, while width
        // 441 fails.
        check(region->rect.x + region->rect.width <= display.width + 0.5);
        check(region->rect.y + region->rect.height <= display.height + 0.5);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The whole input is first tried as bare options and as a bare target, so short inputs reach
    // both readers without the outer object.
    if (auto options = json::read<RecordingOptions>(text))
        check_options(*options);
    if (auto target = json::read<RecordingTarget>(text))
        check_target(*target);
    auto value = json::Value::parse(text);
    if (!value)
        return 0;
    // Each member is looked up and read by itself, so unreadable options do not keep the target
    // from being checked.
    if (const json::Value* options = value->find("options"))
        if (auto read = json::from_value<RecordingOptions>(*options))
            check_options(*read);
    if (const json::Value* target = value->find("target"))
        if (auto read = json::from_value<RecordingTarget>(*target))
            check_target(*read);
    return 0;
}
