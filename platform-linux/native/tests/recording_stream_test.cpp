// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingFrameStream.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/recording/Nv12Converter.hpp"
#include "platform-linux/native/src/recording/RecordingOwnWindows.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using testing::desktop;
using testing::OwnClient;
using testing::TestWindow;
using testing::WindowClient;
using testing_support::Nv12Colour;
using testing_support::nv12Of;

// What is kept of one sample. It holds no reference to the frame, so keeping these for a whole
// test takes nothing from the stream's queue. Samples without a frame leave the geometry empty,
// the sizes at 0 and both vectors empty.
struct Seen {
    RecordingFrameStatus status;
    std::int64_t timeUs;
    std::optional<RecordingFrameGeometry> geometry;
    int width = 0;
    int height = 0;
    // The colour at a few frame pixels the test asks for.
    std::vector<Nv12Colour> colours;
    // Every pixel, when the test keeps them: the luma rows, then the chroma rows.
    std::vector<std::uint8_t> planes;
};

// NV12 stores one luma byte per pixel and one U, V pair for each 2 × 2 block. For (399, 299) the
// pair is in chroma row 149 at byte 199 * 2 = 398. Rows are reached through linesize, as they may
// be longer than the picture is wide. The point must lie inside the frame; nothing here checks it.
Nv12Colour colourAt(const AVFrame& frame, int x, int y) {
    const std::uint8_t* uv = frame.data[1] + (y / 2) * frame.linesize[1] + (x / 2) * 2;
    return {frame.data[0][y * frame.linesize[0] + x], uv[0], uv[1]};
}

// Copies the visible bytes only, so that two frames compare equal whatever padding their rows
// have. A 400 × 300 frame gives 120,000 luma bytes and then 60,000 chroma bytes, as a chroma row
// is as wide as a luma row but there are half as many.
std::vector<std::uint8_t> planesOf(const AVFrame& frame) {
    std::vector<std::uint8_t> planes;
    for (int y = 0; y < frame.height; ++y)
        planes.insert(planes.end(), frame.data[0] + y * frame.linesize[0],
                      frame.data[0] + y * frame.linesize[0] + frame.width);
    for (int y = 0; y < frame.height / 2; ++y)
        planes.insert(planes.end(), frame.data[1] + y * frame.linesize[1],
                      frame.data[1] + y * frame.linesize[1] + frame.width);
    return planes;
}

// Collects what a stream delivers; frames are looked at and let go at once, unless held.
class Samples {
  public:
    explicit Samples(std::vector<std::pair<int, int>> probes = {}, bool keepPixels = false)
        : probes_(std::move(probes)), keepPixels_(keepPixels) {}

    // The sink keeps a pointer to this object, so a Samples must outlive the stream it is given
    // to; the tests declare it before the stream for that reason. It runs on the stream's thread
    // while the test reads, hence the lock around the shared members. The pixels are read before
    // the lock is taken, so a waiting test isn't blocked by the copying.
    RecordingFrameStream::Sink sink() {
        return [this](ScreenSample sample) {
            Seen seen{sample.status, sample.hostTimeUs, std::nullopt, 0, 0, {}, {}};
            if (sample.frame) {
                // A new placement for each frame, so the geometry comes from this sample's info
                // alone and not from an earlier frame.
                RecordingFramePlacement placement;
                placement.update(*sample.info);
                seen.geometry = placement.snapshot();
                seen.width = sample.frame->width;
                seen.height = sample.frame->height;
                for (auto [x, y] : probes_)
                    seen.colours.push_back(colourAt(*sample.frame, x, y));
                if (keepPixels_)
                    seen.planes = planesOf(*sample.frame);
            }
            std::lock_guard lock(mutex_);
            // A held frame stays in flight, as its reference moves into held_. Otherwise the
            // reference goes away with the sample when the call ends.
            if (holding_ && sample.frame)
                held_.push_back(std::move(sample.frame));
            seen_.push_back(std::move(seen));
        };
    }

    // Returns a copy, since the stream may add to the list while the caller walks through it.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t completeCount() {
        std::size_t count = 0;
        for (const auto& s : seen())
            count += s.status == RecordingFrameStatus::complete;
        return count;
    }
    // Waits until `done` holds for the samples so far.
    template <typename Done>
    bool waitFor(Done done) {
        // Looks every 10 ms for at most 30 s. `done` gets a new copy each time and may run many
        // times, so it must bear being repeated. A false result means the time ran out.
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms))
            if (done(seen()))
                return true;
        return false;
    }
    // Holding applies to frames that arrive from now on; ending it lets go of all those held so
    // far.
    void hold(bool holding) {
        std::lock_guard lock(mutex_);
        holding_ = holding;
        if (!holding)
            held_.clear();
    }

  private:
    std::vector<std::pair<int, int>> probes_;
    bool keepPixels_;
    std::mutex mutex_;  // guards the members below
    std::vector<Seen> seen_;
    bool holding_ = false;
    std::vector<FramePtr> held_;
};

