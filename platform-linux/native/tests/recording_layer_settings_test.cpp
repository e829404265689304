// Layer settings: their checks, the camera-off ranges and their limit, the shared binary search,
// and the strict JSON form.
#include <gtest/gtest.h>

#include <vector>

#include "core/src/json.hpp"
#include "platform-linux/native/src/recording/RecordingLayerSettings.hpp"

namespace pimo_capture_native {
namespace {

namespace cj = pimo_capture_core::json;

// Checks the layer settings as plain values, without any project on disk. Validation and JSON
// failures run from tables: a case makes one small change to a valid start and names the message
// it expects, where an empty text means success. The camera-off ranges are followed from being
// added, through merging, to the question whether a given time is hidden. Ranges are held in
// milliseconds and asked about in microseconds, and they include their start but not their end.
std::string validationMessage(const RecordingLayerSettings& settings) {
    auto valid = settings.validate();
    return valid ? "" : valid.error().message;
}

TEST(RecordingLayerSettings, ValidateChecksBoundsInOrder) {
    const std::string kLayout = "Invalid camera layout";
    const std::string kHidden = "Invalid camera-off ranges";
    const std::string kSize = "Invalid recording layer size";
    using Change = void (*)(RecordingLayerSettings&);
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        Change change;
        std::string error;
    };
    const Case cases[] = {
        {"defaults", [](RecordingLayerSettings&) {}, ""},
        {"size 10", [](auto& s) { s.camera->size = 10; }, ""},
        {"size 45", [](auto& s) { s.camera->size = 45; }, ""},
        {"size 9", [](auto& s) { s.camera->size = 9; }, kLayout},
        {"size 46", [](auto& s) { s.camera->size = 46; }, kLayout},
        {"position 10000",
         [](auto& s) {
             // Both axes accept 10'000 itself; one more on either is too much.
             s.camera->position = {{10'000, 10'000}};
         },
         ""},
        {"position 10001",
         [](auto& s) {
             s.camera->position = {{0, 10'001}};
         },
         kLayout},
        {"roundness 50", [](auto& s) { s.camera->roundness = 50; }, ""},
        {"roundness 51", [](auto& s) { s.camera->roundness = 51; }, kLayout},
        {"zoom 100",
         [](auto& s) {
             // The first value is the zoom, valid from 100 to 300 with both ends included. The
             // other two share the upper limit of the position.
             s.camera->framing = {{100, 0, 10'000}};
         },
         ""},
        {"zoom 300",
         [](auto& s) {
             s.camera->framing = {{300, 0, 0}};
         },
         ""},
        {"zoom 99",
         [](auto& s) {
             s.camera->framing = {{99, 0, 0}};
         },
         kLayout},
        {"zoom 301",
         [](auto& s) {
             s.camera->framing = {{301, 0, 0}};
         },
         kLayout},
        {"framing x",
         [](auto& s) {
             s.camera->framing = {{100, 10'001, 0}};
         },
         kLayout},
        {"1024 ranges",
         [](auto& s) {
             s.camera->hidden.emplace();
             // Ranges of 5 ms with gaps of 5 ms are sorted and apart, so only their number can
             // decide the result.
             for (std::uint32_t i = 0; i < 1024; ++i)
                 s.camera->hidden->push_back({i * 10, i * 10 + 5});
         },
         ""},
        {"1025 ranges",
         [](auto& s) {
             // Filled directly, since hide() would merge the last range and never exceed the
             // limit.
             s.camera->hidden.emplace();
             for (std::uint32_t i = 0; i < 1025; ++i)
                 s.camera->hidden->push_back({i * 10, i * 10 + 5});
         },
         kHidden},
        {"touching",
         [](auto& s) {
             // Stored ranges need a gap between them: 100 ends the first and starts the second,
             // which hide() would have joined into one.
             s.camera->hidden = {{{0, 100}, {100, 200}}};
         },
         kHidden},
        {"empty range",
         [](auto& s) {
             s.camera->hidden = {{{50, 50}}};
         },
         kHidden},
        {"unsorted",
         [](auto& s) {
             // Each range is valid by itself; only their order is wrong.
             s.camera->hidden = {{{200, 300}, {100, 150}}};
         },
         kHidden},
        {"cursor 49", [](auto& s) { s.cursorSize = 49; }, kSize},
        {"cursor 300 keyboard 200",
         [](auto& s) {
             // The upper ends differ: 200 is the last valid keyboard size, while the cursor still
             // passes at 300.
             s.cursorSize = 300;
             s.keyboardSize = 200;
         },
         ""},
        {"keyboard 201", [](auto& s) { s.keyboardSize = 201; }, kSize},
        {"keyboard 49", [](auto& s) { s.keyboardSize = 49; }, kSize},
        {"camera wins",
         [](auto& s) {
             // Both values are out of range, and the message shows that the camera is checked
             // before the sizes.
             s.keyboardSize = 201;
             s.camera->size = 9;
         },
         kLayout},
    };
    for (const auto& c : cases) {
        RecordingLayerSettings settings;
        // Most changes write through the camera, so it must hold a value before they run.
        settings.camera.emplace();
        c.change(settings);
        EXPECT_EQ(validationMessage(settings), c.error) << c.name;
    }
}

TEST(CameraLayerSettings, HideMergesTouchingRangesAndMergesAtTheLimit) {
    CameraLayerSettings camera;
    // An empty range is dropped without even creating the list.
    camera.hide({5, 5});
    EXPECT_FALSE(camera.hidden.has_value());
    camera.hide({0, 100});
    camera.hide({100, 200});
    EXPECT_EQ(camera.hidden, (std::vector<SourceTimeRange>{{0, 200}}));
    // Lies wholly inside the stored range, so the end must not shrink back to 180.
    camera.hide({150, 180});
    EXPECT_EQ(camera.hidden, (std::vector<SourceTimeRange>{{0, 200}}));
    camera.hide({250, 260});
    EXPECT_EQ(camera.hidden, (std::vector<SourceTimeRange>{{0, 200}, {250, 260}}));

    // Up to the limit every range stands apart; beyond it the camera stays off in between.
    CameraLayerSettings toggled;
    // With 1024 ranges allowed, the last one added runs from 10'230 to 10'235.
    for (std::uint32_t i = 0; i < CameraLayerSettings::maxHidden; ++i)
        EXPECT_EQ(toggled.hide({i * 10, i * 10 + 5}), CameraLayerSettings::HideOutcome::stored);
    // There is no room for one more entry, so the last range is stretched to 20'005 and covers the
    // gap as well.
    EXPECT_EQ(toggled.hide({20'000, 20'005}), CameraLayerSettings::HideOutcome::mergedAtLimit);
    // Overlaps the stretched range and needs no new entry, so it counts as stored although the
    // list is full; the end moves to 20'010.
    EXPECT_EQ(toggled.hide({20'003, 20'010}), CameraLayerSettings::HideOutcome::stored);
    ASSERT_EQ(toggled.hidden->size(), CameraLayerSettings::maxHidden);
    EXPECT_EQ(toggled.hidden->back(), (SourceTimeRange{10'230, 20'010}));
    EXPECT_TRUE(toggled.validate());
    // 15 seconds was never passed to hide(); it is off only because the merge bridged the gap.
    EXPECT_TRUE(toggled.hides(15'000'000));
}

TEST(CameraLayerSettings, HidesAtTimesInsideARange) {
    CameraLayerSettings camera;
    EXPECT_FALSE(camera.hides(0));
    camera.hidden = {{{1000, 2000}}};
    EXPECT_FALSE(camera.hides(999'999));
    EXPECT_TRUE(camera.hides(1'000'000));
    EXPECT_TRUE(camera.hides(1'999'999));
    EXPECT_FALSE(camera.hides(2'000'000));
    camera.hidden = {{{0, 5}}};
    // Dividing by 1000 rounds towards zero, so -999 µs becomes 0 ms and falls inside the range,
    // while -1000 µs becomes -1 ms and falls before it.
    EXPECT_TRUE(camera.hides(-999));
    EXPECT_FALSE(camera.hides(-1000));
}

TEST(RecordingUpperBound, CountsKeysAtMostTheValue) {
    const std::vector<std::int64_t> keys = {0, 10, 10, 20};
    const auto identity = [](std::int64_t k) { return k; };
    EXPECT_EQ(recordingUpperBound(keys, -1, identity), 0);
    // Equal keys are all counted, so the result less one is the index of the last key not above
    // the value. The keys must be in ascending order.
    EXPECT_EQ(recordingUpperBound(keys, 10, identity), 3);
    EXPECT_EQ(recordingUpperBound(keys, 20, identity), 4);
    EXPECT_EQ(recordingUpperBound(std::vector<std::int64_t>{}, 5, identity), 0);
}

TEST(RecordingLayerSettings, JsonLeavesAbsentValuesOutAndReadsStrictly) {
    EXPECT_EQ(
        cj::write(CameraLayerSettings{}).value(),
        R"({"corner":"bottomRight","mirror":false,"shape":"rounded","size":22,"visible":true})");
    CameraLayerSettings full;
    full.position = {{1, 2}};
    full.aspect = CameraLayerSettings::Aspect::wide;
    full.roundness = 7;
    full.framing = {{150, 3, 4}};
    full.hidden = {{{1, 2}}};
    const std::string text = cj::write(full).value();
    EXPECT_EQ(cj::read<CameraLayerSettings>(text).value(), full);
    // A list that is present but empty must come back as such and not turn into an absent one.
    CameraLayerSettings emptyHidden;
    emptyHidden.hidden.emplace();
    EXPECT_EQ(cj::read<CameraLayerSettings>(cj::write(emptyHidden).value()).value(), emptyHidden);

    // Holds just the fields that can't be left out, in another order than the writer's, so reading
    // can't depend on the order.
    const std::string required =
        R"("visible":true,"corner":"topLeft","size":22,"shape":"circle","mirror":true)";
    // Null means absent for an optional field; for a required one, such as visible in the table
    // below, it is an error.
    auto nullAspect = cj::read<CameraLayerSettings>("{" + required + R"(,"aspect":null})");
    ASSERT_TRUE(nullAspect);
    EXPECT_FALSE(nullAspect->aspect);
    EXPECT_EQ(nullAspect->corner, LayerCorner::topLeft);
    struct Case {
        std::string text;
        std::string error;
    };
    // The numbers lie just outside or well outside their types: u16 ends at 65'535 and u32 at
    // 4'294'967'295, and neither takes a negative value. They must be refused, not wrapped.
    const Case failures[] = {
        {R"({"visible":true,"corner":"topLeft","size":22,"shape":"circle"})",
         "missing field `mirror`"},
        {R"({"visible":true,"corner":"TopLeft","size":22,"shape":"circle","mirror":true})",
         "unknown variant `TopLeft`"},
        {R"({"visible":true,"corner":"topLeft","size":70000,"shape":"circle","mirror":true})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"visible":true,"corner":"topLeft","size":-1,"shape":"circle","mirror":true})",
         "invalid value: integer `-1`, expected u16"},
        {"{" + required + R"(,"hidden":[{"startMs":4294967296,"endMs":1}]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"visible":true,"corner":"topLeft","shape":"circle","mirror":true})",
         "missing field `size`"},
        {R"({"visible":null,"corner":"topLeft","size":22,"shape":"circle","mirror":true})",
         "invalid type: null"},
    };
    for (const auto& c : failures) {
        auto read = cj::read<CameraLayerSettings>(c.text);
        ASSERT_FALSE(read) << c.text;
        // Only the start is compared, so the reader may add further detail after the expected
        // words.
        EXPECT_TRUE(read.error().text().starts_with(c.error)) << read.error().text();
    }
    EXPECT_FALSE(cj::read<RecordingLayerSettings>(R"({"camera":null,"cursor":true})"));
}

}  // namespace
}  // namespace pimo_capture_native
