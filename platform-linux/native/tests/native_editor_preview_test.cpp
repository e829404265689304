// The preview's state machine on the main thread with a fake player, loader and host clock: stale
// sessions, revisions and sequences; one load for revisions 4 and 5; coalesced seeks and the
// watchdog; the start 10 ms after a finished preroll; the end and the restart; live layers with
// one redraw per burst; closeSource waiting for the load; the failure texts and the time-out of a
// request; and the camera reported visible over a project's real camera spans.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "platform-linux/native/src/preview/NativeEditorPreview.hpp"
#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/preview/PreviewVideoView.hpp"
#include "project-storage/tests/support/temp_dir.hpp"
// Last: Xlib's macros would clash with the names above.
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

// WebKit keeps objects of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its name, which is why it has C linkage.
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = PreviewPlayback::Event;

// One call of the preview's handler. In these tests phase 0 is loading, 1 paused, 2 playing, 3
// ended and 4 failed.
struct Report {
    std::uint32_t session, revision, sequence, phase;
    double outputMs, rate, hostMs, sentHostMs;
    bool cameraVisible;
    std::string message;
};
// Global because the handler is a plain function and cannot carry the fixture; each test's fixture
// clears it.
std::vector<Report> reports;

void onReport(std::uint32_t session, std::uint32_t revision, std::uint32_t sequence,
              std::uint32_t phase, double outputMs, double rate, double hostMs, double sentHostMs,
              bool cameraVisible, const char* message) {
    // The text is copied into the report, and a null message is stored as an empty string.
    reports.push_back({session, revision, sequence, phase, outputMs, rate, hostMs, sentHostMs,
                       cameraVisible, message ? message : ""});
}

// A second of 30 frames a second from lavfi's testsrc.
bool makeMovie(const fs::path& path, int width, int height) {
    fs::create_directories(path.parent_path());
    // The path stands in single quotes in a shell command, so it must not contain one itself. The
    // result is false when ffmpeg is absent or fails.
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -threads 1 -f lavfi -i testsrc=size=" +
        std::to_string(width) + "x" + std::to_string(height) +
        ":rate=30:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path.string() +
        "'";
    return std::system(command.c_str()) == 0;
}

// Records what the preview asks; the test finishes seeks and prerolls and tells events.
class FakePlayer final : public PreviewPlayback {
  public:
    std::shared_ptr<PreviewVideoOutput> output() const override { return output_; }
    void setListener(Listener listener) override { listener_ = std::move(listener); }
    // The position moves at once, but the seek counts as unfinished until the test calls
    // `seekDone`. A later seek replaces a completion that was not called. The two tolerances are
    // ignored.
    void seek(const MediaTime& to, const MediaTime&, const MediaTime&, Completion done) override {
        seeks.push_back(to);
        seekDone = std::move(done);
        time = to;
    }
    void preroll(Completion done) override {
        ++prerolls;
        prerollDone = std::move(done);
    }
    void play() override { rateNow = 1; }
    // Notes the host time asked for and counts as playing at once, without waiting for it.
    void playAt(std::int64_t hostUs) override {
        rateNow = 1;
        startedAtUs = hostUs;
    }
    void pause() override { rateNow = 0; }
    void refresh(double scale) override {
        ++refreshes;
        lastScale = scale;
    }
    double rate() const override { return rateNow; }
    MediaTime currentTime() const override { return time; }
    // The host time is a fixed 5,000,000 µs, unlike the fixture's 7,000,000, so a report of 5000
    // ms shows that the player's own clock was used.
    PreviewPlayerClock clock() const override { return {time, 5'000'000, rateNow}; }
    ItemStatus status() const override { return ItemStatus::readyToPlay; }
    // Empty unless a test sets it, which is how a failure without a text of its own is played.
    std::string error() const override { return failure; }

    // As the player's threads would.
    void tell(Event event) {
        // Runs the listener on the thread that calls; tests call it from the main thread and then
        // spin to see the effect.
        if (listener_)
            listener_(event);
    }

