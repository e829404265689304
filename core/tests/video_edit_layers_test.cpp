// The checks of a recording's layer settings: sizes first, then the camera layer's layout, then
// its camera-off ranges.
#include "core/src/video_edit/layers.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pimo_capture_core::video_edit::layers {
namespace {

// A layer that passes the checks with its optional parts unset, so a case adds just the part it
// tests.
CameraLayer camera() {
    CameraLayer layer;
    layer.visible = true;
    layer.corner = LayerCorner::BottomRight;
    layer.size = 22;
    layer.shape = CameraShape::Rounded;
    return layer;
}

// The valid starting point of the cases. A refusal therefore comes from what the case changed.
RecordingLayers layers_with_camera() {
    return {camera(), true, 100, true, false, true, LayerCorner::BottomLeft, 100};
}

// Gives the error's text, or an empty string if the layers pass, so accepted and refused cases fit
// one table.
std::string refusal(const RecordingLayers& layers) {
    const Result<void> checked = layers.validate();
    return checked ? "" : checked.error().text();
}

// `count` ranges of 10 ms, 1 ms apart.
std::vector<TimeRange> spaced_ranges(std::uint32_t count) {
    std::vector<TimeRange> ranges;
    // Range i runs from 11i to 11i + 10: 0 to 10, then 11 to 21, and so on. The 1 ms gap is the
    // smallest the check accepts, so a long list is refused for its length alone.
    for (std::uint32_t i = 0; i < count; ++i)
        ranges.push_back({i * 11, i * 11 + 10});
    return ranges;
}

TEST(RecordingLayers, ChecksSizesThenTheCameraLayoutThenItsCameraOffRanges) {
    struct Case {
        const char* what;
        std::function<void(RecordingLayers&)> change;
        std::string refusal;
    };
    // One message for each stage of the check. The cases with two faults use them to show which
    // stage comes first.
    const std::string size = "invalid recording layer size";
    const std::string layout = "invalid camera layout";
    const std::string off = "invalid camera-off ranges";
    const Case cases[] = {
        {"as recorded", [](RecordingLayers&) {}, ""},
        {"no camera", [](RecordingLayers& l) { l.camera.reset(); }, ""},
        {"cursor 50", [](RecordingLayers& l) { l.cursor_size = 50; }, ""},
        {"cursor 300", [](RecordingLayers& l) { l.cursor_size = 300; }, ""},
        {"cursor 49", [](RecordingLayers& l) { l.cursor_size = 49; }, size},
        {"cursor 301", [](RecordingLayers& l) { l.cursor_size = 301; }, size},
        {"keyboard 50", [](RecordingLayers& l) { l.keyboard_size = 50; }, ""},
        {"keyboard 200", [](RecordingLayers& l) { l.keyboard_size = 200; }, ""},
        {"keyboard 49", [](RecordingLayers& l) { l.keyboard_size = 49; }, size},
        {"keyboard 201", [](RecordingLayers& l) { l.keyboard_size = 201; }, size},
        {"cursor and camera size",
         [](RecordingLayers& l) {
             // Both sizes are out of range. The cursor is checked first, so its message is
             // returned and not the layout one that the camera size alone would give.
             l.cursor_size = 1;
             l.camera->size = 1;
         },
         size},
        {"camera 10", [](RecordingLayers& l) { l.camera->size = 10; }, ""},
        {"camera 45", [](RecordingLayers& l) { l.camera->size = 45; }, ""},
        {"camera 9", [](RecordingLayers& l) { l.camera->size = 9; }, layout},
        {"camera 46", [](RecordingLayers& l) { l.camera->size = 46; }, layout},
        {"position at the far corner",
         [](RecordingLayers& l) {
             // 10000 is the largest value on either axis and is still allowed; the next case goes
             // one past it.
             l.camera->position = CameraPosition{10000, 10000};
         },
         ""},
        {"position past the travel",
         [](RecordingLayers& l) {
             l.camera->position = CameraPosition{10001, 0};
         },
         layout},
        {"roundness 50", [](RecordingLayers& l) { l.camera->roundness = 50; }, ""},
        {"roundness 51", [](RecordingLayers& l) { l.camera->roundness = 51; }, layout},
        {"zoom 100",
         [](RecordingLayers& l) {
             l.camera->framing = CameraFraming{100, 0, 0};
         },
         ""},
        {"zoom 300",
         [](RecordingLayers& l) {
             // Takes the highest zoom and the furthest crop together, as each limit is itself
             // allowed.
             l.camera->framing = CameraFraming{300, 10000, 10000};
         },
         ""},
        {"zoom 99",
         [](RecordingLayers& l) {
             l.camera->framing = CameraFraming{99, 0, 0};
         },
         layout},
        {"zoom 301",
         [](RecordingLayers& l) {
             l.camera->framing = CameraFraming{301, 0, 0};
         },
         layout},
        {"crop past the travel",
         [](RecordingLayers& l) {
             // The zoom of 150 is valid, so the refusal comes from the crop offset alone.
             l.camera->framing = CameraFraming{150, 10001, 0};
         },
         layout},
        {"size and camera-off ranges",
         [](RecordingLayers& l) {
             // 50 is above the camera's limit of 45, and the range is empty. The layout message
             // shows that the ranges are looked at after the layout.
             l.camera->size = 50;
             l.camera->hidden = {{5, 5}};
         },
         layout},
        {"touching ranges",
         [](RecordingLayers& l) {
             // The first range ends at 100 where the second begins. That is refused: two ranges
             // that meet have to be given as one, and the next case shows that 1 ms between them
             // is enough.
             l.camera->hidden = {{0, 100}, {100, 200}};
         },
         off},
        {"ranges 1 ms apart",
         [](RecordingLayers& l) {
             l.camera->hidden = {{0, 100}, {101, 200}};
         },
         ""},
        {"ranges out of order",
         [](RecordingLayers& l) {
             // Each range is valid by itself. The list is neither sorted nor merged by the check,
             // so a caller must pass it in time order.
             l.camera->hidden = {{200, 300}, {0, 100}};
         },
         off},
        {"an empty range",
         [](RecordingLayers& l) {
             // A range must end after it starts; equal ends cover no time.
             l.camera->hidden = {{5, 5}};
         },
         off},
        {"1,024 ranges", [](RecordingLayers& l) { l.camera->hidden = spaced_ranges(1024); }, ""},
        {"1,025 ranges", [](RecordingLayers& l) { l.camera->hidden = spaced_ranges(1025); }, off},
        // Camera-off ranges are not held against the video's length.
        {"ranges far past any video",
         [](RecordingLayers& l) {
             // Close to the top of the 32-bit range, 4,294,967,295, so the comparison also has to
             // hold for values that a signed 32-bit number could not take.
             l.camera->hidden = {{4'000'000'000u, 4'000'000'001u}};
         },
         ""},
    };
    for (const Case& c : cases) {
        // A new copy for each case keeps one change from reaching the next.
        RecordingLayers layers = layers_with_camera();
        c.change(layers);
        EXPECT_EQ(refusal(layers), c.refusal) << c.what;
    }
}

}  // namespace
}  // namespace pimo_capture_core::video_edit::layers