// The same count as completeCount(), but over a list already copied, for use inside the conditions
// given to waitFor().
std::size_t completes(const std::vector<Seen>& seen) {
    std::size_t count = 0;
    for (const auto& s : seen)
        count += s.status == RecordingFrameStatus::complete;
    return count;
}

void moveWindow(OwnClient& client, std::uint32_t window, int x, int y) {
    XMoveWindow(client.display(), window, x, y);
    // Waits until the server has dealt with the request. Without this it could stay in the
    // client's buffer, and the test would wait for a change that was never sent.
    XSync(client.display(), False);
}

TEST(Nv12ConverterTest, EveryTrueColourLayoutComesOutInItsColours) {
    // Four flat quarters over a grey ramp, in each byte order a server may hand over; the first
    // two are converted directly at the frame's size, the last one through libswscale.
    constexpr int kWidth = 64, kHeight = 32;
    const std::uint32_t quarters[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    auto rgbAt = [&](int x, int y) -> std::uint32_t {
        // The lower half runs from black at x = 0 to white at x = 63; x = 32 gives 32 * 255 / 63 =
        // 129.
        if (y >= kHeight / 2) {
            std::uint32_t grey = static_cast<std::uint32_t>(x * 255 / (kWidth - 1));
            return grey << 16 | grey << 8 | grey;
        }
        // Each quarter is 16 pixels wide, so x = 20 falls in the second one, green.
        return quarters[x / (kWidth / 4)];
    };
    struct Case {
        PixelFormat format;
        bool mostSignificantFirst;
    };
    const Case cases[] = {
        {{32, false, 0xff0000, 0xff00, 0xff}, false},
        {{32, false, 0xff, 0xff00, 0xff0000}, false},
        {{32, true, 0xff0000, 0xff00, 0xff}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "red mask " << c.format.redMask << ", "
                                          << (c.mostSignificantFirst ? "MSB" : "LSB") << " first");
        // With the room after the last row that every grab leaves for libswscale's reads.
        std::vector<std::uint8_t> bytes(kWidth * kHeight * 4 + PictureLayout::padding);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint32_t rgb = rgbAt(x, y);
                // With the red mask in the low byte, red and blue change places: 0xff0000 is
                // stored as 0x0000ff.
                std::uint32_t pixel = c.format.redMask == 0xff0000
                                          ? rgb
                                          : (rgb & 0xff) << 16 | (rgb & 0xff00) | rgb >> 16;
                // Writes the pixel byte by byte, so the result doesn't depend on the byte order of
                // the machine. 0x00ff0000 becomes 00 00 ff 00 with the least significant byte
                // first and 00 ff 00 00 with the most significant first.
                for (int i = 0; i < 4; ++i)
                    bytes[(y * kWidth + x) * 4 + i] = static_cast<std::uint8_t>(
                        pixel >> (c.mostSignificantFirst ? 8 * (3 - i) : 8 * i));
            }
        ScreenPixels pixels{bytes.data(), kWidth * 4, kWidth, kHeight, c.format, nullptr};
        Nv12Converter converter(kWidth, kHeight, 1);
        auto converted = converter.convert(pixels, {0, 0, kWidth, kHeight});
        ASSERT_TRUE(converted) << converted.error();
        for (int q = 0; q < 4; ++q) {
            // The points are at x = 6, 22, 38 and 54, well away from the borders between quarters,
            // where a chroma pair or the scaler could mix two colours.
            int x = q * kWidth / 4 + 6, y = 6;
            EXPECT_TRUE(
                testing_support::near(colourAt(*converted->frame, x, y), nv12Of(quarters[q]), 2))
                << q;
        }
        // The ramp is checked in luma at each column, which would show a picture shifted or
        // stretched sideways that the flat quarters could hide.
        for (int x = 0; x < kWidth; ++x)
            EXPECT_NEAR(colourAt(*converted->frame, x, kHeight - 1).y,
                        nv12Of(rgbAt(x, kHeight - 1)).y, 1)
                << x;
    }
}

