/*
 * Drives the screen capture wrappers against a fake native side: the display list, the display
 * under the pointer, and the capture of all displays. Each test sets the fake's displays, frames
 * or failures, makes the call, and compares the value or the exact error. The fake also counts
 * live batches, and the fixture checks after every test that the count is back to zero, on the
 * failing paths too.
 */
#include "platform-linux/src/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"
#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux::capture {
namespace {

using fake_native::FakeFrame;
using pimo_capture_core::Error;
using pimo_capture_core::geometry::Display;
using pimo_capture_core::geometry::DisplayId;

// Takes the frame by value and returns the changed copy, so a case can alter one field inside an
// initializer list.
template <typename Change>
FakeFrame with(FakeFrame frame, Change change) {
    change(frame);
    return frame;
}

class Capture : public testing::Test {
  protected:
    // The second id, 2147483742, is above 2147483647, the largest signed 32-bit number, so it
    // would turn negative if it passed through a signed type.
    void SetUp() override {
        fake_native::reset();
        native().displays = {{60, 0, 0, 1920, 1080, 1}, {2147483742u, 1920, 0, 1280, 1024, 1}};
    }
    void TearDown() override { EXPECT_EQ(native().live_batches, 0) << "every batch freed"; }
    static fake_native::State& native() { return fake_native::state(); }
};

TEST_F(Capture, ReadsTheDisplayRecords) {
    EXPECT_EQ(displays(), (std::vector<Display>{{{60}, {0, 0, 1920, 1080}, 1},
                                                {{2147483742u}, {1920, 0, 1280, 1024}, 1}}));
    // The largest 32-bit id, with an origin that is negative and has a fraction.
    native().displays = {{4294967295u, -1280.5, 0, 1280, 1024, 2}};
    EXPECT_EQ(displays(), (std::vector<Display>{{{4294967295u}, {-1280.5, 0, 1280, 1024}, 2}}));
}

TEST_F(Capture, TheDisplayListKeepsItsFirstLength) {
    // What the fake reports on the second call. The list is read in two calls, and the first one
    // sets how many displays there is room for: three are there by the second, two are kept.
    native().displays_later = native().displays;
    native().displays_later->push_back({9, 3200, 0, 800, 600, 1});
    EXPECT_EQ(displays()->size(), 2u) << "a display added between the two calls is left out";

    fake_native::reset();
    native().displays = {{1, 0, 0, 10, 10, 1}, {2, 10, 0, 10, 10, 1}};
    native().displays_later = {{{1, 0, 0, 10, 10, 1}}};
    EXPECT_EQ(displays()->size(), 1u) << "one removed shortens the list";

    fake_native::reset();
    EXPECT_EQ(displays(), std::vector<Display>{});
    // Both calls are made even when the first finds no display.
    EXPECT_EQ(native().displays_calls, 2);

    // A failure of the first call carries the native text, one of the second a fixed text.
    for (auto [call, text] : {std::pair{1, "XRRGetMonitors failed"}, {2, "display list failed"}}) {
        fake_native::reset();
        native().displays_fail_on_call = call;
        EXPECT_EQ(displays(), std::unexpected(Error::platform(text)));
    }
}

TEST_F(Capture, TheDisplayUnderThePointer) {
    EXPECT_EQ(display_under_cursor(), std::nullopt);
    native().display_under_cursor = 60;
    EXPECT_EQ(display_under_cursor(), DisplayId{60});
}

TEST_F(Capture, MatchesEachFrameToItsDisplayAndSkipsAnUnknownOne) {
    // The frames come in another order than the displays, and no display has id 5. The result
    // keeps the order of the frames, each matched by its id, and leaves out the unknown one.
    native().frames = {FakeFrame(2147483742u, 3, 2, 0x22), FakeFrame(5, 1, 1, 0x55),
                       FakeFrame(60, 2, 1, 0x11)};
    // Must exist before the capture, as must the timeline begun on the next line, to collect what
    // the capture logs.
    pimo_capture_core::log::Capture lines;
    pimo_capture_core::capture::timeline::begin("test");
    auto frames = capture_all_displays(true);
    pimo_capture_core::capture::timeline::finish();

    EXPECT_EQ(native().capture_excluding, true);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].display.id, DisplayId{2147483742u});
    EXPECT_EQ((*frames)[0].display.bounds.x, 1920);
    EXPECT_EQ((*frames)[0].image.width(), 3u);
    EXPECT_THAT((*frames)[0].image.pixels(), testing::Each(0x22));
    EXPECT_EQ((*frames)[1].display.id, DisplayId{60});
    EXPECT_THAT((*frames)[1].image.pixels(), testing::Each(0x11));
    auto records = lines.records();
    EXPECT_THAT(records, testing::Contains(pimo_capture_core::log::Record{
                             pimo_capture_core::log::Level::Warn, std::string(kLogTarget),
                             "captured display not in display list; skipping display_id=5"}));
    // Two `rgba` marks for three frames: the skipped frame is not converted.
    EXPECT_THAT(records, testing::Contains(testing::Field(
                             &pimo_capture_core::log::Record::message,
                             testing::MatchesRegex("test timeline \\(ms\\): pixels [0-9.]+ · "
                                                   "rgba [0-9.]+ · rgba [0-9.]+"))));
}

