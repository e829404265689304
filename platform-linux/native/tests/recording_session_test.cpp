// Recordings through the bridge on the test's X desktop: segments, refusals, aborts and the
// failures that must leave neither a staging package nor a live session.
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingSession.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <glib.h>
#include <gtk/gtk.h>
#include <pulse/simple.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/audio/AudioDevices.hpp"
#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"
#include "platform-linux/native/tests/fake_camera.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/native/tests/pulse_server.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using pimo_capture_project_storage::testing_support::TempDir;
using testing::desktop;
using testing::OwnClient;
using testing::TestWindow;
using testing::WindowClient;
namespace fs = std::filesystem;

// Without either sound the movie has a single stream, the video.
constexpr const char* kSilent = R"({"systemAudio":"off","microphone":{"kind":"off"}})";
// "desk" is the id the sound tests give to PulseServer::addMicrophone; that microphone must exist
// before a start with these options.
constexpr const char* kBothSounds =
    R"({"systemAudio":"stereo","microphone":{"kind":"device","id":"desk"}})";

// What a bridge call gave, copied out of its C buffers. A start that succeeds has an empty text,
// so comparing the text with "" checks for success and prints the error when there is one.
struct Answer {
    bool ok = false;
    std::string text;  // the answer, or the error
};

// Waits for `running` while this thread, the main one, serves the main context: a recording's
// input capture runs there.
template <typename Value>
Value served(std::future<Value>& running) {
    // The wait of 1 ms keeps the loop from spinning. The inner loop then handles whatever is
    // pending without blocking, since FALSE makes the iteration return when there is nothing to
    // do. A plain get() here would deadlock with a call that needs the main context.
    while (running.wait_for(1ms) != std::future_status::ready)
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    return running.get();
}

// Runs a bridge call on a thread of its own while the caller goes on serving the main context, and
// returns the call's result.
template <typename Body>
auto offMain(Body body) {
    auto running = std::async(std::launch::async, std::move(body));
    return served(running);
}

// The kind tells which other fields count: 0 is a region, given by display and rect, 1 is a
// display and 2 is a window. Fields that do not count stay zero.
struct Target {
    std::uint32_t kind = 1;
    std::uint32_t display = 0;
    std::uint32_t window = 0;
    PointRect rect;
};

// Starts a recording and returns once the bridge has answered, which is after the first frame or a
// failure. By default there is no sound, and the empty camera id records no camera.
Answer start(std::uint32_t id, const Target& target, const fs::path& destination,
             std::uint32_t quality = 2, const std::string& camera = "",
             const char* audio = kSilent) {
    return offMain([&] {
        char error[1024] = {};
        bool ok =
            vq_recording_start(id, target.kind, target.display, target.window, target.rect.x,
                               target.rect.y, target.rect.width, target.rect.height, quality, 0,
                               destination.c_str(), audio, camera.c_str(), error, sizeof error);
        // The error lies on the worker's stack, so it is copied into the answer before the lambda
        // returns.
        return Answer{ok, ok ? "" : error};
    });
}

// The actions are 0 pause, 1 resume, 2 stop, 3 health and 4 abort. Stop answers with the path of
// the manifest; a healthy recording answers with an empty text.
Answer control(std::uint32_t id, std::uint32_t action) {
    return offMain([&] {
        char error[1024] = {};
        vq_buffer* answer = nullptr;
        if (!vq_recording_control(id, action, &answer, error, sizeof error))
            return Answer{false, error};
        // The caller owns the buffer: it asks for the length, copies into a string of that size
        // and then frees it. A failed call has returned above and leaves nothing to free.
        std::string text(static_cast<std::size_t>(vq_buffer_len(answer)), '\0');
        vq_buffer_copy(answer, reinterpret_cast<std::uint8_t*>(text.data()),
                       static_cast<intptr_t>(text.size()));
        vq_buffer_free(answer);
        return Answer{true, text};
    });
}

// A recording is written to a folder with this prefix beside its destination, and stop gives it
// the final name. A folder still found here after the end was therefore left behind.
std::vector<fs::path> stagingFolders(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".pimo-capture-recording-"))
            found.push_back(entry.path());
    return found;
}

// Gives each test a folder of its own and the monitor at the left edge, and checks afterwards that
// no recording is live and no staging folder remains. The live recording belongs to the whole
// process, so one test's leftover would make the next start fail.
class RecordingSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop();
        auto lease = x11::connect();
        ASSERT_TRUE(lease);
        auto monitors = activeMonitors(**lease);
        ASSERT_TRUE(monitors);
        for (const auto& monitor : *monitors)
            if (monitor.bounds.x == 0)
                left = monitor.id;
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may leave its recording live; aborting it here
        // lets the next test start one.
        if (auto live = NativeRecording::current())
            control(live->id(), 4);
        EXPECT_EQ(NativeRecording::current(), nullptr);
        EXPECT_EQ(stagingFolders(folder.path()), std::vector<fs::path>{}) << "no staging left";
    }

    // A target of kind 0 on the monitor at x 0.
    Target region(double x, double y, double width, double height) const {
        return {0, left, 0, {x, y, width, height}};
    }

    // A region recording with the system's sound and the microphone "desk" that records
    // `first`, pauses for `paused` and resumes.
    void recordThenPauseAndResume(std::uint32_t id, const fs::path& destination,
                                  std::chrono::milliseconds first,
                                  std::chrono::milliseconds paused) {
        // A failed ASSERT leaves only this helper, not the test that called it, so callers ask
        // HasFatalFailure() before they go on.
        ASSERT_EQ(start(id, region(20, 20, 320, 240), destination, 2, "", kBothSounds).text, "");
        std::this_thread::sleep_for(first);
        ASSERT_EQ(control(id, 0).text, "");
        std::this_thread::sleep_for(paused);
        ASSERT_EQ(control(id, 1).text, "");
    }

    // Stops the recording `id`; its manifest when it has two segments.
    static std::optional<RecordingProjectManifest> stopAfterTwoSegments(std::uint32_t id) {
        auto stopped = control(id, 2);
        // ASSERT needs a function without a return value, so the failures here are noted with
        // EXPECT, and the empty optional makes the caller's own ASSERT end the test.
        EXPECT_TRUE(stopped.ok) << stopped.text;
        auto manifest = RecordingProjectManifest::load(stopped.text);
        EXPECT_TRUE(manifest && manifest->segments.size() == 2U) << stopped.text;
        if (!manifest || manifest->segments.size() != 2U)
            return std::nullopt;
        return std::move(*manifest);
    }

    // The id of the monitor whose bounds start at x 0, looked up in SetUp.
    std::uint32_t left = 0;
    TempDir folder;
};