    std::vector<MediaTime> seeks;
    Completion seekDone;
    Completion prerollDone;
    int prerolls = 0;
    int refreshes = 0;
    double lastScale = 0;
    double rateNow = 0;
    std::int64_t startedAtUs = -1;
    MediaTime time = MediaTime::zero();
    std::string failure;

  private:
    std::shared_ptr<PreviewVideoOutput> output_ = std::make_shared<PreviewVideoOutput>();
    Listener listener_;
};

// Holds loads until the test opens it.
class Gate {
  public:
    // Lets every waiting load through, and later ones as well, until close is called.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The predicate is checked under the lock, so an open that came before the wait is not
        // missed and a spurious wake-up does not let a load through.
        changed_.wait(lock, [this] { return open_; });
    }

    // Stops loads that reach the gate from now on; one that has passed it goes on.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Open at first, so that tests not concerned with slow loads need not touch it.
    bool open_ = true;
};

// Puts a real preview and GTK window on the test's main thread, with fakes behind its services.
// The tests send requests, finish the fake player's seeks and prerolls by hand, and spin the main
// context until the preview has taken note.
class EditorPreviewTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::desktop();
        // Without a display GTK cannot start, and the assertion then fails the suite's set-up.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }

    EditorPreviewTest() {
        reports.clear();
        // The gate and the counter must exist before fakeServices, whose load function copies
        // these pointers.
        gate_ = std::make_shared<Gate>();
        loads_ = std::make_shared<std::atomic<int>>(0);
        preview_ = NativeEditorPreview::create(fakeServices());
        preview_->setHandler(&onReport);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The preview places its view beside a web view in an overlay, so the window gets that
        // structure; a window without one is ignored, as a test below shows. The window itself is
        // not shown.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), gtk_fixed_new());
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window_), overlay);
    }

    ~EditorPreviewTest() override {
        // A test may end with the gate closed. Opening it first lets a load blocked there finish;
        // otherwise the wait below would run to its limit.
        gate_->open();
        preview_->close();
        // Loads still running tell the main context; let them end before the preview goes.
        spinUntil([this] { return finished_ == started_; });
        preview_.reset();
        gtk_widget_destroy(window_);
        // Gives the main context time for what the closing left queued.
        spinFor(50ms);
    }

    PreviewServices fakeServices() {
        PreviewServices services;
        // The load function holds shared copies and not `this`, since a load runs apart from the
        // main thread and should not reach into the fixture.
        services.loadMedia = [gate = gate_, loads = loads_, project = project_](
                                 const fs::path& source, std::stop_token)
            -> std::expected<std::shared_ptr<const PreviewMedia>, RecordingError> {
            // Counted before the gate, so a load still waiting there is included.
            ++*loads;
            gate->pass();
            // The file name decides the outcome: missing.mp4 fails, a project's manifest name
            // gives `project_`, and any other name gives a plain movie. None of these files has to
            // exist.
            if (source.filename() == "missing.mp4")
                return std::unexpected(RecordingError("The file could not be opened"));
            if (source.filename() == RecordingProjectManifest::fileName) {
                RecordingSources sources;
                // The manifest is copied as it stands when the load passes the gate.
                sources.manifest = *project;
                return std::make_shared<const PreviewMedia>(PreviewMedia{std::move(sources)});
            }
            return std::make_shared<const PreviewMedia>(PreviewMedia{VideoFileSources{}});
        };
        services.makeTimeline = [](const PreviewMedia&, const std::vector<MediaTimeRange>& ranges,
                                   std::shared_ptr<RecordingLayerPresentation>)
            -> std::expected<std::shared_ptr<const PreviewTimeline>, RecordingError> {
            // The ranges go through the real timeline code, over an empty composition, so its
            // refusal of a bad set of ranges reaches the preview.
            auto timeline = PreviewTimeline::movie(MovieComposition(), ranges);
            if (!timeline)
                return std::unexpected(timeline.error());
            return std::make_shared<const PreviewTimeline>(std::move(*timeline));
        };
        services.makePlayer = [this](std::shared_ptr<const PreviewTimeline>, double, int, int) {
            auto player = std::make_shared<FakePlayer>();
            // Each player is kept here too, so that the test can drive it; its count shows how
            // often a timeline was installed.
            players_.push_back(player);
            return std::shared_ptr<PreviewPlayback>(player);
        };
        services.hostUs = [this] { return hostUs_.load(); };
        return services;
    }
    // Opens sources and builds timelines for real; the player and the host clock stay the test's.
    void useRealSources() {
        // Replaces the preview made by the constructor, so it has to come before the view is
        // placed and anything is sent.
        PreviewServices services = PreviewServices::standard();
        PreviewServices fake = fakeServices();
        services.makePlayer = std::move(fake.makePlayer);
        services.hostUs = std::move(fake.hostUs);
        preview_ = NativeEditorPreview::create(std::move(services));
        preview_->setHandler(&onReport);
    }

    template <typename Done>
    static bool spinUntil(Done done, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // The condition is tested before any event is handled, so one already met returns at once.
        // Each round then empties the main context without blocking and sleeps 2 ms, to leave
        // other threads time.
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    static void spinFor(std::chrono::milliseconds time) {
        const auto until = std::chrono::steady_clock::now() + time;
        // Handles events for the whole time. spinUntil's limit of 30 s applies here too.
        spinUntil([&] { return std::chrono::steady_clock::now() > until; });
    }

    // Sends a timeline request and answers its outcome once it is told (nothing yet: pending).
    std::shared_ptr<std::optional<std::expected<void, RecordingError>>> send(
        std::uint32_t session, std::uint32_t revision, std::string source,
        std::vector<EditedVideoRequest::Range> segments = {{1000, 3000}, {5000, 6000}},
        std::optional<RecordingLayerSettings> layers = std::nullopt) {
        // Shared with the callback, which may run after send has returned. An empty optional means
        // no answer yet, as distinct from an answer that holds an error.
        auto outcome = std::make_shared<std::optional<std::expected<void, RecordingError>>>();
        // Counted before the call, because the preview may answer within it.
        ++started_;
        // The ranges are source milliseconds. The default keeps 1000 to 3000 and 5000 to 6000, so
        // the output lasts 3 s and source 5500 lies at output 2500.
        preview_->timeline(session, revision,
                           {(place_.path() / source).string(), std::move(segments), layers},
                           [this, outcome](std::expected<void, RecordingError> result) {
                               *outcome = std::move(result);
                               ++finished_;
                           });
        return outcome;
    }
    // Sends and waits for the outcome.
    std::expected<void, RecordingError> load(std::uint32_t session, std::uint32_t revision,
                                             std::string source = "movie.mp4",
                                             std::vector<EditedVideoRequest::Range> segments = {
                                                 {1000, 3000}, {5000, 6000}}) {
        auto outcome = send(session, revision, std::move(source), std::move(segments));
        EXPECT_TRUE(spinUntil([&] { return outcome->has_value(); }));
        // If the wait runs out there is no answer to read, so an error stands in and the caller's
        // own check fails too.
        return outcome->value_or(std::unexpected(RecordingError("never told")));
    }
    void place(std::uint32_t session) {
        // Opens the session as well as placing the view. A timeline sent before this is refused as
        // closed.
        preview_->frame(GTK_WINDOW(window_), session, {10, 10, 320, 180}, false);
    }
    // The newest player, so a timeline must have been installed.
    FakePlayer& player() { return *players_.back(); }
    // Finishes the seek in flight as the player would, and lets the preview see it.
    void finishSeek() {
        // The completion is moved out before it is called, because finishing one seek may start
        // the next, which stores a new completion in the same field.
        auto done = std::move(player().seekDone);
        ASSERT_TRUE(done);
        done(true);
        // The preview takes the result in on the main context, so its state changes some turns
        // after the call.
        spinUntil([this] { return !preview_->isSeeking(); });
    }
    const Report& last() const { return reports.back(); }

    pimo_capture_project_storage::testing_support::TempDir place_;
    // Recorded without a camera and without keystrokes.
    std::shared_ptr<RecordingProjectManifest> project_ =
        std::make_shared<RecordingProjectManifest>();
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<std::atomic<int>> loads_;
    std::vector<std::shared_ptr<FakePlayer>> players_;
    // 7,000,000 µs, reported as 7000 ms. It stands still, so expected host times can be computed
    // exactly.
    std::atomic<std::int64_t> hostUs_{7'000'000};
    std::shared_ptr<NativeEditorPreview> preview_;
    GtkWidget* window_ = nullptr;
    int started_ = 0;
    int finished_ = 0;
};