TEST_F(Capture, EveryFailureReleasesTheBatchAndKeepsNoFrame) {
    struct Case {
        const char* name;
        std::vector<FakeFrame> frames;
        Error error;
    };
    // In the first case a good frame comes before the bad one, and the capture still fails as a
    // whole. A side of 1 << 32 is one more than 32 bits can hold. A width of 0 passes the frame
    // info and is refused when the image is made.
    const std::vector<Case> cases = {
        {"frame info of the last frame",
         {FakeFrame(60), with(FakeFrame(60), [](auto& f) { f.info_ok = false; })},
         Error::platform("frame info")},
        {"a side beyond 32 bits",
         {FakeFrame(60, intptr_t{1} << 32)},
         Error::platform("frame info")},
        {"conversion",
         {with(FakeFrame(60), [](auto& f) { f.render_ok = false; })},
         Error::platform("frame conversion failed")},
        {"no pixels", {FakeFrame(60, 0)}, Error::invalid_image("0x1 does not match 0 bytes")},
    };
    for (const auto& c : cases) {
        // The fixture runs this once per test, so each case calls it again to start from a fresh
        // fake.
        SetUp();
        native().frames = c.frames;
        EXPECT_EQ(capture_all_displays(false), std::unexpected(c.error)) << c.name;
        EXPECT_EQ(native().live_batches, 0) << c.name;
    }
}

TEST_F(Capture, NativeRefusalsKeepTheirMeaning) {
    // This code becomes an error kind of its own; the general failure below keeps the native text.
    native().capture_code = VQ_CAPTURE_PERMISSION_DENIED;
    native().capture_error = "screen recording permission denied";
    EXPECT_EQ(capture_all_displays(false), std::unexpected(Error::permission_denied()));

    native().capture_code = VQ_CAPTURE_FAILED;
    native().capture_error = "X11: XShmGetImage failed";
    EXPECT_EQ(capture_all_displays(false),
              std::unexpected(Error::platform("X11: XShmGetImage failed")));

    // The captures above have set this, so it is cleared to show whether the next one gets that
    // far.
    native().capture_excluding.reset();
    // Counted from the calls made so far, so that the very next display call fails.
    native().displays_fail_on_call = native().displays_calls + 1;
    EXPECT_EQ(capture_all_displays(false),
              std::unexpected(Error::platform("XRRGetMonitors failed")));
    // The display list is read before the capture starts, so its failure ends the work early.
    EXPECT_EQ(native().capture_excluding, std::nullopt) << "nothing captured";
}

}  // namespace
}  // namespace pimo_capture_platform_linux::capture
