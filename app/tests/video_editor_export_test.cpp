// An export from the route's body to its end toast, over the core's editing service with a scripted
// exporter, a settings store on a temporary folder and the real quit gate: what is announced and
// remembered, what each refusal leaves (no job, no guard), and how each ending is reported.
#include "app/src/video_editor/export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/src/settings/store.hpp"
#include "app/src/video_editor/destination.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/video_edit_ports.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::video_editor {
namespace {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
using core::Error;
using core::test_support::FakeVideoEditor;
using core::video_edit::EditorSessionId;
using core::video_edit::VideoExportPhase;
using core::video_edit::VideoExportSnapshot;
using pimo_capture_project_storage::testing_support::quoted;
using pimo_capture_project_storage::testing_support::run;
using pimo_capture_project_storage::testing_support::TempDir;
using pimo_capture_project_storage::testing_support::write_file;

// Starts exports with start_export and checks what they announce, remember, log and toast. The
// fixture supplies the services: announcements and toasts are collected in vectors, and blocking
// work is queued until run_pending runs it on a thread and joins it. A session must be opened with
// open_with before start is called, since that call creates the editing service and sets the
// session id. One suite puts a scripted exporter behind that service and the other the Linux
// platform's exporter over a movie made with FFmpeg. Both share the quit gate, whose count of
// outputs shows whether an export still holds its guard.
constexpr std::string_view kTarget = "pimo_capture_lib::video_editor";

// A plan keeping the `kept` ranges (ms) of the video, compact and without sound.
std::vector<std::uint8_t> body_for(
    const fs::path& destination, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& kept) {
    std::string segments;
    // The comma goes before each segment but the first, so {0, 2000} and {5000, 6000} give two
    // objects with one comma between them.
    for (const auto& [start, end] : kept)
        segments += fmt::format(R"({}{{"startMs":{},"endMs":{}}})", segments.empty() ? "" : ",",
                                start, end);
    // Doubled braces are fmt's escape for a literal brace. The destination is inserted without
    // JSON escaping, so test paths must hold no quotes or backslashes.
    const auto json = fmt::format(
        R"({{"plan":{{"segments":[{}],"overlays":[],)"
        R"("settings":{{"quality":"compact","includeAudio":false}}}},"destination":"{}"}})",
        segments, destination.string());
    // The body is the JSON's length in four bytes, lowest byte first, followed by the JSON itself.
    // A length of 300 gives the bytes 44, 1, 0, 0.
    std::vector<std::uint8_t> body(4 + json.size());
    for (int i = 0; i < 4; ++i)
        body[i] = static_cast<std::uint8_t>(json.size() >> (8 * i));
    std::ranges::copy(json, body.begin() + 4);
    return body;
}

// The services of an export over a home folder, a settings store and a quit gate of the test's
// own; each suite brings the exporter behind the editing service.
class VideoExportFixture : public ::testing::Test {
  protected:
    VideoExportFixture() {
        // The end toast shortens paths in the home folder, which the test owns.
        ::setenv("HOME", home_.c_str(), 1);
        fs::create_directories(home_ / "Movies");
        fs::create_directories(temp_ / "other");
        write_file(source_, "movie");
        // The pointers are borrowed from the fixture's members, and the video service stays null
        // until open_with sets it. Work given to run_blocking is only stored, which lets a test
        // look at the state between the start of an export and its run.
        services_ = ExportServices{
            .video = nullptr,
            .settings = settings_.get(),
            .chosen = &chosen_,
            .begin_output = [this] { return gate_.begin_output(); },
            .announce = [this](const VideoExportSnapshot& s) { announced_.push_back(s); },
            .run_blocking = [this](std::function<void()> work) { runs_.push_back(work); },
            .show_toast =
                [this](std::string title, std::optional<std::string> detail, bool success) {
                    toasts_.push_back({std::move(title), std::move(detail), success});
                },
        };
    }
    ~VideoExportFixture() override { ::unsetenv("HOME"); }