// GoogleTest builds the fixture anew for each test, so each starts with an unused delegate. The
// stream reports its end or failure there, and the tests read it back.
class RecordingStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { desktop(); }
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(RecordingStreamTest, ADisplayComesOutInItsColoursThenIdleUntilSomethingMoves) {
    constexpr std::uint32_t kBack = 0x2060a0, kFront = 0xd04020;
    // Side by side: the window manager decides the stacking of overlapping windows.
    WindowClient client({TestWindow(1920, 0, 640, 1024, kBack, "back"),
                         TestWindow(2620, 100, 300, 200, kFront, "front")});
    // Frame pixels inside each window.
    Samples samples({{50, 500}, {750, 150}});
    auto stream = RecordingFrameStream::start(
        {RecordingCaptureSource::Kind::area, {1920, 0, 1280, 1024}, 0},
        recordingConfiguration(1280, 1024, 1, RecordingQuality::balanced), delegate,
        samples.sink());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // One complete frame and seven more samples, enough to judge the spacing of the idle ones.
    ASSERT_TRUE(samples.waitFor([](const auto& seen) { return seen.size() >= 8; }));

    auto seen = samples.seen();
    ASSERT_EQ(seen.front().status, RecordingFrameStatus::complete);
    EXPECT_EQ(seen.front().width, 1280);
    EXPECT_EQ(seen.front().height, 1024);
    EXPECT_TRUE(testing_support::near(seen.front().colours[0], nv12Of(kBack)));
    EXPECT_TRUE(testing_support::near(seen.front().colours[1], nv12Of(kFront)));
    const auto& geometry = *seen.front().geometry;
    EXPECT_EQ(geometry.screen, (PointRect{1920, 0, 1280, 1024}));
    // The screen point less the area's origin: 2670 - 1920 = 750, with no scaling.
    EXPECT_EQ(geometry.position({2670, 150}), (RecordingPoint{750, 150}));
    // Nothing changes: idle samples, 30 a second on absolute deadlines.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].status, RecordingFrameStatus::idle) << i;
        // Whole ticks apart (a late tick skips the ones it missed).
        double ticks = static_cast<double>(seen[i].timeUs - seen[i - 1].timeUs) * 30 / 1e6;
        EXPECT_NEAR(ticks, std::max(1.0, std::round(ticks)), 0.001) << i;
    }

    OwnClient own;
    moveWindow(own, client.ids()[1], 2620, 600);
    ASSERT_TRUE(samples.waitFor([](const auto& s) { return completes(s) >= 2; }));
    // The moved window left the probed pixel to the root's background.
    auto after = samples.seen();
    for (std::size_t i = 1; i < after.size(); ++i) {
        if (after[i].status == RecordingFrameStatus::complete) {
            EXPECT_FALSE(testing_support::near(after[i].colours[1], nv12Of(kFront)));
        }
    }
    // The stream is ended before the state is read. Without a writer nothing takes the delegate to
    // recording, and an ordinary end must not count as a failure.
    stream->reset();
    EXPECT_EQ(delegate->state().kind, RecordingOutputState::Kind::waiting);
}

// Where two frames of `width` pixels differ first: "x,y" of the luma or "chroma x,y"; empty when
// they are the same.
std::string firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                            int width, int height) {
    // The positions below are worked out from one size, so lists of different length are reported
    // first.
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    auto [left, right] = std::ranges::mismatch(a, b);
    if (left == a.end())
        return "";
    // The index counts through the luma and then the chroma. In a 400 × 300 frame, index 120,805
    // is 805 into the chroma, so row 2 and byte 5; the x of a chroma difference counts bytes and
    // not U, V pairs. The message gives the value from `b` in place of the one from `a`, so the
    // expected frame goes first.
    const auto at = static_cast<int>(left - a.begin());
    const bool luma = at < width * height;
    const int offset = luma ? at : at - width * height;
    return fmt::format("{}{},{}: {} in place of {}", luma ? "" : "chroma ", offset % width,
                       offset / width, int(*right), int(*left));
}

// The root's background tiled with a one-pixel checkerboard, whose pixels alternate so that a
// shifted copy shows, while it lives; black again after.
class CheckeredRoot {
  public:
    CheckeredRoot() {
        Display* display = client_.display();
        const int screen = DefaultScreen(display);
        tile_ = XCreatePixmap(display, client_.root(), 2, 2,
                              static_cast<unsigned>(DefaultDepth(display, screen)));
        GC gc = XCreateGC(display, tile_, 0, nullptr);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                // The two colours swap places when the pattern moves by one pixel sideways or
                // down.
                XSetForeground(display, gc, x == y ? 0x808080 : 0x40c040);
                XDrawPoint(display, tile_, gc, x, y);
            }
        }
        XFreeGC(display, gc);
        XSetWindowBackgroundPixmap(display, client_.root(), tile_);
        // Setting a background doesn't repaint what is already on the screen; clearing the window
        // does.
        XClearWindow(display, client_.root());
        XSync(display, False);
    }
    ~CheckeredRoot() {
        Display* display = client_.display();
        // The tile is replaced as the background and the root repainted before the pixmap is
        // freed, and the sync sees this through before the connection closes with client_.
        XSetWindowBackground(display, client_.root(), BlackPixel(display, DefaultScreen(display)));
        XClearWindow(display, client_.root());
        XFreePixmap(display, tile_);
        XSync(display, False);
    }
    CheckeredRoot(const CheckeredRoot&) = delete;
    CheckeredRoot& operator=(const CheckeredRoot&) = delete;

  private:
    OwnClient client_;
    Pixmap tile_ = 0;
};