TEST_F(EditorPreviewTest, StaleSessionsRevisionsAndSequencesChangeNothing) {
    // Before the view is placed for the session.
    auto closed = load(1, 1);
    // The refusal goes to the caller alone and the handler hears nothing.
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().message, "The editor preview is closed");
    EXPECT_TRUE(reports.empty());

    place(1);
    ASSERT_TRUE(load(1, 3).has_value());
    EXPECT_EQ(preview_->phase(), NativeEditorPreview::Phase::ready);
    ASSERT_EQ(players_.size(), 1U);
    // The first seek goes to the first kept source time, on the output's zero.
    EXPECT_EQ(player().seeks.at(0), MediaTime::zero());
    finishSeek();
    EXPECT_EQ(last().phase, 1U);
    EXPECT_EQ(last().revision, 3U);

    // A dropped request still answers with success, so only the unchanged player count and
    // revision show that nothing happened.
    ASSERT_TRUE(load(1, 2).has_value());  // older: dropped
    ASSERT_TRUE(load(1, 3).has_value());  // equal: dropped
    EXPECT_EQ(players_.size(), 1U);
    EXPECT_EQ(preview_->revision(), 3U);

    const std::size_t before = reports.size();
    // Source 1500 is 500 ms into the first range, which starts at 1000 and at output 0.
    preview_->transport(1, 7, false, PreviewSeek{1500, 0});
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_EQ(last().sequence, 7U);
    EXPECT_EQ(last().outputMs, 500.0);  // the seek in flight, rate 0
    EXPECT_EQ(last().rate, 0.0);
    // Sequence 5 is older than 7, the second 7 is equal, and 9 belongs to another session. All
    // three ask for playing, so an intent that is still paused shows that none was taken.
    for (const auto& [session, sequence] : {std::pair{1U, 5U}, {1U, 7U}, {2U, 9U}})
        preview_->transport(session, sequence, true, std::nullopt);
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_EQ(preview_->intent(), NativeEditorPreview::Intent::paused);

    preview_->close();
    // Sequence 8 would be new enough, but its session ended with the close.
    preview_->transport(1, 8, true, std::nullopt);
    EXPECT_EQ(reports.size(), before + 1);
    EXPECT_FALSE(preview_->session().has_value());
    EXPECT_EQ(preview_->view(), nullptr);
}