TEST_F(RecordingSessionTest, SegmentsBecomeOneMoviePerSegmentWithTheirDurations) {
    // A window of one colour under the whole region gives every frame the same centre, which the
    // comparison of the first and last picture relies on.
    WindowClient client({TestWindow(0, 0, 400, 300, 0x3366cc, "blue")});
    auto destination = folder / "Clip.mp4";
    ASSERT_EQ(start(11, region(20, 20, 320, 240), destination).text, "");
    auto live = NativeRecording::current();
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->directory().parent_path(), folder.path());
    EXPECT_TRUE(live->directory().filename().string().ends_with(".movo"));
    // A control that does not fit the state is refused with its own text and does no harm: after
    // this resume, the second pause and the unknown action 9, the recording goes on and stop still
    // yields both segments.
    EXPECT_EQ(control(11, 1).text, "Recording is already running");
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(control(11, 0).text, "");
    EXPECT_EQ(control(11, 0).text, "Recording is not running");
    EXPECT_TRUE(control(11, 3).ok) << "a pause is healthy";
    EXPECT_EQ(control(11, 1).text, "");
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(control(11, 9).text, "Unknown recording control");
    auto stopped = control(11, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    // Stop names the package after the requested file, Clip.mp4 becoming Clip.movo, and answers
    // with the manifest inside it.
    EXPECT_EQ(stopped.text, (folder / "Clip.movo" / "manifest.json").string());
    EXPECT_EQ(NativeRecording::current(), nullptr);
    // Once the session has ended, the other actions fail while an abort still succeeds, so a
    // caller may abort without knowing whether the recording is already over.
    EXPECT_EQ(control(11, 0).text, kSessionEnded);
    EXPECT_TRUE(control(11, 4).ok) << "an abort after stop does nothing";

    auto manifest = RecordingProjectManifest::load(stopped.text);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->name, "Clip");
    EXPECT_EQ((std::pair{manifest->width, manifest->height}),
              (std::pair<std::int64_t, std::int64_t>{320, 240}));
    ASSERT_EQ(manifest->segments.size(), 2u);
    // Segment i has its own movie, whose times start again at 0; the pause lies in neither of the
    // two.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& segment = manifest->segments[i];
        EXPECT_EQ(segment.screen, RecordingProjectLayout::screen(static_cast<std::int64_t>(i)));
        auto movie = testing_support::probeMovie(folder / "Clip.movo" / segment.screen);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), 1u);
        const auto& video = movie->streams[0];
        EXPECT_EQ(video.codec, "h264");
        EXPECT_EQ(video.profile, 100) << "High";
        EXPECT_EQ((std::pair{video.width, video.height}), (std::pair{320, 240}));
        EXPECT_NEAR(video.startS, 0, 1e-6);
        // The manifest counts microseconds and the probe seconds; both have to agree within a
        // millisecond.
        EXPECT_NEAR(video.durationS, segment.durationUs / 1e6, 0.001);
        // At least 0.3 s, far below the 1.2 s and 0.7 s slept, so that a slow machine does not
        // fail the test.
        EXPECT_GT(segment.durationUs, 300'000);
        EXPECT_GE(segment.screenOffsetUs, 0);
        ASSERT_FALSE(movie->centres.empty()) << "it decodes";
        EXPECT_TRUE(testing_support::near(movie->centres.back(), movie->centres.front()));
        // The value -1 means that no key frame has been seen yet. Key frames at most a second
        // apart limit what a killed recorder can lose, because the movie's fragments end at them.
        double lastKey = -1;
        for (const auto& packet : video.packets) {
            if (!packet.key)
                continue;
            if (lastKey >= 0) {
                EXPECT_LE(packet.ptsS - lastKey, 1.0 + 1e-3);
            }
            lastKey = packet.ptsS;
        }
        // No more than 30 pictures a second: neighbours are at least 33.3 ms apart, less 1 ms for
        // rounding.
        for (std::size_t p = 1; p < movie->pictureTimesS.size(); ++p)
            EXPECT_GE(movie->pictureTimesS[p] - movie->pictureTimesS[p - 1], 1 / 30.0 - 1e-3);
        // The pointer's events of the segment lie beside its movie.
        ASSERT_FALSE(segment.chunks.empty());
        // Chunk paths are relative to the package folder, as the movie's path is.
        for (const auto& chunk : segment.chunks)
            EXPECT_TRUE(fs::is_regular_file(folder / "Clip.movo" / chunk.path)) << chunk.path;
    }
}