TEST_F(RecordingStreamTest, OurOwnWindowsLeaveNoTraceInTheFrames) {
    // Under the area: two windows of another client, and beside them the root's own background.
    CheckeredRoot root;
    WindowClient client({TestWindow(0, 0, 300, 600, 0x2060a0, "left"),
                         TestWindow(300, 0, 150, 600, 0xd04020, "right")});
    // In frame pixels, the left window fills x from 0 to 199, the right one 200 to 349 and the
    // checkerboard 350 to 399.
    const PixelRect area{100, 100, 400, 300};
    const RecordingCaptureSource source{RecordingCaptureSource::Kind::area, area, 0};
    const auto configuration = recordingConfiguration(400, 300, 1, RecordingQuality::balanced);
    // Used for the recording with our windows and the one without, so that the two differ in
    // nothing else. A failed start is reported here and comes back as null, which the callers
    // assert on.
    auto record = [&](Samples& samples) {
        auto stream = RecordingFrameStream::start(source, configuration, delegate, samples.sink());
        EXPECT_TRUE(stream.has_value()) << stream.error();
        return stream ? std::move(*stream) : nullptr;
    };
    // The reference is taken while none of our panels exist, and its stream ends with the block
    // before the first one is shown.
    Samples without({}, true);
    {
        auto stream = record(without);
        ASSERT_TRUE(stream);
        ASSERT_TRUE(without.waitFor([](const auto& seen) { return completes(seen) >= 1; }));
    }
    const auto expected = without.seen().front().planes;

    // A red ring just inside the area's edges and a panel over both windows and the root, shown
    // before the recording starts (as the ring is during the countdown).
    OwnClient own;
    // The bottom strip covers y from 398 to 399 and the right one x from 498 to 499, the last two
    // rows and columns of the area.
    for (auto [x, y, width, height] :
         {std::array{100, 100, 400, 2}, {100, 398, 400, 2}, {100, 100, 2, 300}, {498, 100, 2, 300}})
        own.showPanel(x, y, width, height, 0xff3b30);
    // From x = 250 to 489 it crosses the left window, the right window from 300 and the root from
    // 450.
    const Window panel = own.showPanel(250, 300, 240, 60, 0x1c1c1e);
    Samples with({}, true);
    auto stream = record(with);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(with.waitFor([](const auto& seen) { return completes(seen) >= 1; }));
    // Moved while recording: over the root's background alone.
    moveWindow(own, panel, 455, 200);
    ASSERT_TRUE(with.waitFor([](const auto& seen) { return completes(seen) >= 2; }));
    // Shown while recording, over one window alone. The window under it is repainted meanwhile,
    // so that frames come that were grabbed after the one under way when the panel showed.
    own.showPanel(120, 150, 100, 80, 0x3a6ea5);
    const std::size_t shown = with.completeCount();
    // The condition also makes the change it waits for: at each look it repaints the left window,
    // as a size of 0 × 0 stands for the whole window. Two more frames are asked for because the
    // first may have been grabbed before the panel showed.
    ASSERT_TRUE(with.waitFor([&](const auto& seen) {
        XClearArea(own.display(), client.ids()[0], 0, 0, 0, 0, False);
        XFlush(own.display());
        return completes(seen) >= shown + 2;
    }));
    stream.reset();
    // Each complete frame is compared byte for byte without tolerance, so a trace that shows in a
    // single frame is enough to fail.
    for (const auto& seen : with.seen()) {
        if (seen.status == RecordingFrameStatus::complete) {
            EXPECT_EQ(firstDifference(expected, seen.planes, 400, 300), "");
        }
    }
}