TEST_F(EditorPreviewTest, AFrameForAnotherSessionIsIgnoredAndHidingKeepsThePlayer) {
    GtkWidget* empty = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    preview_->frame(GTK_WINDOW(empty), 1, {0, 0, 100, 100}, false);  // no web view: nothing
    gtk_widget_destroy(empty);
    EXPECT_EQ(preview_->view(), nullptr);
    // Without a web view no session was opened, so this load is refused like one sent before any
    // frame.
    ASSERT_FALSE(load(1, 1).has_value());

    place(1);
    ASSERT_TRUE(load(1, 1).has_value());
    GtkWidget* view = preview_->view()->widget();
    // Reads the size asked for and not the one allotted, which would need a window on the screen.
    auto size = [&] {
        int width = 0;
        int height = 0;
        gtk_widget_get_size_request(view, &width, &height);
        return std::pair{width, height};
    };
    EXPECT_EQ(size(), (std::pair{320, 180}));
    EXPECT_EQ(preview_->viewPixelWidth(), 320.0);
    // This frame asks for another size and for hiding; neither may reach the view of session 1.
    preview_->frame(GTK_WINDOW(window_), 2, {0, 0, 640, 360}, true);  // another session's
    EXPECT_EQ(size(), (std::pair{320, 180}));
    EXPECT_TRUE(gtk_widget_get_visible(view));
    // Hiding still takes the new size and leaves the player attached, so showing the view again
    // needs no new load.
    preview_->frame(GTK_WINDOW(window_), 1, {0, 0, 640, 360}, true);
    EXPECT_FALSE(gtk_widget_get_visible(view));
    EXPECT_EQ(size(), (std::pair{640, 360}));
    EXPECT_EQ(preview_->view()->shownPlayer(), player().output());
}