TEST_F(RecordingSessionTest, OurOwnWindowsStayOutOfTheMovie) {
    constexpr std::uint32_t kBelow = 0x22aa44;
    WindowClient client({TestWindow(50, 50, 400, 400, kBelow, "below")});
    OwnClient own;
    own.showWindow(150, 150, 100, 100, 0xdd2222);
    // The region runs from 100 to 300 both ways, so its centre at 200, 200 lies under our window,
    // which spans 150 to 250. The colour at the centre of each picture therefore tells which of
    // the two windows was recorded.
    ASSERT_EQ(start(81, region(100, 100, 200, 200), folder / "Own.mp4").text, "");
    std::this_thread::sleep_for(300ms);
    auto stopped = control(81, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    auto movie =
        testing_support::probeMovie(folder / "Own.movo" / RecordingProjectLayout::screen(0));
    ASSERT_TRUE(movie);
    ASSERT_FALSE(movie->centres.empty());
    for (const auto& centre : movie->centres)
        EXPECT_TRUE(testing_support::near(centre, testing_support::nv12Of(kBelow)))
            << "the window below ours shows, ours never";
}

TEST_F(RecordingSessionTest, TheRefusalsOfStart) {
    OwnClient own;
    Window mine = own.showWindow(600, 600, 100, 100, 0xff0000);
    struct Case {
        Target target;
        const char* error;
    };
    // The regions fail in three ways with one text: a start left of the display, a width of only
    // 1.5 and a width of 1920.6. A window of our own is refused with the same text as an id that
    // names no window. The id 21 can be used again because a refused start leaves no session.
    for (auto [target, error] : {
             Case{region(-1, 0, 100, 100), kRegionOutside},
             Case{region(0, 0, 1.5, 100), kRegionOutside},
             Case{region(0, 0, 1920.6, 100), kRegionOutside},
             Case{{1, 12345, 0, {}}, kDisplayGone},
             Case{{2, 0, static_cast<std::uint32_t>(mine), {}}, kWindowGone},
             Case{{2, 0, 0x7ffffff, {}}, kWindowGone},
         })
        EXPECT_EQ(start(21, target, folder / "A.mp4").text, error);

    // A regular file stands where the folder should be, so nothing can be created below it. Only
    // the presence of an error text is checked, not its words.
    auto blocked = folder / "file";
    std::ofstream(blocked) << "x";
    auto refused = start(22, region(0, 0, 100, 100), blocked / "A.mp4");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text, "");
}