// Page faults taken by this thread so far.
long minorFaults() {
    // Counts for the calling thread alone, so the work of other threads doesn't disturb the
    // measurement. The grab and the erasing therefore have to run on the thread that asks.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST_F(RecordingStreamTest, ErasingOurWindowsPaintsTheGrabItselfAndFaultsInNoFrame) {
    // A whole display with a panel of ours on it, over the root's black background.
    const PixelRect area{0, 0, 1920, 1080};
    OwnClient own;
    own.showPanel(800, 960, 320, 48, 0x1c1c1e);
    auto lease = x11::connect();
    ASSERT_TRUE(lease) << lease.error();
    auto eraser = OwnWindowEraser::start(**lease, area);
    ASSERT_TRUE(eraser) << eraser.error();
    // One frame's work: grab the area, then erase our windows in that same grab. It returns null
    // when the grab fails, since an ASSERT can't be used in a lambda that returns a value.
    auto erased = [&] {
        auto grabbed = grabRoot(**lease, area);
        EXPECT_TRUE(grabbed) << grabbed.error();
        if (!grabbed)
            return std::shared_ptr<ScreenPixels>();
        eraser->erase(**lease, area, **grabbed);
        return *grabbed;
    };
    // (900, 980) lies inside the panel, which spans 800 to 1119 by 960 to 1007. The top byte is
    // masked off because it carries no colour in these pixels.
    auto panelPixel = [](const ScreenPixels& pixels) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, pixels.data + 980 * pixels.bytesPerLine + 900 * 4, 4);
        return pixel & 0xffffff;
    };
    auto first = erased();
    ASSERT_TRUE(first);
    EXPECT_EQ(panelPixel(*first), 0u) << "the panel was not painted out";
    // Gives the first grab's memory back. Its pages have been touched already, so the next grab
    // can use them without faults; while it was held, that grab would need other memory.
    first.reset();
    // Painted in the grab's own memory: a frame of fresh memory would fault in every page.
    const long before = minorFaults();
    auto held = erased();
    const long faults = minorFaults() - before;
    ASSERT_TRUE(held);
    // At four bytes a pixel and no row padding this is 7680 * 1080 / 4096 = 2025 pages, so fewer
    // than 506 faults are accepted. A full frame of new memory would take about 2025, which leaves
    // room for a few unrelated ones.
    const long pages = static_cast<long>(held->bytesPerLine) * held->height / 4096;
    EXPECT_LT(faults, pages / 4) << "of " << pages << " pages";
    // A frame still held downstream is never painted over by the next.
    auto next = erased();
    ASSERT_TRUE(next);
    EXPECT_NE(next->data, held->data);
    eraser->stop(**lease);
}

TEST_F(RecordingStreamTest, AnAreaOfOddSidesLosesItsLastColumnAndRowNotItsColours) {
    // Each row ends in red and the next begins in cyan.
    WindowClient client({TestWindow(0, 0, 300, 600, 0x00ffff, "left"),
                         TestWindow(300, 0, 300, 600, 0xd04020, "right")});
    // On the screen these columns are x = 101, in cyan, and x = 499 and 500, in red. The left edge
    // and the last two columns would show a row length that is off by the dropped column, as red
    // and cyan would then mix.
    Samples samples({{0, 10}, {398, 10}, {399, 10}, {399, 299}});
    auto stream = RecordingFrameStream::start(
        {RecordingCaptureSource::Kind::area, {101, 0, 401, 301}, 0},
        recordingConfiguration(401, 301, 1, RecordingQuality::balanced), delegate, samples.sink());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE(samples.waitFor([](const auto& seen) { return completes(seen) >= 1; }));
    auto first = samples.seen().front();
    ASSERT_EQ(first.width, 400);
    // The geometry shrinks along with the picture, 401 × 301 to 400 × 300, so that points still
    // map one to one instead of being scaled by 400 / 401.
    EXPECT_EQ(first.geometry->screen, (PointRect{101, 0, 400, 300}));
    EXPECT_TRUE(testing_support::near(first.colours[0], nv12Of(0x00ffff)));
    for (std::size_t i = 1; i < first.colours.size(); ++i)
        EXPECT_TRUE(testing_support::near(first.colours[i], nv12Of(0xd04020))) << i;
}

TEST_F(RecordingStreamTest, AnAreaLargerThanThePresetIsScaledAndMapsPointsToScaledPixels) {
    WindowClient client({TestWindow(0, 0, 3200, 1200, 0x30c050, "everything")});
    Samples samples({{960, 360}});
    auto configuration = recordingConfiguration(3200, 1200, 1, RecordingQuality::compact);
    // The width comes down to 1920, a factor of 0.6, and the height follows: 1200 * 0.6 = 720.
    EXPECT_EQ(configuration.size, (VideoSize{1920, 720}));
    auto stream =
        RecordingFrameStream::start({RecordingCaptureSource::Kind::area, {0, 0, 3200, 1200}, 0},
                                    configuration, delegate, samples.sink());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE(samples.waitFor([](const auto& seen) { return completes(seen) >= 1; }));
    auto first = samples.seen().front();
    EXPECT_TRUE(testing_support::near(first.colours[0], nv12Of(0x30c050)));
    EXPECT_EQ(first.geometry->content, (PointRect{0, 0, 1920, 720}));
    // Scaled by the same 0.6: 2020 becomes 1212 and 100 becomes 60.
    EXPECT_EQ(first.geometry->position({2020, 100}), (RecordingPoint{1212, 60}));
}

