// The JSON forms of the video editor's records: keys in writer order, what is left out or read as
// absent, the array forms, and the typed descriptions the pages' bindings are made from.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/src/json.hpp"
#include "core/src/video_edit.hpp"

namespace pimo_capture_core::video_edit {
namespace {

using layers::CameraAspect;
using layers::CameraFraming;
using layers::CameraLayer;
using layers::CameraPosition;
using layers::CameraShape;
using layers::CameraSourceSize;
using layers::LayerCorner;
using layers::RecordingLayerInfo;
using layers::RecordingLayers;
using plan::VideoExportPlan;
using plan::VideoExportQuality;
using plan::VideoExportRequest;
using plan::VideoExportSettings;
using timing::TimeRange;

// The shortest form of a camera layer: the five keys that are written whatever the layer holds.
// Tests compare against it and also splice it into larger texts.
constexpr const char* kFiveKeyCamera =
    R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded","mirror":false})";

// The same layer as `kFiveKeyCamera`. `mirror` is not set here, so the comparison also relies on
// its default of false.
const CameraLayer kFiveKeyLayer = [] {
    CameraLayer layer;
    layer.visible = true;
    layer.corner = LayerCorner::BottomRight;
    layer.size = 22;
    layer.shape = CameraShape::Rounded;
    return layer;
}();

// Gives "read" on success and otherwise the error's message, so a table can hold both outcomes as
// one string. `message()` has no position; `text()` adds the line and column.
template <typename T>
std::string read_error(std::string_view text) {
    auto read = json::read<T>(text);
    return read ? "read" : read.error().message();
}

TEST(VideoEditJson, ACameraLayerLeavesOutWhatItLacks) {
    // The optional members are unset and `hidden` is empty, and none of them leaves a key behind.
    EXPECT_EQ(json::write(kFiveKeyLayer).value(), kFiveKeyCamera);

    CameraLayer framed = kFiveKeyLayer;
    framed.framing = CameraFraming{150, 2500, 0};
    EXPECT_EQ(json::write(framed).value(),
              R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded",)"
              R"("mirror":false,"framing":{"zoom":150,"x":2500,"y":0}})");

    CameraLayer full = framed;
    full.position = CameraPosition{10000, 0};
    full.aspect = CameraAspect::Wide;
    // Zero is a set value and is written. Only an empty optional is left out.
    full.roundness = 0;
    // These members are set in a different order from the keys below: `framing` comes first here
    // but is written after `roundness`. The order of the text belongs to the record, not to the
    // caller.
    full.hidden = {{0, 500}, {600, 900}};
    const std::string written = json::write(full).value();
    EXPECT_EQ(written,
              R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded",)"
              R"("mirror":false,"position":{"x":10000,"y":0},"aspect":"wide","roundness":0,)"
              R"("framing":{"zoom":150,"x":2500,"y":0},)"
              R"("hidden":[{"startMs":0,"endMs":500},{"startMs":600,"endMs":900}]})");
    EXPECT_EQ(json::read<CameraLayer>(written).value(), full);
}

TEST(VideoEditJson, ACameraLayerReadsWhatItLacksAsAbsent) {
    struct Case {
        std::string text;
        std::string outcome;
    };
    // For the optional members null means absent, and the unknown key `zoom` is ignored. `hidden`
    // is a list, so it may be missing but not null. An array may stop after the five required
    // elements: four are too few, and an eleventh is refused as trailing characters. Where both
    // `corner` and `mirror` are missing, the first in field order is reported. 70000 does not fit
    // into 16 bits, whose largest value is 65535.
    const Case cases[] = {
        {kFiveKeyCamera, "read"},
        {R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded","mirror":false,)"
         R"("position":null,"aspect":null,"roundness":null,"framing":null,"zoom":3})",
         "read"},
        {R"([true,"bottomRight",22,"rounded",false])", "read"},
        {R"([true,"bottomRight",22,"rounded",false,null,null,null,null,[]])", "read"},
        {R"([true,"bottomRight",22,"rounded"])",
         "invalid length 4, expected struct CameraLayer with 10 elements"},
        {R"([true,"bottomRight",22,"rounded",false,null,null,null,null,[],0])",
         "trailing characters"},
        {R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded","mirror":false,)"
         R"("hidden":null})",
         "invalid type: null, expected a sequence"},
        {R"({"visible":true,"size":22,"shape":"rounded"})", "missing field `corner`"},
        {R"({"visible":true,"corner":"bottomRight","size":70000,"shape":"rounded","mirror":false})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"visible":true,"corner":"top-left","size":22,"shape":"rounded","mirror":false})",
         "unknown variant `top-left`, expected one of `topLeft`, `topRight`, `bottomLeft`, "
         "`bottomRight`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_error<CameraLayer>(c.text), c.outcome) << c.text;
        if (c.outcome == "read") {
            // Every text that can be read here describes the same five-key layer, whichever way
            // the rest is marked as absent.
            EXPECT_EQ(json::read<CameraLayer>(c.text).value(), kFiveKeyLayer) << c.text;
        }
    }
}

TEST(VideoEditJson, LayerSetsWriteEveryKeyAndReadTheirArrayForm) {
    // Without a camera the key is still written, as null, unlike the optional members inside a
    // camera layer.
    const RecordingLayers no_camera{std::nullopt,          true, 100, false, true, false,
                                    LayerCorner::TopRight, 150};
    const std::string written = json::write(no_camera).value();
    EXPECT_EQ(written,
              R"({"camera":null,"cursor":true,"cursorSize":100,"clicks":false,"spotlight":true,)"
              R"("keyboard":false,"keyboardCorner":"topRight","keyboardSize":150})");
    // The `camera` key is missing altogether here, and that reads the same as null.
    EXPECT_EQ(json::read<RecordingLayers>(
                  R"({"cursor":true,"cursorSize":100,"clicks":false,"spotlight":true,)"
                  R"("keyboard":false,"keyboardCorner":"topRight","keyboardSize":150})")
                  .value(),
              no_camera);
    EXPECT_EQ(
        json::read<RecordingLayers>(R"([null,true,100,false,true,false,"topRight",150])").value(),
        no_camera);
    // The array form has no optional tail: seven of eight elements are refused, while a camera
    // layer may stop early.
    EXPECT_EQ(read_error<RecordingLayers>(R"([null,true,100,false,true,false,"topRight"])"),
              "invalid length 7, expected struct RecordingLayers with 8 elements");
    EXPECT_EQ(read_error<RecordingLayers>(
                  R"({"cursor":true,"clicks":false,"spotlight":true,"keyboard":false,)"
                  R"("keyboardCorner":"topRight","keyboardSize":150})"),
              "missing field `cursorSize`");
}

TEST(VideoEditJson, LayerInformationWritesAllFourKeys) {
    RecordingLayerInfo info{
        {kFiveKeyLayer, false, 50, true, false, true, LayerCorner::TopLeft, 200},
        true,
        {},
        std::nullopt};
    // The empty warnings and the unknown source size are both written, as an empty list and as
    // null, so a reader finds the same four keys whatever the values.
    EXPECT_EQ(json::write(info).value(),
              std::string(R"({"defaults":{"camera":)") + kFiveKeyCamera +
                  R"(,"cursor":false,"cursorSize":50,"clicks":true,"spotlight":false,)"
                  R"("keyboard":true,"keyboardCorner":"topLeft","keyboardSize":200},)"
                  R"("keyboardCaptured":true,"warnings":[],"cameraSourceSize":null})");

    info.warnings = {"Microphone was silent"};
    info.camera_source_size = CameraSourceSize{1920, 1080};
    // Filled values are checked by a round trip, since the empty ones are compared as text above.
    EXPECT_EQ(json::read<RecordingLayerInfo>(json::write(info).value()).value(), info);

    const std::string defaults = json::write(info.defaults).value();
    // Leaves out the warnings and the source size, which have defaults when read.
    // `keyboardCaptured` has none, as the last check shows.
    const auto without_warnings = json::read<RecordingLayerInfo>(R"({"defaults":)" + defaults +
                                                                 R"(,"keyboardCaptured":true})");
    // An assertion that ends the test, because the lines after it dereference the result.
    ASSERT_TRUE(without_warnings) << without_warnings.error().message();
    EXPECT_TRUE(without_warnings->warnings.empty());
    EXPECT_FALSE(without_warnings->camera_source_size);
    EXPECT_EQ(read_error<RecordingLayerInfo>(R"({"defaults":)" + defaults + "}"),
              "missing field `keyboardCaptured`");
}

TEST(VideoEditJson, RangesReadWholeMillisecondsInEitherOrder) {
    // Reading does not compare the two ends, so a range that runs backwards is kept as written.
    // Code that needs ordered ranges has to check them itself.
    EXPECT_EQ(json::read<TimeRange>(R"({"startMs":20,"endMs":10})").value(), (TimeRange{20, 10}));
    // 4294967295 is the largest value of the 32-bit fields and must pass unchanged.
    EXPECT_EQ(json::read<TimeRange>("[0,4294967295]").value(), (TimeRange{0, 4294967295u}));
    EXPECT_EQ(read_error<TimeRange>(R"({"startMs":10.5,"endMs":20})"),
              "invalid type: floating point `10.5`, expected u32");
    EXPECT_EQ(read_error<TimeRange>("[1]"),
              "invalid length 1, expected struct TimeRange with 2 elements");
}

TEST(VideoEditJson, APlanReadsItsDefaultsAndRefusesWhatIsMissing) {
    const auto plan =
        json::read<VideoExportPlan>(R"({"segments":[{"startMs":0,"endMs":1000}],"overlays":[]})");
    ASSERT_TRUE(plan) << plan.error().message();
    // Missing settings read as high quality with audio, and missing layers as none.
    EXPECT_EQ(plan->settings, (VideoExportSettings{VideoExportQuality::High, true}));
    EXPECT_FALSE(plan->layers);
    EXPECT_EQ(json::read<VideoExportPlan>(R"({"segments":[],"overlays":[],"layers":null})").value(),
              VideoExportPlan{});
    // The outer array holds the segments and then the overlays; settings and layers are left off
    // the end and take their defaults. The overlay lists x, y, width and height, then its ranges,
    // so `[1,2,3,4,[[0,50]]]` is one placement shown from 0 to 50 ms.
    const auto from_array = json::read<VideoExportPlan>(R"([[[0,100]],[[1,2,3,4,[[0,50]]]]])");
    EXPECT_EQ(from_array->segments, (std::vector<TimeRange>{{0, 100}}));
    EXPECT_EQ(from_array->overlays, (std::vector<plan::OverlayPlacement>{{1, 2, 3, 4, {{0, 50}}}}));
    EXPECT_EQ(from_array->settings, VideoExportSettings{});

    struct Case {
        std::string text;
        std::string error;
    };
    // Settings may be missing as a whole, but once given they must be complete: `quality` alone
    // does not bring in the default for `includeAudio`. The two lists have no default, and null
    // does not stand for an empty one.
    const Case cases[] = {
        {R"({"segments":[]})", "missing field `overlays`"},
        {R"({"overlays":[]})", "missing field `segments`"},
        {R"({"segments":null,"overlays":[]})", "invalid type: null, expected a sequence"},
        {R"({"segments":[],"overlays":[],"settings":{"quality":"high"}})",
         "missing field `includeAudio`"},
        {R"({"segments":[],"overlays":[],"settings":{"quality":"medium","includeAudio":true}})",
         "unknown variant `medium`, expected `high` or `compact`"},
        {R"({"segments":[],"overlays":[{"x":-1,"y":0,"width":1,"height":1,"ranges":[]}]})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"segments":[],"overlays":[{"x":0,"y":0,"width":1,"height":1}]})",
         "missing field `ranges`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_error<VideoExportPlan>(c.text), c.error) << c.text;
}

TEST(VideoEditJson, TheExportRequestRefusesARepeatedKey) {
    // The unknown key `extra` is passed over, whereas a known key given twice is an error below.
    const auto request =
        json::read<VideoExportRequest>(R"({"plan":{"segments":[],"overlays":[]},"destination":)"
                                       R"("/home/me/Movies/edited.mp4","extra":1})");
    ASSERT_TRUE(request) << request.error().message();
    EXPECT_EQ(request->destination, "/home/me/Movies/edited.mp4");

    // Uses `text()` to check the position too. The second `destination` key starts at column 58
    // and is 13 characters long with its quotes, so column 70 is its closing quote: the error is
    // raised at the key, before its value is read.
    EXPECT_EQ(json::read<VideoExportRequest>(
                  R"({"plan":{"segments":[],"overlays":[]},"destination":"/a","destination":"/b"})")
                  .error()
                  .text(),
              "duplicate field `destination` at line 1 column 70");
    // The rule holds inside nested records as well. The message names the inner key without the
    // path to it.
    EXPECT_EQ(read_error<VideoExportRequest>(
                  R"({"destination":"/a","plan":{"segments":[],"overlays":[],"overlays":[]}})"),
              "duplicate field `overlays`");
    // Both keys are missing, and the first in field order is the one reported.
    EXPECT_EQ(read_error<VideoExportRequest>("{}"), "missing field `plan`");
}

TEST(VideoEditJson, ExportSnapshotsWriteAllSevenKeys) {
    struct Case {
        VideoExportSnapshot snapshot;
        std::string json;
    };
    // Progress is a 32-bit float written with the shortest digits that give it back, so 0.29 stays
    // 0.29 and does not show the longer digits of its double value. Whole values keep their `.0`.
    // JSON has no form for NaN, so it becomes null. A session is written as its bare number,
    // without an object around it.
    const Case cases[] = {
        {{1, std::nullopt, 0, VideoExportPhase::Idle, 0.0f, std::nullopt, std::nullopt},
         R"({"revision":1,"session":null,"job":0,"phase":"idle","progress":0.0,"path":null,)"
         R"("error":null})"},
        {{7, EditorSessionId{2}, 3, VideoExportPhase::Exporting, 0.25f, std::nullopt, std::nullopt},
         R"({"revision":7,"session":2,"job":3,"phase":"exporting","progress":0.25,"path":null,)"
         R"("error":null})"},
        {{8, EditorSessionId{2}, 3, VideoExportPhase::Exporting, 0.29f, std::nullopt, std::nullopt},
         R"({"revision":8,"session":2,"job":3,"phase":"exporting","progress":0.29,"path":null,)"
         R"("error":null})"},
        {{9, EditorSessionId{2}, 3, VideoExportPhase::Exporting, NAN, std::nullopt, std::nullopt},
         R"({"revision":9,"session":2,"job":3,"phase":"exporting","progress":null,"path":null,)"
         R"("error":null})"},
        {{10, EditorSessionId{2}, 3, VideoExportPhase::Completed, 1.0f, "/m/a.mp4", std::nullopt},
         R"({"revision":10,"session":2,"job":3,"phase":"completed","progress":1.0,)"
         R"("path":"/m/a.mp4","error":null})"},
        {{11, std::nullopt, 3, VideoExportPhase::Failed, 0.0f, std::nullopt,
          "platform error: disk full"},
         R"({"revision":11,"session":null,"job":3,"phase":"failed","progress":0.0,"path":null,)"
         R"("error":"platform error: disk full"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::write(c.snapshot).value(), c.json);
}

TEST(VideoEditJson, VideoAndPreviewRecords) {
    EXPECT_EQ(json::write(VideoInfo{1500, 1920, 1080}).value(),
              R"({"durationMs":1500,"width":1920,"height":1080})");
    EXPECT_EQ(json::write(preview::PreviewPhase::Ended).value(), R"("ended")");
    // Whole numbers in floating-point fields keep a decimal part, so the rate of 1 is written as
    // 1.0.
    EXPECT_EQ(json::write(preview::PreviewClock{1000.5, 1, 20, 21}).value(),
              R"({"outputMs":1000.5,"rate":1.0,"hostMs":20.0,"sentHostMs":21.0})");
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE((preview::PreviewClock{0, INFINITY, 0, 0}.is_finite()));
    // A negative rate is still finite; `is_finite()` does not judge whether the values make sense.
    EXPECT_TRUE((preview::PreviewClock{0, -1, 0, 0}.is_finite()));
    EXPECT_EQ(
        json::read<preview::VideoPreviewSeek>(R"({"sourceMs":1500.5,"toleranceMs":0})").value(),
        (preview::VideoPreviewSeek{1500.5, 0}));
    EXPECT_EQ(read_error<preview::VideoPreviewSeek>(R"({"toleranceMs":0})"),
              "missing field `sourceMs`");
    // The indented layout uses two spaces per level and a space after each colon, with no newline
    // at the end.
    EXPECT_EQ(json::write(plan::VideoExportSettings{}, json::Layout::Indented).value(),
              "{\n  \"quality\": \"high\",\n  \"includeAudio\": true\n}");
}

TEST(VideoEditJson, TypedDescriptionsMarkWhatIsReadWithADefault) {
    // The types nested in these three are described as well: `TimeRange`, `CameraLayer`,
    // `RecordingLayers` and `EditorSessionId` are looked up below without being named here.
    const auto descriptions =
        json::describe_types<VideoExportPlan, VideoExportSnapshot, RecordingLayerInfo>();
    const json::TypeDescription& plan = *descriptions.find("VideoExportPlan");
    EXPECT_EQ(plan.module, "pimo_capture_core::video_edit::plan");
    // The indexes follow the order of the array form: segments, overlays, settings, layers. Moving
    // a field changes both that form and these checks.
    EXPECT_FALSE(plan.fields[1].defaulted);
    EXPECT_TRUE(plan.fields[2].defaulted);
    EXPECT_TRUE(plan.fields[3].defaulted);
    EXPECT_EQ(plan.fields[3].type.kind, json::TypeRef::Kind::Optional);
    // The described module is a name of its own and need not match the C++ namespace: the code
    // takes `TimeRange` from `timing`, yet it is described under `plan`.
    EXPECT_EQ(descriptions.find("TimeRange")->module, "pimo_capture_core::video_edit::plan");

    const json::TypeDescription& camera = *descriptions.find("CameraLayer");
    EXPECT_EQ(camera.module, "pimo_capture_core::video_edit::layers");
    // The first five fields are required and always written. From index 5, `position`, a field may
    // be missing when read and is left out when empty, which matches the shortest array of five
    // elements.
    for (std::size_t i = 0; i < camera.fields.size(); ++i) {
        EXPECT_EQ(camera.fields[i].defaulted, i >= 5) << camera.fields[i].name;
        EXPECT_EQ(camera.fields[i].omitted, i >= 5) << camera.fields[i].name;
    }
    const json::TypeDescription& layers = *descriptions.find("RecordingLayers");
    // The camera is not marked as defaulted, although a layer set without that key can be read.
    // The mark stands for a declared default, not for an optional type.
    EXPECT_FALSE(layers.fields[0].defaulted);
    EXPECT_EQ(layers.fields[0].doc, "None means no camera source was captured.");
    const json::TypeDescription& info = *descriptions.find("RecordingLayerInfo");
    EXPECT_TRUE(info.fields[2].defaulted);
    EXPECT_TRUE(info.fields[3].defaulted);
    // Having a default does not mean being left out: the source size may be missing when read, but
    // is written as null.
    EXPECT_FALSE(info.fields[3].omitted);

    const json::TypeDescription& snapshot = *descriptions.find("VideoExportSnapshot");
    EXPECT_EQ(snapshot.module, "pimo_capture_core::video_edit");
    // A documentation comment of several lines arrives as one string with newlines between them.
    EXPECT_EQ(snapshot.doc,
              "The export as the editor shows it. `revision` orders snapshots: a late event never\n"
              "replaces a newer state.");
    // Field 4 is `progress`. Its described name is that of the 32-bit float, not a C++ spelling.
    EXPECT_EQ(snapshot.fields[4].type.name, "f32");
    // A newtype is described as a wrapper around one value, in line with the bare session number
    // in the snapshots above.
    EXPECT_EQ(descriptions.find("EditorSessionId")->shape, json::TypeDescription::Shape::Newtype);
}

}  // namespace
}  // namespace pimo_capture_core::video_edit