TEST_F(EditorPreviewTest, RevisionsFourAndFiveShareOneLoadAndOnlyFiveInstalls) {
    place(1);
    // Holds the first load, so that the second request surely arrives while it is running.
    gate_->close();
    auto four = send(1, 4, "movie.mp4");
    auto five = send(1, 5, "movie.mp4");
    // Both loading reports are sent within the calls, before the main context has turned.
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].phase, 0U);
    EXPECT_EQ(reports[0].revision, 4U);
    EXPECT_EQ(reports[1].revision, 5U);
    gate_->open();
    ASSERT_TRUE(spinUntil([&] { return four->has_value() && five->has_value(); }));
    // Revision 4 was overtaken, yet its caller hears success, not an error.
    EXPECT_TRUE(four->value().has_value());
    EXPECT_TRUE(five->value().has_value());
    EXPECT_EQ(loads_->load(), 1);
    EXPECT_EQ(players_.size(), 1U);
    finishSeek();
    EXPECT_EQ(last().phase, 1U);
    EXPECT_EQ(last().revision, 5U);

    // Another source of the same session starts over: idle, then loading again.
    ASSERT_TRUE(load(1, 1, "other.mp4").has_value());
    // Revision 1 is accepted although 5 was already seen, because revisions are compared within
    // one source.
    EXPECT_EQ(loads_->load(), 2);
    EXPECT_EQ(reports[reports.size() - 1].revision, 1U);
}

TEST_F(EditorPreviewTest, SeeksDuringOneCollapseIntoOneMoreAndTheWatchdogEndsALostOne) {
    place(1);
    ASSERT_TRUE(load(1, 1).has_value());
    finishSeek();
    ASSERT_EQ(player().seeks.size(), 1U);

    preview_->transport(1, 1, false, PreviewSeek{1100, 0});
    preview_->transport(1, 2, false, PreviewSeek{1200, 0});
    preview_->transport(1, 3, false, PreviewSeek{5500, 0});
    preview_->transport(1, 4, false, PreviewSeek{1300, 0});
    // The seeks are the one from the load and the one to 1100. The later three wait, each
    // replacing the one before.
    EXPECT_EQ(player().seeks.size(), 2U);  // one in flight, the others waiting as one target
    const std::size_t reported = reports.size();
    auto first = std::move(player().seekDone);
    first(true);
    ASSERT_TRUE(spinUntil([&] { return player().seeks.size() == 3U; }));
    // Source 1300 less the range's start at 1000 gives 300 ms; 1200 and 5500 never reach the
    // player.
    EXPECT_EQ(player().seeks.back(), MediaTime(300, 1000));  // only the last position
    EXPECT_EQ(reports.size(), reported);                     // the overtaken seek reports nothing

    // The player never finishes this one: after 1 s it ends all the same.
    ASSERT_TRUE(spinUntil([&] { return !preview_->isSeeking(); }));
    // One report, for the end of the lost seek.
    EXPECT_EQ(reports.size(), reported + 1);
    // Its late completion finds another generation.
    player().seekDone(true);
    // Leaves time for a completion taken by mistake to come through the main context before the
    // count is checked.
    spinFor(20ms);
    EXPECT_EQ(reports.size(), reported + 1);
}