// A 2003 px wide area scaled to 1920, grabbed with and without shared memory: libswscale reads past
// the last row of the grab, which the sanitizer build's guard checks has room for it.
TEST_F(RecordingStreamTest, EitherGrabOfAnAwkwardWidthIsScaledWithinItsMemory) {
    WindowClient client({TestWindow(0, 0, 2003, 601, 0x30c050, "awkward")});
    auto connection = x11::connect();
    ASSERT_TRUE(connection);
    const PixelRect area{0, 0, 2003, 601};
    // One converter takes both grabs in turn, so it must not rely on how the memory of the first
    // was laid out.
    Nv12Converter converter(1920, 600, 1);
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared memory" : "plain");
        auto pixels = shared ? grabRoot(**connection, area) : grabRootPlain(**connection, area);
        ASSERT_TRUE(pixels.has_value()) << pixels.error();
        auto converted = converter.convert(**pixels, area);
        ASSERT_TRUE(converted.has_value()) << converted.error();
        // The width is what limits the fit: 1920 / 2003 is about 0.959, which makes 601 rows about
        // 576 of the 600. Row 300, read below, is inside the picture and not in a black bar.
        EXPECT_EQ(converted->content.width, 1920);
        // Both edges and the middle, as a wrong row length or a read past a row's end would show
        // at the edges first.
        for (int x : {0, 960, 1919})
            EXPECT_TRUE(
                testing_support::near(colourAt(*converted->frame, x, 300), nv12Of(0x30c050)))
                << x;
    }
}

TEST_F(RecordingStreamTest, AWindowIsFollowedWhenMovedFittedWhenResizedAndMissedWhenClosed) {
    constexpr std::uint32_t kColour = 0x8040c0;
    // Held by a pointer so that the test can end this client, and with it the window, while the
    // stream runs.
    auto client = std::make_unique<WindowClient>(
        std::vector<TestWindow>{TestWindow(200, 200, 400, 300, kColour, "recorded")});
    std::uint32_t window = client->ids()[0];
    // The first point is the middle of the frame. The second is in the window at first and in the
    // black bar once the window is twice as wide.
    Samples samples({{200, 150}, {200, 10}});
    auto stream = RecordingFrameStream::start(
        {RecordingCaptureSource::Kind::window, {}, window},
        recordingConfiguration(400, 300, 1, RecordingQuality::balanced), delegate, samples.sink());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE(samples.waitFor([](const auto& seen) { return completes(seen) >= 1; }));
    auto first = samples.seen().front();
    EXPECT_EQ(first.geometry->screen, (PointRect{200, 200, 400, 300}));
    EXPECT_EQ(first.geometry->content, (PointRect{0, 0, 400, 300}));
    EXPECT_TRUE(testing_support::near(first.colours[0], nv12Of(kColour)));

    OwnClient own;
    moveWindow(own, window, 700, 300);
    // Any frame at the new place will do: a stream running late follows it with idle samples at
    // once, so the last sample seen need not be that frame.
    ASSERT_TRUE(samples.waitFor([](const auto& seen) {
        return std::ranges::any_of(seen, [](const auto& sample) {
            return sample.geometry && sample.geometry->screen == PointRect{700, 300, 400, 300};
        });
    }));

    XResizeWindow(own.display(), window, 800, 300);
    XSync(own.display(), False);
    // The first frame at the new size is judged, whatever came after it.
    const auto atNewSize = [](const auto& seen) {
        return std::ranges::find_if(seen, [](const auto& sample) {
            return sample.geometry && sample.geometry->screen.width == 800;
        });
    };
    ASSERT_TRUE(samples.waitFor([&](const auto& seen) { return atNewSize(seen) != seen.end(); }));
    const auto seenAfterResize = samples.seen();
    auto resized = *atNewSize(seenAfterResize);
    // 800 × 300 fitted into 400 × 300: half the size, centred, black above and below.
    EXPECT_EQ(resized.geometry->content, (PointRect{0, 74, 400, 150}));
    EXPECT_TRUE(testing_support::near(resized.colours[0], nv12Of(kColour)));
    // Black in video range: the lowest luma, 16, and neutral chroma.
    EXPECT_TRUE(testing_support::near(resized.colours[1], Nv12Colour{16, 128, 128}));
    // Relative to the window at (700, 300) the point is (400, 150). Halved it is (200, 75), and
    // the 74 rows above make it (200, 149).
    EXPECT_EQ(resized.geometry->position({1100, 450}), (RecordingPoint{200, 149}));

    client.reset();  // the second client ends, and its window with it
    // The stream notices the closed window on its own thread, so the state is polled for up to
    // 3000 * 10 ms = 30 s.
    for (int attempt = 0;
         attempt < 3000 && delegate->state().kind != RecordingOutputState::Kind::failed; ++attempt)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(delegate->state(), RecordingOutputState::failed(kWindowGone));
}