TEST_F(RecordingSessionTest, ARegionAtTheHalfPointLimitIsClippedToTheDisplay) {
    WindowClient client({TestWindow(1600, 800, 320, 280, 0x22aa44, "green")});
    std::vector<std::uint32_t> prepared;  // the HUD's starting states, in order
    setRecordingHudPreparer([&prepared](std::uint32_t id) { prepared.push_back(id); });
    // The region ends at 1599.5 + 320.5 = 1920 and 799.5 + 280.5 = 1080, and its fractional size
    // has to come out as whole pixels, 320 by 280.
    ASSERT_EQ(start(31, region(1599.5, 799.5, 320.5, 280.5), folder / "Edge.mp4").text, "");
    EXPECT_EQ(start(32, region(0, 0, 100, 100), folder / "B.mp4").text, kRecordingActive);
    setRecordingHudPreparer(nullptr);
    EXPECT_EQ(prepared, std::vector<std::uint32_t>{31}) << "a refused second start leaves the HUD";
    EXPECT_EQ(NativeRecording::current()->id(), 31u) << "the live recording goes on";
    auto stopped = control(31, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    auto manifest = RecordingProjectManifest::load(stopped.text);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((std::pair{manifest->width, manifest->height}),
              (std::pair<std::int64_t, std::int64_t>{320, 280}));
}

TEST_F(RecordingSessionTest, AbortsRemoveTheStagingPackage) {
    ASSERT_EQ(start(41, region(0, 0, 200, 200), folder / "Gone.mp4").text, "");
    // Read now, because the session is gone after the abort and its path could no longer be asked
    // for.
    auto staging = NativeRecording::current()->directory();
    EXPECT_TRUE(fs::exists(staging));
    // The abort names a recording that is not live, which counts as done already, and the one that
    // is live must not be touched by it.
    EXPECT_TRUE(control(99, 4).ok) << "another id changes nothing";
    EXPECT_NE(NativeRecording::current(), nullptr);
    EXPECT_TRUE(control(41, 4).ok);
    EXPECT_TRUE(control(41, 4).ok) << "twice";
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(control(41, 2).text, kSessionEnded);
    EXPECT_FALSE(fs::exists(folder / "Gone.movo"));

    // An abort while start waits for the first frame: whichever wins, nothing is left.
    auto starting = std::async(std::launch::async,
                               [&] { return start(42, region(0, 0, 200, 200), folder / "R.mp4"); });
    // Ends as soon as the session is live or the start has returned, so a start that fails early
    // cannot keep it turning. Meanwhile this thread serves the main context, which the start may
    // need.
    while (!NativeRecording::current() && starting.wait_for(0ms) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    control(42, 4);
    auto started = served(starting);
    // Either outcome of the race is right, but a start that lost to the abort has to say so with
    // an error.
    if (!started.ok) {
        EXPECT_NE(started.text, "");
    }
    // Covers a start that succeeded in spite of the first abort; when nothing is live it does
    // nothing. TearDown then checks that no staging folder is left.
    control(42, 4);
}

TEST_F(RecordingSessionTest, AStartThatFailsAfterTheSessionBecameLiveLeavesNothing) {
    WindowClient client({TestWindow(300, 300, 200, 150, 0x8844cc, "hidden")});
    OwnClient own;
    // The window is hidden through a second connection but still exists, so start accepts the
    // target and fails only later, at the wait for the first frame.
    XUnmapWindow(own.display(), client.ids()[0]);
    XSync(own.display(), False);
    std::this_thread::sleep_for(200ms);
    // A window that is not shown gives no first frame: the wait for it runs out.
    auto started = start(91, {2, 0, client.ids()[0], {}}, folder / "Hidden.mp4");
    // The whole limit has to run out, so this test takes at least 15 seconds.
    EXPECT_EQ(started.text, "Recording output did not respond within 15 seconds");
    // Checked here because TearDown would abort a leftover recording before looking, and so hide
    // it.
    EXPECT_EQ(NativeRecording::current(), nullptr);
    EXPECT_EQ(stagingFolders(folder.path()), std::vector<fs::path>{});
}

TEST_F(RecordingSessionTest, AnExistingTargetIsNeverReplaced) {
    // This is the package that Taken.mp4 leads to. Start does not object to it; the clash is met
    // at stop, when the staging folder should get its final name.
    fs::create_directory(folder / "Taken.movo");
    std::ofstream(folder / "Taken.movo" / "keep") << "mine";
    ASSERT_EQ(start(51, region(0, 0, 200, 200), folder / "Taken.mp4").text, "");
    std::this_thread::sleep_for(300ms);
    auto stopped = control(51, 2);
    EXPECT_FALSE(stopped.ok);
    // A stop that fails at the name keeps the session, so what was recorded is not lost until the
    // caller aborts.
    EXPECT_NE(NativeRecording::current(), nullptr) << "the recording stays live";
    EXPECT_TRUE(fs::exists(folder / "Taken.movo" / "keep"));
    EXPECT_TRUE(control(51, 4).ok);
}

// The recorded window closes: health reports it, and stop keeps every segment, the one that was
// open up to the window's last frame, with the reason among the warnings. Only a recording with
// no frame at all is refused.
TEST_F(RecordingSessionTest, AClosedWindowFailsTheHealthAndStopKeepsWhatWasRecorded) {
    // The first round closes the window in the only segment, the second in a segment after a
    // pause, where an earlier finished one must be kept as well.
    for (bool paused : {false, true}) {
        const std::uint32_t id = paused ? 62 : 61;
        auto client = std::make_unique<WindowClient>(
            std::vector{TestWindow(200, 200, 300, 200, 0xcc8800, "orange")});
        Target window{2, 0, client->ids()[0], {}};
        const fs::path movie = folder / (paused ? "Paused.mp4" : "Win.mp4");
        ASSERT_EQ(start(id, window, movie).text, "");
        // Each segment records for half a second: its length is what stop must keep.
        std::this_thread::sleep_for(500ms);
        if (paused) {
            // Pausing and resuming at once is enough to end the first segment and open a second.
            ASSERT_EQ(control(id, 0).text, "");
            ASSERT_EQ(control(id, 1).text, "");
            std::this_thread::sleep_for(500ms);
        }
        // Destroying the client closes its window while a segment is open.
        client.reset();
        std::string health;
        // The loss is noticed some time after the window closes, so health is asked again until it
        // reports something, for about 1200 times 50 ms, or 60 seconds, at least.
        for (int i = 0; i < 1200 && health.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            health = control(id, 3).text;
        }
        EXPECT_EQ(health, kWindowGone);
        // Failed health does not make stop fail; the same reason turns up among the warnings of
        // the manifest instead.
        auto stopped = control(id, 2);
        ASSERT_TRUE(stopped.ok) << stopped.text;
        EXPECT_EQ(stopped.text, (recordingPackagePath(movie) / "manifest.json").string());
        auto manifest = RecordingProjectManifest::load(stopped.text);
        ASSERT_TRUE(manifest);
        ASSERT_EQ(manifest->segments.size(), paused ? 2u : 1u);
        // The segment ran for about 500 ms before the window closed; 300 ms leaves room for a slow
        // machine but not for a segment that lost its content.
        EXPECT_GE(manifest->segments.back().durationUs, 300'000) << "what was open is kept";
        EXPECT_NE(std::ranges::find(manifest->warnings, std::string(kWindowGone)),
                  manifest->warnings.end());
        auto probed = testing_support::probeMovie(recordingPackagePath(movie) /
                                                  manifest->segments.back().screen);
        ASSERT_TRUE(probed);
        EXPECT_FALSE(probed->pictureTimesS.empty());
    }
}

// Run in a child process by the test below: records a region until it is killed.
TEST(RecordingKilled, ChildRecordsUntilKilled) {
    // An ordinary run has no such variable and skips the test, which would otherwise never end.
    const char* folder = std::getenv("PIMO_RECORDING_CHILD_FOLDER");
    if (!folder)
        GTEST_SKIP() << "run by AKilledRecorderLeavesAMovieReadableToItsLastSecond";
    auto lease = x11::connect();
    ASSERT_TRUE(lease);
    std::uint32_t left = 0;
    for (const auto& monitor : activeMonitors(**lease).value_or(std::vector<Monitor>{}))
        if (monitor.bounds.x == 0)
            left = monitor.id;
    auto started = start(71, {0, left, 0, {0, 0, 320, 240}}, fs::path(folder) / "Killed.mp4");
    ASSERT_TRUE(started.ok) << started.text;
    // Written only after start has succeeded, so the parent counts its time from a recording that
    // is really running.
    std::ofstream(fs::path(folder) / "ready") << "ready";
    // Only the signal ends this loop, so neither a stop nor a destructor gets to finish the movie.
    for (;;)
        std::this_thread::sleep_for(1s);
}

TEST_F(RecordingSessionTest, AKilledRecorderLeavesAMovieReadableToItsLastSecond) {
    // Everything execve needs is built before the fork. In a process with several threads the
    // child may call only async-signal-safe functions until it executes the new program, and
    // allocating memory is not among them.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.push_back("PIMO_RECORDING_CHILD_FOLDER=" + folder.path().string());
    std::vector<char*> envp;
    // The pointers are taken once the vector is complete, since adding another string could move
    // the earlier ones and their text.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    // execve finds the end of the list by its null pointer.
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=RecordingKilled.ChildRecordsUntilKilled";
    // The child is this same test program, with a filter that selects the one test above.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(self.c_str(), argv, envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffered output
        // inherited from the parent.
        _exit(127);
    }
    OwnClient own;
    Window moving = own.showWindow(0, 0, 60, 60, 0xffffff);
    bool ready = false;
    // Waits for about 20 seconds, 400 times 50 ms. If the child never gets ready, the loop below
    // is skipped and the child is still killed and collected before the assertion ends the test.
    for (int i = 0; i < 400 && !ready; ++i) {
        std::this_thread::sleep_for(50ms);
        ready = fs::exists(folder / "ready");
    }
    // The screen changes all the time, so every second of the recording has frames to write.
    auto readyAt = std::chrono::steady_clock::now();
    for (int step = 0; ready && std::chrono::steady_clock::now() - readyAt < 5s; ++step) {
        // The remainders keep the window of 60 by 60 inside the region of 320 by 240: 320 - 60 =
        // 260 and 240 - 60 = 180.
        XMoveWindow(own.display(), moving, (step * 7) % 260, (step * 5) % 180);
        XSync(own.display(), False);
        std::this_thread::sleep_for(40ms);
    }
    // Measured before the kill and from the moment the child was ready, so it does not claim more
    // time than was recorded.
    const double recordedS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - readyAt).count();
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so that nothing writes to the movie while it is
    // probed.
    waitpid(child, &status, 0);
    ASSERT_TRUE(ready) << "the child did not start recording";

    auto staging = stagingFolders(folder.path());
    // The killed process could not clean up, so exactly its one staging folder is expected.
    ASSERT_EQ(staging.size(), 1u);
    auto movie = testing_support::probeMovie(staging[0] / RecordingProjectLayout::screen(0));
    ASSERT_TRUE(movie) << "the movie of a killed recorder opens";
    ASSERT_FALSE(movie->pictureTimesS.empty());
    // Fragments end at key frames, one a second; the encoder's backlog under load adds a little.
    EXPECT_GE(movie->pictureTimesS.back(), recordedS - 1.5) << "of " << recordedS << " s";

    // The next start finishes it as a project of what was written.
    char error[1024] = {};
    vq_buffer* answer = nullptr;
    // Recovery turns the staging folder into a package with the given name beside it and answers
    // with the manifest's path, as stop does.
    ASSERT_TRUE(vq_recording_recover(staging[0].c_str(), "Killed", &answer, error, sizeof error))
        << error;
    std::string manifestPath(static_cast<std::size_t>(vq_buffer_len(answer)), '\0');
    vq_buffer_copy(answer, reinterpret_cast<std::uint8_t*>(manifestPath.data()),
                   static_cast<intptr_t>(manifestPath.size()));
    vq_buffer_free(answer);
    EXPECT_EQ(manifestPath, (folder / "Killed.movo" / "manifest.json").string());
    auto manifest = RecordingProjectManifest::load(manifestPath);
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_EQ(manifest->segments.size(), 1u);
    // The same allowance in microseconds: of 5 s recorded, at least 3,500,000 must be in the
    // manifest.
    EXPECT_GE(manifest->segments[0].durationUs, (recordedS - 1.5) * 1e6);
    EXPECT_EQ(stagingFolders(folder.path()), std::vector<fs::path>{});
}

TEST_F(RecordingSessionTest, BothSoundsBecomeTracksAndAVanishedMicrophoneFailsHealthAndResume) {
    testing_support::PulseServer pulse;
    pulse.playTone("speakers", 440);
    // A microphone over a null sink's monitor, fed a tone: it delivers in our 20 ms steps (the
    // sine source renders seconds ahead at once, more than the writer's audio queue holds).
    const std::string microphone = pulse.addMicrophone("desk", "Desk Microphone");
    pulse.playTone("desk_feed", 660);
    // A microphone that does not exist makes start fail at once, and the next start shows that no
    // live session was left by it.
    EXPECT_EQ(start(121, region(20, 20, 320, 240), folder / "Gone.mp4", 2, "",
                    R"({"systemAudio":"off","microphone":{"kind":"device","id":"gone"}})")
                  .text,
              kMicrophoneDisconnected);
    ASSERT_EQ(start(122, region(20, 20, 320, 240), folder / "Sound.mp4", 2, "", kBothSounds).text,
              "");
    // The null sink hands its monitor nothing for up to 2 s after it was idle; the sound tracks
    // still start with the movie. Over 20 s they keep to the movie's clock.
    std::this_thread::sleep_for(20s);
    // The pause finishes the segment's movie, so it can be probed in the staging folder while the
    // session is still live.
    ASSERT_EQ(control(122, 0).text, "");
    auto movie = testing_support::probeMovie(NativeRecording::current()->directory() /
                                             RecordingProjectLayout::screen(0));
    ASSERT_TRUE(movie);
    // The order is fixed: the picture, then the system's sound in stereo, then the microphone in
    // mono.
    ASSERT_EQ(movie->streams.size(), 3U);
    const auto& video = movie->streams[0];
    EXPECT_EQ((std::pair{movie->streams[1].kind, movie->streams[1].channels}),
              (std::pair{std::string("audio"), 2}));
    EXPECT_EQ((std::pair{movie->streams[2].kind, movie->streams[2].channels}),
              (std::pair{std::string("audio"), 1}));
    // The sound already framed when the stop reaches the writer stays: on a busy machine that
    // runs a few frames past the picture's end, never more.
    for (std::size_t track = 1; track < 3; ++track) {
        // The sound starts within one frame of the picture, 33 ms, and below it ends within 100 ms
        // of it.
        EXPECT_NEAR(movie->streams[track].startS, video.startS, 1 / 30.0) << track;
        EXPECT_NEAR(movie->streams[track].endS(), video.endS(), 0.1) << track;
    }

    EXPECT_TRUE(control(122, 3).ok);
    // The recording is paused at this point. The loss must still show in health and must refuse a
    // resume, while stop keeps the one segment already recorded.
    pulse.command("pactl unload-module " + microphone);
    EXPECT_EQ(control(122, 3).text, kMicrophoneDisconnected);
    EXPECT_EQ(control(122, 1).text, kMicrophoneDisconnected);
    auto stopped = control(122, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    EXPECT_EQ(RecordingProjectManifest::load(stopped.text)->segments.size(), 1U);
}

TEST_F(RecordingSessionTest, ATonePlayingThroughoutLeavesNoHoleInEitherTrackOfEitherSegment) {
    testing_support::PulseServer pulse;
    pulse.playTone("speakers", 440);
    pulse.addMicrophone("desk", "Desk Microphone");
    pulse.playTone("desk_feed", 660);
    recordThenPauseAndResume(141, folder / "Tone.mp4", 3s, 1s);
    if (HasFatalFailure())
        return;
    // Gives the second segment the same three seconds as the first.
    std::this_thread::sleep_for(3s);
    auto manifest = stopAfterTwoSegments(141);
    ASSERT_TRUE(manifest);
    for (const auto& segment : manifest->segments) {
        const auto path = folder / "Tone.movo" / segment.screen;
        auto movie = testing_support::probeMovie(path);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->streams.size(), 3U);
        const auto& video = movie->streams[0];
        for (int track : {1, 2}) {
            auto sound = testing_support::decodeSound(path, track);
            ASSERT_TRUE(sound) << track;
            // A tone is never quiet for long; anything past 20 ms is a hole.
            const double quiet = sound->longestQuietS(0.05f, video.startS, video.endS());
            // Printed on success as well, so the log shows how close each track came to the limit.
            std::printf("%s track %d: longest quiet %.3f s\n", segment.screen.c_str(), track,
                        quiet);
            EXPECT_LE(quiet, 0.02) << segment.screen << " track " << track;
        }
    }
}

// Plays into a sink without a break, so the sink never idles: silence, and on demand a click,
// a loud square wave of 100 ms. Small blocks keep the delay between click() and the sink short.
class ClickPlayer {
  public:
    explicit ClickPlayer(const char* sink) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        // A block holds 48000 * 5 / 1000 = 240 samples, which is 960 bytes of float.
        const auto bytes = static_cast<std::uint32_t>(kBlock * sizeof(float));
        // A value of -1 leaves the choice to the server. Only the target length is set, to two
        // blocks or 10 ms, because a longer queue would delay a click behind the silence already
        // written.
        const pa_buffer_attr attributes{
            static_cast<std::uint32_t>(-1), 2 * bytes, static_cast<std::uint32_t>(-1),
            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
        int error = 0;
        stream_ = pa_simple_new(nullptr, "Sync test", PA_STREAM_PLAYBACK, sink, "click", &spec,
                                nullptr, &attributes, &error);
        // A stream that could not be opened fails the test here but does not stop it: no thread is
        // started, and click() then has no effect.
        EXPECT_NE(stream_, nullptr) << pa_strerror(error);
        if (stream_)
            thread_ = std::thread([this] { play(); });
    }
    ~ClickPlayer() {
        // The order matters: the thread writes to the stream until it sees the flag, so it must be
        // joined before the stream is freed.
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (stream_)
            pa_simple_free(stream_);
    }
    ClickPlayer(const ClickPlayer&) = delete;
    ClickPlayer& operator=(const ClickPlayer&) = delete;

    // 100 / 5 = 20 blocks. The count is set, not added to, so a click during a click starts the
    // 100 ms again.
    void click() { loudBlocks_ = 100 / kBlockMs; }

  private:
    static constexpr std::uint32_t kRate = 48000;
    static constexpr int kBlockMs = 5;
    static constexpr std::size_t kBlock = kRate * kBlockMs / 1000;

    // Runs on the player's thread. The blocking write sets the pace, as it returns only when the
    // server has taken the block; a click can therefore begin only at the next block.
    void play() {
        std::vector<float> block(kBlock);
        while (!stopping_) {
            const bool loud = loudBlocks_ > 0;
            if (loud)
                --loudBlocks_;
            // The sign changes every 24 samples, so a full wave takes 48, which is 1000 Hz at
            // 48000 samples a second.
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = loud ? ((i / 24) % 2 ? 0.8f : -0.8f) : 0.0f;
            int error = 0;
            // A failed write ends the thread, and the destructor can still join it.
            if (pa_simple_write(stream_, block.data(), block.size() * sizeof(float), &error) < 0)
                return;
        }
    }

    // Set before the thread starts and freed after it was joined, so it needs no lock.
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // The loud blocks still to play: set by click() on the test's thread and counted down by
    // play(), hence atomic.
    std::atomic<int> loudBlocks_{0};
};

TEST_F(RecordingSessionTest, AFlashAndAClickAfterAPauseStayWithinTwoFramesOfEachOther) {
    testing_support::PulseServer pulse;
    const std::string microphone = pulse.addMicrophone("desk", "Desk Microphone");
    pulse.playTone("desk_feed", 660);
    ClickPlayer player("speakers");
    // The flash: a white window of a second client over a dark one, hidden until the instant.
    WindowClient client({TestWindow(0, 0, 400, 300, 0x202020, "dark").unmanaged(),
                         TestWindow(100, 100, 160, 120, 0xffffff, "flash").unmanaged()});
    OwnClient own;
    // The region's centre is at 180, 140, and the flash covers 100 to 260 by 100 to 220. The
    // centre of the picture is therefore dark until the window is mapped and white after it.
    XUnmapWindow(own.display(), client.ids()[1]);
    XSync(own.display(), False);
    recordThenPauseAndResume(131, folder / "Sync.mp4", 1500ms, 500ms);
    if (HasFatalFailure())
        return;
    // Puts the flash and the click well into the second segment, where an error in the clocks
    // after a pause would show.
    std::this_thread::sleep_for(2500ms);
    XMapWindow(own.display(), client.ids()[1]);
    // The server has handled the request when this returns, so the click is not sent ahead of a
    // flash still waiting in the client's queue.
    XSync(own.display(), False);
    player.click();
    std::this_thread::sleep_for(1500ms);
    auto manifest = stopAfterTwoSegments(131);
    ASSERT_TRUE(manifest);

    // Only the segment after the pause is examined.
    const auto path = folder / "Sync.movo" / manifest->segments[1].screen;
    auto movie = testing_support::probeMovie(path);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 3U);
    ASSERT_EQ((std::pair{movie->streams[1].kind, movie->streams[1].channels}),
              (std::pair{std::string("audio"), 2}))
        << "the system's sound";
    // The time of the first picture whose centre is white, which is when the flash reached the
    // movie.
    std::optional<double> flashS;
    for (std::size_t i = 0; i < movie->centres.size() && !flashS; ++i)
        if (testing_support::near(movie->centres[i], testing_support::nv12Of(0xffffff), 8))
            flashS = movie->pictureTimesS[i];
    ASSERT_TRUE(flashS) << "the flash is in the movie";
    const auto sound = testing_support::decodeSound(path, 1);
    ASSERT_TRUE(sound);
    // The system's track is silent apart from the click at 0.8, so the first sample above 0.3
    // marks its start. The microphone's steady tone is in the other track.
    const auto clickS = sound->firstLouderThan(0.3f);
    ASSERT_TRUE(clickS) << "the click is in the movie";
    EXPECT_GT(*flashS, 1.0) << "both come late in the segment, not at its start";
    // Two frames at 30 a second are 67 ms.
    EXPECT_NEAR(*clickS, *flashS, 2 / 30.0) << "the click and the flash, in seconds";
}

