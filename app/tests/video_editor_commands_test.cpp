// The video editor's records as the page reads them, the window state's revisions, the names shown
// for a source, and the preview commands' bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/src/video_editor/feature.hpp"
#include "app/src/video_editor/records.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::video_editor {
namespace {

namespace json = pimo_capture_core::json;
namespace edit = pimo_capture_core::video_edit;

// Compares the video editor's records with the exact JSON text expected for them, then tests the
// name helpers, the window store and the bounds of the preview commands. The record tests build
// values by hand and pass them through one writing helper, so a renamed key, a changed key order
// or a dropped null fails them. The store test drives one shared store from four threads and then
// follows its revisions and shown session on the main thread. The remaining tests walk tables of
// inputs and expected answers, with values on both sides of the limits.
template <typename T>
std::string written(const T& value) {
    return json::write(value).value();
}

TEST(VideoEditorRecords, WindowStatesAsThePageReadsThem) {
    // A fresh state has revision 0, so the first change a page can see carries revision 1.
    EXPECT_EQ(written(EditorWindowState{}), R"({"revision":0,"phase":{"kind":"loading"}})");
    EXPECT_EQ(written(EditorWindowState{3, phase::Failed{"cannot read"}}),
              R"({"revision":3,"phase":{"kind":"failed","message":"cannot read"}})");
    EditorSessionView movie{.id = {7}, .name = "clip.mp4", .video = {10000, 320, 240}};
    // The opened record wraps the whole window state, revision included, under "state". A plain
    // movie has neither project nor layers, and both keys are still written, as null.
    EXPECT_EQ(written(VideoEditorOpened{{4, phase::Ready{movie}}}),
              R"({"state":{"revision":4,"phase":{"kind":"ready","session":{"id":7,)"
              R"("name":"clip.mp4","video":{"durationMs":10000,"width":320,"height":240},)"
              R"("project":null,"recordingLayers":null}}}})");

    // Fields not set here show their defaults in the JSON below: no camera is null, the clicks,
    // spotlight and keyboard flags are false, and the corner is "topLeft".
    edit::layers::RecordingLayerInfo info;
    info.defaults.cursor = true;
    info.defaults.cursor_size = 100;
    info.defaults.keyboard_size = 100;
    info.keyboard_captured = true;
    info.warnings = {"no microphone"};
    EditorSessionView project{.id = {8},
                              .name = "Demo",
                              .video = {2000, 1920, 1080},
                              .project = R"({"version":1})",
                              .recording_layers = info};
    // The project travels as a string that holds JSON, not as a nested object, which is why its
    // quotes come out escaped.
    EXPECT_EQ(written(project),
              R"({"id":8,"name":"Demo","video":{"durationMs":2000,"width":1920,"height":1080},)"
              R"("project":"{\"version\":1}","recordingLayers":{"defaults":{"camera":null,)"
              R"("cursor":true,"cursorSize":100,"clicks":false,"spotlight":false,)"
              R"("keyboard":false,"keyboardCorner":"topLeft","keyboardSize":100},)"
              R"("keyboardCaptured":true,"warnings":["no microphone"],)"
              R"("cameraSourceSize":null}})");
}

TEST(VideoEditorRecords, EventsAndDefaults) {
    edit::VideoExportSnapshot snapshot;
    snapshot.revision = 2;
    snapshot.session = edit::EditorSessionId{1};
    snapshot.job = 1;
    snapshot.phase = edit::VideoExportPhase::Exporting;
    snapshot.progress = 0.5f;
    // The session id is written as a bare number and the phase as a lowercase word. The path and
    // error are null while the export runs.
    EXPECT_EQ(written(VideoExportChanged{snapshot}),
              R"({"snapshot":{"revision":2,"session":1,"job":1,"phase":"exporting",)"
              R"("progress":0.5,"path":null,"error":null}})");
    EXPECT_EQ(written(destination::VideoExportDefaults{
                  "/home/u/clip (edited).mp4", {edit::plan::VideoExportQuality::Compact, false}}),
              R"({"destination":"/home/u/clip (edited).mp4",)"
              R"("settings":{"quality":"compact","includeAudio":false}})");

    preview::VideoPreviewChanged report{.session = 1,
                                        .revision = 2,
                                        .sequence = 3,
                                        .phase = edit::preview::PreviewPhase::Failed,
                                        .clock = {1500, 0, 10, 11},
                                        .camera_visible = true,
                                        .error = "no decoder"};
    // Clock values are floating point, so whole numbers keep a decimal (1500 becomes 1500.0),
    // while the session, revision and sequence stay integers.
    EXPECT_EQ(
        written(report),
        R"({"session":1,"revision":2,"sequence":3,"phase":"failed","clock":{"outputMs":1500.0,)"
        R"("rate":0.0,"hostMs":10.0,"sentHostMs":11.0},"cameraVisible":true,"error":"no decoder"})");
    report.phase = edit::preview::PreviewPhase::Playing;
    report.error.reset();
    // Only the tail is compared, from the phase on. Clearing the error must give null, not a
    // missing key or the old text.
    EXPECT_TRUE(written(report).ends_with(
        R"("phase":"playing","clock":{"outputMs":1500.0,)"
        R"("rate":0.0,"hostMs":10.0,"sentHostMs":11.0},"cameraVisible":true,)"
        R"("error":null})"))
        << written(report);
}

TEST(VideoEditorRecords, NamesOfASource) {
    struct Case {
        std::string path;
        bool layers;
        std::string name;
        std::string title;
    };
    // The display name loses its extension only when the source has layers, while the title loses
    // it in both cases, and only the last one: "a.b.mp4" gives "a.b". A byte that is not valid
    // UTF-8 becomes U+FFFD (EF BF BD), and valid accented letters pass unchanged. The literals are
    // split after \xff and \xBD because "bad" consists of hex digits, which the escape would
    // otherwise swallow.
    const std::vector<Case> cases = {
        {"/v/Demo.movo", true, "Demo", "Demo \u2013 Pimo Capture"},
        {"/v/Demo.mov", false, "Demo.mov", "Demo \u2013 Pimo Capture"},
        {"/v/clip.mp4", false, "clip.mp4", "clip \u2013 Pimo Capture"},
        {"/v/a.b.mp4", false, "a.b.mp4", "a.b \u2013 Pimo Capture"},
        {"/v/\xff"
         "bad.mp4",
         false,
         "\xEF\xBF\xBD"
         "bad.mp4",
         "\xEF\xBF\xBD"
         "bad \u2013 Pimo Capture"},
        {"/v/\xc3\xa9t\xc3\xa9.movo", true, "\xc3\xa9t\xc3\xa9",
         "\xc3\xa9t\xc3\xa9 \u2013 Pimo Capture"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_name(c.path, c.layers), c.name) << c.path;
        EXPECT_EQ(window_title(c.path), c.title) << c.path;
    }
}

TEST(VideoEditorWindowStore, EveryChangeIsOneRevisionHigherAcrossThreads) {
    EditorWindowStore store;
    EXPECT_EQ(store.state(), EditorWindowState{});
    EXPECT_EQ(store.shown_session(), std::nullopt);
    constexpr int kEach = 200;
    // The four lists exist before a thread starts and the outer vector never grows, so the
    // references the threads hold stay valid. Each thread appends only to its own list, which
    // needs no lock.
    std::vector<std::vector<std::uint32_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& mine : seen)
        threads.emplace_back([&store, &mine] {
            // The revision is taken from what advance returns. Reading it from the store
            // afterwards could give a number that belongs to another thread's change.
            for (int i = 0; i < kEach; ++i)
                mine.push_back(store.advance(phase::Loading{}).revision);
        });
    // The lists may be read only after the joins.
    for (auto& thread : threads)
        thread.join();
    std::vector<std::uint32_t> all;
    for (const auto& mine : seen)
        all.insert(all.end(), mine.begin(), mine.end());
    std::ranges::sort(all);
    // After sorting, index i must hold i + 1, from 1 to 800. Had two threads both received 5,
    // index 5 would hold 5 instead of 6 and the test would stop there.
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], i + 1) << "each revision handed out once";
    auto ready = store.advance(phase::Ready{EditorSessionView{.id = {5}}});
    // 4 × 200 changes came before, so this one is number 801: a change of phase counts on from the
    // same sequence.
    EXPECT_EQ(ready.revision, 4u * kEach + 1);
    EXPECT_EQ(store.shown_session(), edit::EditorSessionId{5});
    store.advance(phase::Failed{"gone"});
    // A session is shown only while the phase is ready, so failing drops it.
    EXPECT_EQ(store.shown_session(), std::nullopt);
}