TEST_F(RecordingStreamTest, TicksSkippedWhileLateAreIdleUnlessTheScreenChangedMeanwhile) {
    // The stream's thread is held up for 10 ticks in its third sample; the screen stays still, or
    // a window moves meanwhile, whose frames are then really lost.
    constexpr int kStalledSample = 2;
    // When nothing moves, the ticks missed during the stall are made up with idle samples and none
    // is absent. When a window moves, what the screen showed at those ticks is unknown, so they
    // stay a gap.
    struct Case {
        bool moves;
        bool everyTickDelivered;
    };
    for (auto c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.moves ? "a window moves meanwhile" : "still");
        WindowClient client({TestWindow(0, 0, 640, 480, 0x101010, "back"),
                             TestWindow(10, 10, 50, 50, 0xf0f0f0, "mover")});
        Samples samples;
        OwnClient own;
        auto forward = samples.sink();
        int count = 0;
        // The callback refers to locals of this loop. The stream is declared after them, so it
        // ends first and can't call into something already destroyed.
        auto stream = RecordingFrameStream::start(
            {RecordingCaptureSource::Kind::area, {0, 0, 640, 480}, 0},
            recordingConfiguration(640, 480, 1, RecordingQuality::balanced), delegate,
            [&](ScreenSample sample) {
                forward(std::move(sample));
                // `count` starts at 0, so the value 2 is the third sample. Only the callback
                // touches it.
                if (count++ != kStalledSample)
                    return;
                // Moved before the sleep, so that the change falls within the ticks the stream
                // misses.
                if (c.moves)
                    moveWindow(own, client.ids()[1], 300, 10);
                // 333 ms, just under ten ticks of 33.3 ms.
                std::this_thread::sleep_for(10 * 1000ms / 30);
            });
        ASSERT_TRUE(stream.has_value()) << stream.error();
        const auto tickOf = [](const Seen& seen, const Seen& first) {
            // Turns a time into a tick number counted from the first sample: 333,333 µs later is
            // tick 10.
            return std::llround(static_cast<double>(seen.timeUs - first.timeUs) * 30 / 1e6);
        };
        // The stall lasts from about tick 2 to tick 12, so waiting for tick 20 leaves time to see
        // how the stream recovers.
        ASSERT_TRUE(samples.waitFor([&](const auto& seen) {
            return !seen.empty() && tickOf(seen.back(), seen.front()) >= 20;
        }));
        (*stream)->stop();
        auto seen = samples.seen();
        std::vector<long long> ticks;
        for (const auto& s : seen)
            ticks.push_back(tickOf(s, seen.front()));
        bool everyTick = true;
        // With nothing missing, sample i sits on tick i. A gap or a repeated tick breaks this for
        // the samples after it.
        for (std::size_t i = 0; i < ticks.size(); ++i)
            everyTick = everyTick && ticks[i] == static_cast<long long>(i);
        EXPECT_EQ(everyTick, c.everyTickDelivered) << fmt::format("{}", fmt::join(ticks, " "));
        if (c.moves) {
            ASSERT_GT(ticks.size(), kStalledSample + 1u);
            // The sleep is a little shorter than ten ticks, so a gap of nine is accepted too. The
            // sample after the gap has to carry a frame, as it is the first to show the moved
            // window.
            EXPECT_GE(ticks[kStalledSample + 1] - ticks[kStalledSample], 9);
            EXPECT_EQ(seen[kStalledSample + 1].status, RecordingFrameStatus::complete);
        }
    }
}