// Recordings with a camera: the fake camera source stands for a V4L2 camera.
class RecordingCameraSessionTest : public RecordingSessionTest {
  protected:
    static void SetUpTestSuite() {
        desktop();
        // The camera bubble is made of GTK widgets, so GTK has to be ready before any of these
        // tests starts a recording.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void SetUp() override {
        RecordingSessionTest::SetUp();
        // Takes the place of the real source before a start can ask for a camera.
        camera = testing_support::FakeCameraSource::install();
        camera->addCamera("usb-front", "Front");
        camera->run(30);
    }
    void TearDown() override {
        // The base goes first, because it aborts a recording that is still live. Only then must
        // the bubble be gone and no camera be running, and only then may the fake source be
        // removed.
        RecordingSessionTest::TearDown();
        EXPECT_FALSE(RecordingCameraPreview::shared().hasBubble());
        EXPECT_EQ(camera->running(), 0);
        testing_support::FakeCameraSource::uninstall();
    }

    // Turns the camera layer off or on as the HUD does, on this thread, the main one.
    static void toggle() { vq_toggle_recording_camera(); }

    std::shared_ptr<testing_support::FakeCameraSource> camera;
};

TEST_F(RecordingCameraSessionTest, EachSegmentHasItsCameraMovieAndTheOffTimesBecomeHiddenRanges) {
    auto& preview = RecordingCameraPreview::shared();
    ASSERT_EQ(start(111, region(20, 20, 320, 240), folder / "Cam.mp4", 2, "usb-front").text, "");
    EXPECT_TRUE(preview.hasBubble());
    EXPECT_EQ(preview.owner(), RecordingCameraPreview::Owner::recording);
    std::this_thread::sleep_for(400ms);
    toggle();
    EXPECT_TRUE(preview.cameraOff());
    // Switching the layer off hides the bubble's panel but keeps the bubble, so the next toggle
    // can show it again.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.bubble()->panel())));
    std::this_thread::sleep_for(300ms);
    toggle();
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(preview.bubble()->panel())));
    std::this_thread::sleep_for(300ms);
    toggle();  // off until the pause
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(control(111, 0).text, "");
    toggle();  // on during the pause: no range of its own
    toggle();  // and off again: the next segment is hidden from its start
    ASSERT_EQ(control(111, 1).text, "");
    // One opening for the start and one for the resume.
    EXPECT_EQ(camera->opened(), 2) << "a segment after a pause opens the camera anew";
    std::this_thread::sleep_for(300ms);
    toggle();
    std::this_thread::sleep_for(300ms);
    auto stopped = control(111, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    EXPECT_FALSE(preview.hasBubble());

    auto manifest = RecordingProjectManifest::load(stopped.text);
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_EQ(manifest->segments.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& segment = manifest->segments[i];
        ASSERT_EQ(segment.camera, RecordingProjectLayout::camera(static_cast<std::int64_t>(i)));
        ASSERT_TRUE(segment.cameraOffsetUs);
        // The camera's first frame comes within its segment; how soon depends on the machine.
        EXPECT_GE(*segment.cameraOffsetUs, 0);
        EXPECT_LT(*segment.cameraOffsetUs, segment.durationUs);
        auto movie = testing_support::probeMovie(folder / "Cam.movo" / *segment.camera);
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->streams[0].width, 320);
        EXPECT_NEAR(movie->pictureTimesS.front(), 0, 1e-3) << "the movie starts at its first frame";
    }
    EXPECT_TRUE(manifest->warnings.empty());
    ASSERT_TRUE(manifest->defaults.camera);
    ASSERT_TRUE(manifest->defaults.camera->hidden);
    const auto& hidden = *manifest->defaults.camera->hidden;
    // One range inside the first segment; the off time at its end and the second segment's
    // start touch on the timeline and become one range. (Sleeps may last longer, never shorter.)
    ASSERT_EQ(hidden.size(), 2U);
    // The hidden ranges are in milliseconds on a timeline that joins the segments without the
    // pause, so the first segment's length is also where the second begins. With exact sleeps that
    // is 400 + 300 + 300 + 200 = 1200, and the ranges are about 400 to 700 and 1000 to 1500.
    const std::int64_t firstMs = manifest->segments[0].durationUs / 1000;
    // The layer was off for a sleep of 300 ms; 5 ms are allowed for rounding.
    EXPECT_GE(hidden[0].endMs - hidden[0].startMs, 295U);
    EXPECT_LT(hidden[0].endMs, hidden[1].startMs);
    // The second range must reach at least 195 ms back into the first segment and 295 ms into the
    // second, which proves that the two off times were joined.
    EXPECT_GE(firstMs - hidden[1].startMs, 195);
    EXPECT_GE(hidden[1].endMs - firstMs, 295);
}