    // Opens `source_` as the session, with the facts the exporter reads (or `info`).
    void open_with(std::shared_ptr<core::ports::VideoEditor> port,
                   std::optional<core::video_edit::VideoInfo> info = std::nullopt) {
        // The service takes over the port, and the export services get a plain pointer to it,
        // which stays valid as long as video_ is not replaced.
        video_ = std::make_unique<core::video_edit::VideoEditService>(std::move(port));
        services_.video = video_.get();
        // Facts passed by the caller skip the reading of the file, so the source may then be any
        // bytes, such as the word "movie" written by the constructor.
        if (!info) {
            // The platform's blocking calls refuse the main thread.
            std::thread reader([&] { info = video_->prepare(source_).value(); });
            // The thread writes to a local by reference, so it must end before the value is used
            // below.
            reader.join();
        }
        session_ = video_->open_prepared(source_, *info).value().id;
    }
    core::Result<void> start(const fs::path& destination,
                             std::optional<EditorSessionId> session = std::nullopt,
                             std::vector<std::pair<std::uint32_t, std::uint32_t>> kept = {
                                 {0, 1000}}) {
        // Without a session argument the one opened last is used, and by default the first second
        // of the video is kept.
        return start_export(services_, session.value_or(session_), body_for(destination, kept));
    }
    // Runs the export handed to the blocking pool on a thread of its own, to its end.
    void run_pending() {
        // Exactly one export must be waiting. A failed assertion here leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(runs_.size(), 1u);
        // The work is taken out and the queue emptied before the thread starts, because the run
        // itself may begin another export that queues its own work. Clearing afterwards would lose
        // that one.
        auto work = std::move(runs_.front());
        runs_.clear();
        // A separate thread is needed because the platform's blocking calls refuse the main
        // thread. The join lets the tests read the collected vectors without a lock.
        std::thread worker(std::move(work));
        worker.join();
    }
    std::vector<VideoExportPhase> announced_phases() const {
        std::vector<VideoExportPhase> phases;
        for (const auto& snapshot : announced_)
            phases.push_back(snapshot.phase);
        return phases;
    }

    // Declared first because the paths and the settings store below are built from it. Members are
    // destroyed in reverse order, so the folder outlives them.
    TempDir temp_;
    fs::path home_ = temp_ / "home";
    fs::path source_ = home_ / "Movies" / "Demo.mp4";
    fs::path destination_ = home_ / "Movies" / "Demo (edited).mp4";
    std::unique_ptr<core::video_edit::VideoEditService> video_;
    std::shared_ptr<settings::store::SettingsStore> settings_ =
        settings::store::SettingsStore::load(temp_ / "config", {});
    destination::ChosenFolders chosen_;
    shell::shutdown::Shutdown gate_{shell::shutdown::Steps{}};
    EditorSessionId session_;
    ExportServices services_;
    std::vector<VideoExportSnapshot> announced_;
    // Declared after the gate, so work still queued when a test ends is destroyed while the gate
    // exists.
    std::vector<std::function<void()>> runs_;
    std::vector<EndToast> toasts_;
};

class VideoExportRun : public VideoExportFixture {
  protected:
    // The exporter member is initialised before this body runs, so it can be handed over here. The
    // video is given as 2000 ms at 64 by 48, and plans in this suite are checked against that
    // length.
    VideoExportRun() { open_with(editor_, core::video_edit::VideoInfo{2000, 64, 48}); }