TEST_F(RecordingStreamTest, AtMostTheQueueDepthOfFramesIsInFlightAndTheRestAreDroppedAndCounted) {
    WindowClient client({TestWindow(0, 0, 640, 480, 0x101010, "back"),
                         TestWindow(10, 10, 50, 50, 0xf0f0f0, "mover")});
    Samples samples;
    // Set before the stream starts, so that the very first frame is held and counts towards the
    // limit.
    samples.hold(true);
    auto configuration = recordingConfiguration(640, 480, 1, RecordingQuality::balanced);
    configuration.queueDepth = 3;
    auto stream =
        RecordingFrameStream::start({RecordingCaptureSource::Kind::area, {0, 0, 640, 480}, 0},
                                    configuration, delegate, samples.sink());
    ASSERT_TRUE(stream.has_value()) << stream.error();
    OwnClient own;
    // Moves are 80 ms apart, more than two ticks, so that each can bring a frame of its own. The
    // loop ends as soon as two frames were dropped.
    for (int i = 0; i < 10 && (*stream)->framesDropped() < 2; ++i) {
        moveWindow(own, client.ids()[1], 10 + 40 * i, 10);
        std::this_thread::sleep_for(80ms);
    }
    // Exactly the queue depth: the three held frames use it up, and later ones are dropped until
    // one is let go.
    EXPECT_EQ(samples.completeCount(), 3u);
    EXPECT_GE((*stream)->framesDropped(), 2);
    // Let go of the frames: the change still waiting is delivered.
    samples.hold(false);
    EXPECT_TRUE(samples.waitFor([](const auto& seen) { return completes(seen) >= 4; }));
}

TEST_F(RecordingStreamTest, AStreamIntoTheWriterMakesAMovieOfTheScreen) {
    constexpr std::uint32_t kColour = 0xc0a020;
    // Apart: the window manager decides the stacking of overlapping windows.
    WindowClient client({TestWindow(0, 0, 1920, 600, kColour, "screen"),
                         TestWindow(100, 800, 200, 200, 0x202020, "mover")});
    pimo_capture_project_storage::testing_support::TempDir dir;
    auto configuration = recordingConfiguration(1920, 1080, 1, RecordingQuality::compact);
    // The writer takes its size from the configuration that the stream uses below, so the frames
    // fit the movie. Both report to the same delegate. The stream's callback refers to `writer`,
    // which is therefore declared first and outlives the stream.
    auto writer = RecordingWriter::create({dir / "screen.mp4", configuration.size.width,
                                           configuration.size.height, RecordingQuality::compact},
                                          delegate);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    auto stream = RecordingFrameStream::start(
        {RecordingCaptureSource::Kind::area, {0, 0, 1920, 1080}, 0}, configuration, delegate,
        [&writer](ScreenSample sample) { (*writer)->deliverScreen(std::move(sample)); });
    ASSERT_TRUE(stream.has_value()) << stream.error();
    // Waits until the writer is really recording, so that the moves below end up in the movie.
    ASSERT_TRUE(delegate->waitFor(RecordingOutputState::Kind::recording, {}).has_value());
    OwnClient own;
    for (int i = 0; i < 10; ++i) {
        moveWindow(own, client.ids()[1], 100 + 50 * i, 800);
        std::this_thread::sleep_for(100ms);
    }
    (*stream)->stop();
    auto origin = (*writer)->originUs();
    ASSERT_TRUE(origin);
    // Read after the stream has stopped, so no sample is later than the end given to finish().
    std::int64_t endUs = hostTimeUs();
    ASSERT_TRUE((*writer)->finish(endUs).has_value());

    auto probed = testing_support::probeMovie(dir / "screen.mp4");
    ASSERT_TRUE(probed);
    const auto& video = probed->streams.at(0);
    EXPECT_EQ(video.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    EXPECT_EQ(video.startS, 0);
    // The movie lasts until the time given to finish() and not just to its last change, so the
    // last picture is shown for the time that remains.
    EXPECT_NEAR(video.endS(), static_cast<double>(endUs - *origin) / 1e6, 0.001);
    // Ten moves could give more; five leaves room for a slow machine that joins several into one
    // frame.
    EXPECT_GE(video.packets.size(), 5u);
    // Each packet is shown at least a frame's time after the one before, which also means that
    // packets are stored in the order they are shown. The small allowance is for the rounding of
    // timestamps.
    for (std::size_t i = 1; i < video.packets.size(); ++i)
        EXPECT_GE(video.packets[i].ptsS - video.packets[i - 1].ptsS, 1.0 / 30 - 1e-5);
    ASSERT_FALSE(probed->centres.empty());
    // The middle of the screen, (960, 540), is in the upper window, which ends at y = 600. The
    // moving window starts at y = 800 and never crosses it.
    EXPECT_TRUE(testing_support::near(probed->centres.back(), nv12Of(kColour)));
}

}  // namespace
}  // namespace pimo_capture_native