TEST(VideoPreviewBounds, SeekTimesAndRectangles) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Seek {
        double source;
        double tolerance;
        bool fits;
    };
    // Both values may run from 0 to 4294967295, the largest unsigned 32-bit number, with both ends
    // included. One more, a negative, a NaN or an infinity in either place refuses the seek.
    for (auto [source, tolerance, fits] : std::vector<Seek>{{0, 0, true},
                                                            {4294967295.0, 4294967295.0, true},
                                                            {-1, 0, false},
                                                            {0, -1, false},
                                                            {4294967296.0, 0, false},
                                                            {0, 4294967296.0, false},
                                                            {nan, 0, false},
                                                            {0, inf, false}}) {
        auto checked = preview::check_seek({source, tolerance});
        EXPECT_EQ(checked.has_value(), fits) << source << " " << tolerance;
        if (!checked) {
            // The error is the same whichever of the two values was out of range.
            EXPECT_EQ(checked.error(),
                      pimo_capture_core::Error::invalid_request("invalid preview time"));
        }
    }
    struct Frame {
        pimo_capture_core::geometry::Rect rect;
        bool fits;
    };
    // The position may be negative or fractional but must be finite. The size must be above zero
    // and at most 16384 a side, so 16384 passes and 16384.5 does not.
    for (auto [rect, fits] : std::vector<Frame>{{{0, 0, 16384, 16384}, true},
                                                {{-50, -3.5, 1, 1}, true},
                                                {{0, 0, 16384.5, 10}, false},
                                                {{0, 0, 10, 0}, false},
                                                {{0, 0, -1, 10}, false},
                                                {{nan, 0, 10, 10}, false},
                                                {{0, inf, 10, 10}, false},
                                                {{0, 0, 10, nan}, false}}) {
        auto checked = preview::check_rect(rect);
        EXPECT_EQ(checked.has_value(), fits) << rect.x << "," << rect.y << " " << rect.width;
        if (!checked) {
            EXPECT_EQ(checked.error(),
                      pimo_capture_core::Error::invalid_request("invalid preview rectangle"));
        }
    }
}

}  // namespace
}  // namespace pimo_capture_lib::video_editor