    std::shared_ptr<FakeVideoEditor> editor_ = std::make_shared<FakeVideoEditor>();
};

TEST_F(VideoExportRun, ACompletedExportIsAnnouncedRememberedAndToastedWithAHomePath) {
    // The steps run in order inside the export, so the middle one sees the state of a job that is
    // half done.
    editor_->script_export({
        FakeVideoEditor::report(0.5f),
        FakeVideoEditor::run([&] {
            // Quitting waits for the run, and a second request meanwhile is refused.
            EXPECT_EQ(gate_.outputs(), 1u);
            // This call is made from the worker thread. Its refusal must leave the guard of the
            // first export alone and queue nothing.
            auto second = start(home_ / "Movies" / "Second.mp4");
            EXPECT_EQ(second, core::Result<void>(std::unexpected(Error::export_in_progress())));
        }),
        FakeVideoEditor::report(1.0f),
    });
    ASSERT_TRUE(start(destination_));
    // The first announcement comes from start itself, before the queued work has run.
    EXPECT_EQ(announced_phases(), std::vector{VideoExportPhase::Exporting});
    EXPECT_EQ(gate_.outputs(), 1u);
    run_pending();

    EXPECT_EQ(announced_.back().phase, VideoExportPhase::Completed);
    // At least the start, some progress and the end are announced. The exact number of snapshots
    // in between is left open.
    EXPECT_GE(announced_.size(), 3u);
    EXPECT_EQ(toasts_,
              (std::vector<EndToast>{{"Edited video saved", "~/Movies/Demo (edited).mp4", true}}));
    // The folder remembered is the destination's parent, and the quality and sound options are
    // those sent in the body.
    const auto remembered = settings_->get().video_export;
    EXPECT_EQ(remembered.folder, home_ / "Movies");
    EXPECT_EQ(remembered.settings.quality, core::video_edit::plan::VideoExportQuality::Compact);
    EXPECT_FALSE(remembered.settings.include_audio);
    EXPECT_EQ(gate_.outputs(), 0u);

    // The written file is found while it stays where it was written.
    EXPECT_EQ(exported(*video_, session_).error(),
              ipc::IpcError::platform("The exported video was moved or deleted"));
    write_file(destination_, "mp4");
    EXPECT_EQ(exported(*video_, session_), destination_);
    // An id one past the current session was never opened and is answered like an ended one.
    EXPECT_EQ(exported(*video_, EditorSessionId{session_.value + 1}).error(),
              ipc::IpcError::session_ended());
}

TEST_F(VideoExportRun, EveryRefusalComesBeforeAnyJobAndReleasesItsGuard) {
    // The link dangles, since its target is never made. It has to count as a taken name, not as a
    // path to write through.
    fs::create_symlink(temp_ / "other" / "target.mp4", home_ / "Movies" / "planted.mp4");
    struct Case {
        std::string_view what;
        std::vector<std::uint8_t> body;
        EditorSessionId session;
        Error expected;
    };
    const EditorSessionId ended{session_.value + 7};
    // The first case has both a bad body and an ended session and expects the body's error, which
    // fixes the order of those two checks. Its two bytes are too few even for the length prefix.
    // In the last case the segment ends at 5000 ms, beyond the 2000 ms video.
    const std::vector<Case> cases{
        {"a malformed body, even of an ended session",
         {1, 0},
         ended,
         Error::invalid_request("empty upload")},
        {"an ended session", body_for(destination_, {{0, 1000}}), ended, Error::session_ended()},
        {"a link planted at the name", body_for(home_ / "Movies" / "planted.mp4", {{0, 1000}}),
         session_, Error::invalid_request(std::string(destination::kTaken))},
        {"a folder never picked", body_for(temp_ / "other" / "a.mp4", {{0, 1000}}), session_,
         Error::invalid_request(std::string(destination::kUnknownFolder))},
        {"not an mp4", body_for(home_ / "Movies" / "a.mov", {{0, 1000}}), session_,
         Error::invalid_request(std::string(destination::kNotMp4))},
        {"a plan the core refuses", body_for(destination_, {{0, 5000}}), session_,
         Error::invalid_request("a segment is empty or outside the video")},
    };
    for (const auto& c : cases) {
        auto started = start_export(services_, c.session, c.body);
        ASSERT_FALSE(started) << c.what;
        EXPECT_EQ(started.error(), c.expected) << c.what;
        // Checked after each case, so a guard that leaks is blamed on the refusal that leaked it.
        EXPECT_EQ(gate_.outputs(), 0u) << c.what;
    }
    EXPECT_TRUE(announced_.empty());
    EXPECT_TRUE(runs_.empty());
    // Job 0 means that no refused request used up a job number.
    EXPECT_EQ(video_->snapshot().job, 0u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_ / "other" / "target.mp4")));

    // Quitting already under way: the gate's refusal as it is.
    services_.begin_output = [] {
        return std::expected<shell::shutdown::OutputGuard, Error>(
            std::unexpected(Error::cancelled()));
    };
    // The request is otherwise valid, so the error can only come from the gate.
    EXPECT_EQ(start(destination_).error(), Error::cancelled());
}