TEST_F(RecordingCameraSessionTest, ManyOffAndOnPairsMergeAtTheLimitAndTheProjectStillLoads) {
    ASSERT_EQ(start(112, region(20, 20, 200, 200), folder / "Many.mp4", 2, "usb-front").text, "");
    std::this_thread::sleep_for(100ms);
    // 1,100 separate off times, each a few milliseconds long with a gap after it.
    for (int pair = 0; pair < 1100; ++pair) {
        toggle();
        std::this_thread::sleep_for(2ms);
        toggle();
        std::this_thread::sleep_for(2ms);
    }
    auto stopped = control(112, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    auto manifest = RecordingProjectManifest::load(stopped.text);
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_TRUE(manifest->defaults.camera->hidden);
    // 1,100 off times are more than a project may hold, so ranges are merged until the count is
    // exactly the limit.
    EXPECT_EQ(manifest->defaults.camera->hidden->size(), CameraLayerSettings::maxHidden);
    // The merging is reported in a single warning, not one for each range.
    EXPECT_EQ(manifest->warnings,
              std::vector<std::string>{std::string(kTooManyCameraChangesWarning)});
}

TEST_F(RecordingCameraSessionTest,
       ACameraThatCannotPrepareAbortsTheStartAndARecordingWithoutIgnoresToggles) {
    // The camera can still be opened but delivers no frame, so the start has to give up and leave
    // no session behind.
    camera->run(0);
    const auto refused = start(113, region(20, 20, 200, 200), folder / "None.mp4", 2, "usb-front");
    EXPECT_EQ(refused.text, kCameraProvidedNoFrame);
    EXPECT_EQ(NativeRecording::current(), nullptr);

    ASSERT_EQ(start(114, region(20, 20, 200, 200), folder / "Plain.mp4").text, "");
    toggle();
    // Without a camera there is no layer to switch, so the toggle must leave no trace in the
    // session.
    EXPECT_FALSE(NativeRecording::current()->cameraOff());
    // The one opening comes from the refused start; the recording without a camera adds none.
    EXPECT_EQ(camera->opened(), 1);
    std::this_thread::sleep_for(300ms);
    auto stopped = control(114, 2);
    ASSERT_TRUE(stopped.ok) << stopped.text;
    auto manifest = RecordingProjectManifest::load(stopped.text);
    ASSERT_TRUE(manifest);
    // The manifest then names no camera movie and has no camera settings.
    EXPECT_FALSE(manifest->segments[0].camera);
    EXPECT_FALSE(manifest->defaults.camera);
}

}  // namespace
}  // namespace pimo_capture_native