TEST_F(EditorPreviewTest, PlayStartsTenMsAheadAfterAPrerollEndsAndRestartsFromTheFirstKeptTime) {
    place(1);
    ASSERT_TRUE(load(1, 1).has_value());
    finishSeek();
    ASSERT_EQ(player().prerolls, 1);  // paused and ready: prerolled
    EXPECT_EQ(preview_->preroll(), NativeEditorPreview::Preroll::running);
    player().prerollDone(true);
    ASSERT_TRUE(
        spinUntil([&] { return preview_->preroll() == NativeEditorPreview::Preroll::ready; }));

    // Half a second into the output, so that the position in the start's report differs from zero.
    player().time = MediaTime(500, 1000);
    preview_->transport(1, 1, true, std::nullopt);
    // 10 ms is 10,000 µs: the start is set for 7,010,000, which the report gives as 7010 ms beside
    // a sending time of 7000 ms.
    EXPECT_EQ(player().startedAtUs, hostUs_.load() + 10'000);
    // Until the player confirms its rate, reports use the planned start and not the player's
    // clock.
    EXPECT_TRUE(preview_->isScheduled());
    EXPECT_EQ(last().phase, 2U);
    EXPECT_EQ(last().rate, 1.0);
    EXPECT_EQ(last().outputMs, 500.0);
    EXPECT_EQ(last().hostMs, 7010.0);
    EXPECT_EQ(last().sentHostMs, 7000.0);

    // A timebase change ends the scheduled clock: the player's own is reported.
    player().tell(Event::rateChanged);
    ASSERT_TRUE(spinUntil([&] { return !preview_->isScheduled(); }));
    EXPECT_EQ(last().hostMs, 5000.0);

    // The end while playing reports ended; pausing reports paused; playing again restarts.
    player().time = MediaTime(3, 1);
    player().rateNow = 0;
    player().tell(Event::playedToEnd);
    ASSERT_TRUE(
        spinUntil([&] { return preview_->intent() == NativeEditorPreview::Intent::ended; }));
    EXPECT_EQ(last().phase, 3U);
    preview_->transport(1, 2, false, std::nullopt);
    EXPECT_EQ(last().phase, 1U);
    // Playing from the end first seeks to zero, and the player runs again once that seek is
    // finished.
    preview_->transport(1, 3, true, std::nullopt);
    EXPECT_EQ(player().seeks.back(), MediaTime::zero());
    player().time = MediaTime::zero();
    finishSeek();
    EXPECT_EQ(player().rateNow, 1.0);
    EXPECT_EQ(last().phase, 2U);

    // While playing, the heartbeat reports once a second.
    const std::size_t reported = reports.size();
    // No event is told and no request sent here, so a further report has to come from the
    // preview's own timer.
    EXPECT_TRUE(spinUntil([&] { return reports.size() > reported; }));
}

TEST_F(EditorPreviewTest, LayersWaitForTheProjectAreFittedAndABurstRedrawsOnce) {
    place(1);
    // With the load held, the layers arrive before there is a project to fit them to.
    gate_->close();
    auto loading = send(1, 1, "Take.movo/" + std::string(RecordingProjectManifest::fileName));
    RecordingLayerSettings wanted = project_->defaults;
    wanted.keyboard = true;  // the project did not capture keystrokes
    wanted.camera = CameraLayerSettings{};
    wanted.cursorSize = 150;
    preview_->layers(1, 1, project_->defaults);
    preview_->layers(1, 2, wanted);
    preview_->layers(1, 2, project_->defaults);  // not newer
    // Sequence 2 came twice. The first one stays, so what waits is `wanted` and not the defaults
    // sent last.
    EXPECT_EQ(preview_->pendingLayers(), wanted);
    gate_->open();
    ASSERT_TRUE(spinUntil([&] { return loading->has_value(); }));
    ASSERT_NE(preview_->presentation(), nullptr);
    EXPECT_FALSE(preview_->pendingLayers().has_value());
    // Fitting keeps the cursor size but drops the layers this project has nothing recorded for.
    const RecordingLayerSettings shown = preview_->presentation()->snapshot();
    EXPECT_EQ(shown.cursorSize, 150);
    EXPECT_FALSE(shown.keyboard);
    EXPECT_FALSE(shown.camera.has_value());  // the project's defaults have no camera
    finishSeek();

    const std::size_t reported = reports.size();
    const int refreshed = player().refreshes;
    // Sizes 103, 104 and 105 are sent without turning the main context. Each is reported at once,
    // while the redraw waits in one queued call.
    for (std::uint32_t sequence = 3; sequence < 6; ++sequence) {
        wanted.cursorSize = static_cast<std::uint16_t>(100 + sequence);
        preview_->layers(1, sequence, wanted);
    }
    EXPECT_EQ(reports.size(), reported + 3);
    EXPECT_TRUE(preview_->isRefreshQueued());
    ASSERT_TRUE(spinUntil([&] { return !preview_->isRefreshQueued(); }));
    // A second redraw, if one were queued, would show up in this time.
    spinFor(20ms);
    EXPECT_EQ(player().refreshes, refreshed + 1);
    EXPECT_EQ(preview_->presentation()->snapshot().cursorSize, 105);

    // While playing: reported, no redraw.
    preview_->transport(1, 1, true, std::nullopt);
    // A playing picture takes up the new settings with its next frame, so no redraw of its own is
    // needed.
    preview_->layers(1, 6, wanted);
    EXPECT_FALSE(preview_->isRefreshQueued());
}

TEST_F(EditorPreviewTest, CloseSourceReturnsOnceTheLoadHasEnded) {
    place(1);
    // Keeps the load running, so that the source is still in use when it is closed.
    gate_->close();
    auto loading = send(1, 1, "movie.mp4");
    bool released = false;
    preview_->closeSource(place_.path() / "other.mp4", [&] { released = true; });
    EXPECT_TRUE(released);  // not the previewed file: at once, nothing closed
    EXPECT_TRUE(preview_->session().has_value());

    released = false;
    // The session and the view go at once, but the caller is told only when the load has let go of
    // the file. Whoever waits to move or delete it relies on that.
    preview_->closeSource(place_.path() / "movie.mp4", [&] { released = true; });
    EXPECT_FALSE(preview_->session().has_value());
    EXPECT_EQ(preview_->view(), nullptr);
    // Long enough for a release told too early to be seen.
    spinFor(50ms);
    EXPECT_FALSE(released);
    gate_->open();
    ASSERT_TRUE(spinUntil([&] { return released && loading->has_value(); }));
    EXPECT_TRUE(loading->value().has_value());  // stale by then: no failure
    // The load ended after the close, so its result must not be installed.
    EXPECT_TRUE(players_.empty());
}

TEST_F(EditorPreviewTest, FailuresReportTheirTexts) {
    place(1);
    // A movie with no kept range.
    auto empty = load(1, 1, "movie.mp4", {});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "The composition is empty");
    EXPECT_EQ(last().phase, 4U);
    EXPECT_EQ(last().message, "The composition is empty");
    // A failure has no playing position to date, so both host times are the moment of sending.
    EXPECT_EQ(last().hostMs, last().sentHostMs);
    // The next request opens the source again.
    ASSERT_TRUE(load(1, 2).has_value());
    // The count of 2 shows that the failed request's media was not reused.
    EXPECT_EQ(loads_->load(), 2);

    // The item fails without an error of its own.
    player().tell(Event::failed);
    ASSERT_TRUE(spinUntil([&] { return preview_->phase() == NativeEditorPreview::Phase::failed; }));
    EXPECT_EQ(last().message, "The video can't be played");

    auto missing = load(1, 3, "missing.mp4");
    // The loader's text passes unchanged to both the caller and the report.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(last().message, "The file could not be opened");
}