TEST_F(VideoExportRun, PickedAndRememberedFoldersAdmitTheirDestinations) {
    chosen_.add(session_, temp_ / "other");
    ASSERT_TRUE(start(temp_ / "other" / "a.mp4"));
    // The first export has to end before the second starts, or the second would be refused as
    // already in progress.
    run_pending();
    // The next session exports to the folder remembered from the last export, not picked anew.
    session_ = video_->open_prepared(source_, {2000, 64, 48}).value().id;
    // The new session has no picks of its own, so only the remembered folder can admit the next
    // destination.
    EXPECT_TRUE(chosen_.of(session_).empty());
    ASSERT_TRUE(start(temp_ / "other" / "b.mp4"));
    run_pending();
}

TEST_F(VideoExportRun, FailedAndCancelledExportsEndAsTheirPhaseSays) {
    log::Capture logs;
    // The second argument is the result the scripted export ends with after its steps.
    editor_->script_export({FakeVideoEditor::report(0.2f)},
                           std::unexpected(Error::platform("disk full")));
    ASSERT_TRUE(start(destination_));
    run_pending();
    EXPECT_EQ(announced_.back().phase, VideoExportPhase::Failed);
    // The log line and the toast are compared with the announced error, so the three must carry
    // the same text.
    const auto reason = announced_.back().error.value();
    EXPECT_TRUE(logs.contains(log::Level::Error, kTarget, "video export failed: " + reason));
    EXPECT_EQ(toasts_, (std::vector<EndToast>{{"Couldn't export the video", reason, false}}));

    // Emptied so that the check for no toast below speaks of the cancelled export alone.
    toasts_.clear();
    // The cancel arrives between two progress reports, on the worker thread, while the export is
    // running.
    editor_->script_export({FakeVideoEditor::report(0.2f), FakeVideoEditor::run([&] {
                                ASSERT_TRUE(video_->cancel_export(session_));
                            }),
                            FakeVideoEditor::report(0.4f)});
    ASSERT_TRUE(start(destination_));
    run_pending();
    EXPECT_EQ(announced_.back().phase, VideoExportPhase::Cancelled);
    EXPECT_TRUE(toasts_.empty());
    EXPECT_EQ(gate_.outputs(), 0u);
}