TEST_F(EditorPreviewTest, ATimelineNotReadyInTimeAnswersTheTimeOutAndStillInstallsLater) {
    place(1);
    gate_->close();  // the load cannot end before the wait does
    std::expected<void, RecordingError> outcome;
    std::atomic<bool> returned = false;
    // awaitTimeline blocks its caller, so it gets a thread of its own while this one keeps the
    // main context turning. The weak pointer lets it find the preview gone without keeping it
    // alive.
    std::thread caller([&] {
        outcome = NativeEditorPreview::awaitTimeline(
            [preview = std::weak_ptr(preview_)] { return preview.lock(); }, 1, 1,
            {(place_.path() / "movie.mp4").string(), {{1000, 3000}}, std::nullopt}, 20ms);
        returned = true;
    });
    // Joining at once would stop the main context on which the request is handled. `outcome` is
    // read after the join, when the thread has finished writing it.
    spinUntil([&] { return returned.load(); });
    caller.join();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message, "Preparing video preview timed out");
    // The time-out ends the wait and not the load, so the preview goes on and installs the
    // timeline below.
    EXPECT_EQ(preview_->phase(), NativeEditorPreview::Phase::loading);

    gate_->open();
    ASSERT_TRUE(spinUntil([&] { return preview_->phase() == NativeEditorPreview::Phase::ready; }));
    ASSERT_EQ(players_.size(), 1U);
    finishSeek();
    EXPECT_EQ(last().phase, 1U);
    EXPECT_EQ(last().revision, 1U);
}

TEST_F(EditorPreviewTest, TheCameraIsReportedVisibleWhereItsSpanHasCameraAndTheLayerShowsIt) {
    // Two seconds of screen; the camera was on in the second only.
    const fs::path root =
        place_.path() / ("Take." + std::string(RecordingProjectLayout::fileExtension));
    RecordingProjectManifest manifest;
    manifest.version = 1;
    manifest.name = "Recording";
    manifest.width = 160;
    manifest.height = 120;
    // Two segments of one second each, with real movies, since this test opens its sources for
    // real.
    for (std::int64_t index = 0; index < 2; ++index) {
        RecordedSegment segment;
        segment.screen = RecordingProjectLayout::screen(index);
        segment.durationUs = 1'000'000;
        ASSERT_TRUE(makeMovie(root / segment.screen, 160, 120));
        manifest.segments.push_back(segment);
    }
    // The second segment alone gets a camera file. Its offset of 0 starts the camera together with
    // the screen.
    manifest.segments[1].camera = RecordingProjectLayout::camera(1);
    manifest.segments[1].cameraOffsetUs = 0;
    ASSERT_TRUE(makeMovie(root / *manifest.segments[1].camera, 96, 96));
    // Without a camera in the defaults, the layer would be fitted away, as in the layers test, and
    // nothing could be shown.
    manifest.defaults.camera.emplace();
    ASSERT_TRUE(manifest.save(root));
    // Before place, because it makes a new preview that has no session yet.
    useRealSources();
    place(1);
    const std::string source = (root.filename() / RecordingProjectManifest::fileName).string();
    // One range from 0 to 2000 makes output time equal to source time, so the steps below can be
    // read as either.
    ASSERT_TRUE(load(1, 1, source, {{0, 2000}}).has_value());
    finishSeek();
    ASSERT_TRUE(preview_->presentation()->snapshot().camera.has_value());

    // Both settings come from what is presented and differ in the camera's visibility alone.
    RecordingLayerSettings hidden = preview_->presentation()->snapshot();
    hidden.camera->visible = false;
    RecordingLayerSettings shown = preview_->presentation()->snapshot();
    struct Step {
        double sourceMs;
        bool cameraShown;
        bool reported;
    };
    std::uint32_t sequence = 0;
    // 500 lies in the segment without a camera, 1500 and 1999 in the one with it. The last two
    // hide the layer: at 1500 that alone makes the answer false, and at 200 both reasons hold.
    for (const Step step : {Step{500, true, false}, Step{1500, true, true}, Step{1999, true, true},
                            Step{1500, false, false}, Step{200, false, false}}) {
        SCOPED_TRACE(step.sourceMs);
        ++sequence;
        // Transport and layers count their sequences separately, so both can use the same number
        // in a step.
        preview_->transport(1, sequence, false, PreviewSeek{step.sourceMs, 0});
        finishSeek();
        const std::size_t reported = reports.size();
        // The layers call sends one report, and its camera flag is checked for the position just
        // reached.
        preview_->layers(1, sequence, step.cameraShown ? shown : hidden);
        ASSERT_EQ(reports.size(), reported + 1);
        EXPECT_EQ(last().cameraVisible, step.reported);
    }
}

}  // namespace
}  // namespace pimo_capture_native