TEST_F(VideoExportRun, AnExportBegunTheMomentTheLastEndedKeepsTheLastOnesToast) {
    // The callback starts a new export while the first is still reporting its end. The nested
    // start announces only the exporting phase, so the callback does not start a third.
    services_.announce = [&](const VideoExportSnapshot& snapshot) {
        announced_.push_back(snapshot);
        if (snapshot.phase == VideoExportPhase::Completed) {
            EXPECT_TRUE(start(home_ / "Movies" / "Next.mp4"));
        }
    };
    ASSERT_TRUE(start(destination_));
    run_pending();
    // The toast must name the first export's file although the service already holds a newer job,
    // whose path is Next.mp4.
    EXPECT_EQ(toasts_,
              (std::vector<EndToast>{{"Edited video saved", "~/Movies/Demo (edited).mp4", true}}));
    // The one entry left is the second export, which is queued but never run here.
    EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(VideoExportRun, AnExportWhoseOptionsCannotBeSavedStillRuns) {
    log::Capture logs;
    // The settings folder's place taken by a file: the settings write fails.
    write_file(temp_ / "config", "x");
    ASSERT_TRUE(start(destination_));
    run_pending();
    EXPECT_EQ(announced_.back().phase, VideoExportPhase::Completed);
    // A failed save leaves the settings in memory at their defaults too, so they do not run ahead
    // of the disk.
    EXPECT_EQ(settings_->get().video_export, core::settings::VideoExportPreferences{});
    const auto lines = logs.messages(kTarget);
    // The failed save is the only thing logged, and the export still completes.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("could not remember export options: ")) << lines[0];
}

// The platform's own exporter over a 10-second H.264/AAC movie made with FFmpeg.
class VideoExportWithTheExporter : public VideoExportFixture {
  protected:
    VideoExportWithTheExporter() {
        // The base constructor has already made the Movies folder that FFmpeg writes into, and -y
        // replaces the placeholder file there. Error output is merged into the captured text so
        // that a failure can show it.
        const auto made = run(fmt::format(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=10 -f lavfi -i "
            "sine=frequency=440:duration=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a "
            "aac -shortest {} 2>&1",
            quoted(source_)));
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // is only recorded here.
        EXPECT_EQ(made.status, 0) << made.output;
        open_with(pimo_capture_platform_linux::LinuxPlatform::with_documents(
            std::make_shared<pimo_capture_project_storage::DocumentStore>(temp_ / "store")));
    }
};

TEST_F(VideoExportWithTheExporter, WritesTheKeptLengthWithOneSnapshotPerWholePercent) {
    // The kept ranges are 2000 ms and 1000 ms long, so the result should last 3 seconds.
    ASSERT_TRUE(start(destination_, std::nullopt, {{0, 2000}, {5000, 6000}}));
    run_pending();
    ASSERT_EQ(announced_.back().phase, VideoExportPhase::Completed) << *announced_.back().error;
    // The run's snapshots: each a whole percent apart from the one before.
    for (std::size_t i = 2; i + 1 < announced_.size(); ++i)
        EXPECT_NE(static_cast<int>(announced_[i].progress * 100),
                  static_cast<int>(announced_[i - 1].progress * 100));
    EXPECT_EQ(toasts_,
              (std::vector<EndToast>{{"Edited video saved", "~/Movies/Demo (edited).mp4", true}}));
    const auto probed = run(fmt::format(
        "ffprobe -v error -show_entries format=duration -of csv=p=0 {}", quoted(destination_)));
    // This has to stop the test on failure, because std::stod throws on text that is not a number.
    ASSERT_EQ(probed.status, 0) << probed.output;
    EXPECT_NEAR(std::stod(probed.output), 3.0, 0.15);
}

TEST_F(VideoExportWithTheExporter, ALinkPlantedAtTheDestinationDuringTheRunStaysAndTheExportFails) {
    const auto target = temp_ / "other" / "target.mp4";
    // The link is planted at the first exporting announcement, which start makes before the run.
    // Later progress announcements find the link and skip it, as creating it twice would throw.
    services_.announce = [&](const VideoExportSnapshot& snapshot) {
        announced_.push_back(snapshot);
        // Planted once the destination passed its check and the job began.
        if (snapshot.phase == VideoExportPhase::Exporting && !fs::is_symlink(destination_))
            fs::create_symlink(target, destination_);
    };
    ASSERT_TRUE(start(destination_, std::nullopt, {{0, 10000}}));
    run_pending();
    ASSERT_TRUE(fs::is_symlink(destination_));
    // The link must be neither replaced nor followed: it still points to the same target, and the
    // target does not exist.
    EXPECT_EQ(fs::read_symlink(destination_), target);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_EQ(announced_.back().phase, VideoExportPhase::Failed);
    ASSERT_EQ(toasts_.size(), 1u);
    EXPECT_EQ(toasts_[0].title, "Couldn't export the video");
    // No work file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "Movies"), fs::directory_iterator()), 2);
}

TEST_F(VideoExportWithTheExporter, ACancelledExportLeavesNoFileAndNoToast) {
    services_.announce = [&](const VideoExportSnapshot& snapshot) {
        announced_.push_back(snapshot);
        // Asked as soon as the job began; the exporter stops at its next progress report.
        if (announced_.size() == 1) {
            // The first announcement is made inside start, so the cancel is already requested when
            // the blocking work begins.
            EXPECT_TRUE(video_->cancel_export(session_));
        }
    };
    ASSERT_TRUE(start(destination_, std::nullopt, {{0, 10000}}));
    run_pending();
    EXPECT_EQ(announced_.back().phase, VideoExportPhase::Cancelled);
    EXPECT_TRUE(toasts_.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination_)));
    // An exporter too slow to stop is abandoned and removes its work file when it ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Counts what is in the Movies folder. One entry means that only the source is left.
    auto entries = [&] {
        return std::distance(fs::directory_iterator(home_ / "Movies"), fs::directory_iterator());
    };
    while (entries() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Repeated after the loop because the loop also ends at the deadline, with the work file
    // possibly still there.
    EXPECT_EQ(entries(), 1);
}

}  // namespace
}  // namespace pimo_capture_lib::video_editor
