// LinuxPlatform's recorder against the fake native library and a temporary document store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/src/recording.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/tests/support/fake_native.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/documents.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_platform_linux {
namespace {

using pimo_capture_core::Error;
using pimo_capture_core::ports::StoppedRecording;
using pimo_capture_core::recording::RecordingId;
using pimo_capture_core::recording::RecordingTarget;
using pimo_capture_core::recording::options::Keystrokes;
using pimo_capture_core::recording::options::RecordingOptions;
using pimo_capture_core::recording::options::RecordingQuality;
using pimo_capture_project_storage::testing_support::TempDir;
namespace fs = std::filesystem;

// Runs a real LinuxPlatform and document store in temporary folders while the fake plays the
// native recorder. A test sets the fake's answers first, drives start, stop or abort, then looks
// at the recorded calls and at the files on disk. Answers and errors are keyed by control code: 0
// for pause, 1 for resume, 2 for stop, 3 for the health check and 4 for abort.
class Recorder : public ::testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    void TearDown() override { EXPECT_EQ(native().live_buffers, 0) << "every answer freed"; }
    static fake_native::State& native() { return fake_native::state(); }

    // Starts recording `id` of a display into `name`; the movie path the native side was given.
    fs::path started(std::uint32_t id, const std::string& name = "Clip.mp4") {
        auto done = platform->start(RecordingId{id}, RecordingTarget::Display{{5}}, {},
                                    output.path() / name);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(done) << (done ? "" : done.error().display());
        return native().recording_starts.back().destination;
    }
    // The package the native stop would leave beside `movie`; the manifest's path.
    static fs::path finishedPackage(const fs::path& movie) {
        // The package goes beside the movie under the same stem, so Clip.mp4 gives Clip.movo in
        // the capture folder. Tests hand the manifest's path to the fake as its answer to stop.
        auto package = movie;
        package.replace_extension("movo");
        return pimo_capture_project_storage::testing_support::make_recording_package(package) /
               "manifest.json";
    }

    // Holds what the document store keeps for itself; output stands for the folder the user chose.
    // Keeping them apart lets a test tell where a recording ended up.
    TempDir store;
    TempDir output;
    // Must stay below store: members are initialized in the order they are declared, and this one
    // reads store.path().
    std::shared_ptr<LinuxPlatform> platform = LinuxPlatform::with_documents(
        std::make_shared<pimo_capture_project_storage::DocumentStore>(store.path()));
};

TEST_F(Recorder, SendsTheTargetTheOptionsAndAMoviePathInAPrivateFolder) {
    RecordingOptions options;
    options.quality = RecordingQuality::Compact;
    options.keystrokes = Keystrokes::All;
    options.camera = "cam-1";
    ASSERT_TRUE(platform->start(RecordingId{3},
                                RecordingTarget::Region{{7}, {10.5, 20, 300, 200.25}}, options,
                                output.path() / "Clip"));
    const auto& call = native().recording_starts.back();
    // Kind 0 is a region: it carries display 7 and its rectangle, while the unused window field is
    // 0.
    EXPECT_EQ((std::tuple{call.id, call.kind, call.display, call.window}),
              (std::tuple{3u, 0u, 7u, 0u}));
    EXPECT_EQ((std::tuple{call.x, call.y, call.width, call.height}),
              (std::tuple{10.5, 20.0, 300.0, 200.25}));
    // Compact and All both cross the native boundary as 2; a change in either numbering shows up
    // here.
    EXPECT_EQ((std::pair{call.quality, call.keystrokes}), (std::pair{2u, 2u}));
    EXPECT_EQ(call.camera, "cam-1");
    // Default options still send a complete JSON object that says "off", not an empty string.
    EXPECT_EQ(call.audio, R"({"systemAudio":"off","microphone":{"kind":"off"}})");
    fs::path movie = call.destination;
    // The requested name "Clip" has no extension. The movie gets .mp4 in a capture folder that
    // already exists, and the document is planned as Clip.movo in the chosen folder.
    EXPECT_EQ(movie.filename(), "Clip.mp4");
    EXPECT_TRUE(fs::is_directory(movie.parent_path()));
    EXPECT_EQ(platform->session(RecordingId{3})->document, output.path() / "Clip.movo");

    ASSERT_TRUE(platform->start(RecordingId{4}, RecordingTarget::Window{{99}}, {},
                                output.path() / "W.mp4"));
    const auto& window = native().recording_starts.back();
    // Kind 2 is a window: only its id is sent, and the display and rectangle fields stay 0.
    EXPECT_EQ((std::tuple{window.kind, window.display, window.window, window.x, window.width}),
              (std::tuple{2u, 0u, 99u, 0.0, 0.0}));
    EXPECT_EQ(platform->session(RecordingId{3}), std::nullopt) << "a start forgets the others";

    // With a start error set, start returns the native text unchanged.
    native().recording_start_error = "The selected display is no longer available";
    EXPECT_EQ(
        platform->start(RecordingId{5}, RecordingTarget::Display{{1}}, {}, output.path() / "D.mp4"),
        std::unexpected(Error::platform("The selected display is no longer available")));
}

TEST_F(Recorder, StopSealsThePackageIntoTheDocument) {
    auto movie = started(8);
    // Has to be set before stop, which takes this manifest path as the native answer and seals the
    // package it belongs to.
    native().recording_control_answers[2] = finishedPackage(movie).string();
    auto stopped = platform->stop(RecordingId{8});
    ASSERT_TRUE(stopped) << stopped.error().display();
    // The second field is empty because the recording went where it was asked to go; otherwise it
    // holds a sentence for the user.
    EXPECT_EQ(*stopped, (StoppedRecording{(output.path() / "Clip.movo").string(), std::nullopt}));
    // The package was a folder, the sealed document is a single file.
    EXPECT_TRUE(fs::is_regular_file(output.path() / "Clip.movo"));
    EXPECT_FALSE(fs::exists(movie.parent_path())) << "the capture folder goes with its note";
    EXPECT_EQ(platform->session(RecordingId{8}), std::nullopt);
    EXPECT_EQ(native().recording_controls.back(), (std::pair{8u, 2u}));
}

// A folder that refuses the document (as root, a folder of the kernel's) costs nothing: the
// recording is sealed in the store's own folder and the answer says where; a name taken since
// the recording began gets the next free one.
TEST_F(Recorder, AFolderThatRefusesTheRecordingKeepsItInTheStoreAndSaysWhere) {
    fs::create_directory_symlink("/sys/kernel", output.path() / "Refusing");
    // The start succeeds even though the target folder refuses files; the refusal only shows when
    // stop tries to seal the document there.
    auto movie = started(9, "Refusing/Clip.mp4");
    native().recording_control_answers[2] = finishedPackage(movie).string();
    auto stopped = platform->stop(RecordingId{9});
    ASSERT_TRUE(stopped) << stopped.error().display();
    const auto kept = store.path() / "kept" / "Clip.movo";
    // Still a success: the path is the one in the store, and the second field names the refusing
    // folder, the reason and the place where the recording is kept.
    EXPECT_EQ(*stopped, (StoppedRecording{kept.string(), "Couldn't save the recording in " +
                                                             (output.path() / "Refusing").string() +
                                                             ": Permission denied. It is kept as " +
                                                             kept.string()}));
    EXPECT_TRUE(fs::is_regular_file(kept));

    // Occupies Clip.movo in a folder that accepts files. The next recording therefore becomes
    // "Clip (2).movo" without a notice, and the existing file is not replaced.
    pimo_capture_project_storage::testing_support::write_file(output.path() / "Clip.movo",
                                                              "in the way");
    auto again = started(10);
    native().recording_control_answers[2] = finishedPackage(again).string();
    stopped = platform->stop(RecordingId{10});
    ASSERT_TRUE(stopped) << stopped.error().display();
    EXPECT_EQ(*stopped,
              (StoppedRecording{(output.path() / "Clip (2).movo").string(), std::nullopt}));
}

TEST_F(Recorder, ASealThatFailsEverywhereThenAbortKeepsTheOnlyCopy) {
    fs::create_directory_symlink("/sys/kernel", output.path() / "Refusing");
    // A plain file stands where the store needs its "kept" folder, so the fallback fails as well
    // and the package in the capture folder is the only copy.
    pimo_capture_project_storage::testing_support::write_file(store.path() / "kept", "a file");
    auto movie = started(9, "Refusing/Clip.mp4");
    auto manifest = finishedPackage(movie);
    native().recording_control_answers[2] = manifest.string();
    auto stopped = platform->stop(RecordingId{9});
    ASSERT_FALSE(stopped);
    // The error names the package folder itself, which is the manifest's parent, so the recording
    // can still be found.
    EXPECT_EQ(stopped.error().text(),
              "Couldn't save the recording in " + (output.path() / "Refusing").string() +
                  ": Permission denied. It is kept in " + manifest.parent_path().string() +
                  " and is saved at the next start");
    // After a stop that produced a finished package, abort drops the session but must not delete
    // the files; deleting them would lose the recording.
    ASSERT_TRUE(platform->abort(RecordingId{9}));
    EXPECT_TRUE(fs::exists(manifest)) << "the finished package stays";
    EXPECT_EQ(platform->session(RecordingId{9}), std::nullopt) << "the entry is forgotten";
}

TEST_F(Recorder, AbortDeletesTheFolderOfARecordingThatNeverStopped) {
    auto movie = started(10);
    // The native stop fails, so no finished package is known for this session and abort may delete
    // its folder.
    native().recording_control_errors[2] = "Recording has no video frames";
    EXPECT_EQ(platform->stop(RecordingId{10}),
              std::unexpected(Error::platform("Recording has no video frames")));
    ASSERT_TRUE(platform->abort(RecordingId{10}));
    EXPECT_FALSE(fs::exists(movie.parent_path()));
    // Aborting an id that is already forgotten succeeds, so a caller may repeat it.
    EXPECT_TRUE(platform->abort(RecordingId{10})) << "nothing left to delete";

    started(11);
    // Code 4 is the abort itself. When the native side refuses it, the session has to stay, or a
    // later abort would find nothing to act on.
    native().recording_control_errors[4] = "busy";
    EXPECT_EQ(platform->abort(RecordingId{11}), std::unexpected(Error::platform("busy")));
    EXPECT_NE(platform->session(RecordingId{11}), std::nullopt) << "kept for the next abort";
}

TEST_F(Recorder, ControlsPassTheNativeAnswer) {
    started(12);
    EXPECT_TRUE(platform->pause(RecordingId{12}));
    EXPECT_TRUE(platform->resume(RecordingId{12}));
    native().recording_control_errors[3] = "Recording output ended unexpectedly";
    EXPECT_EQ(platform->check_health(RecordingId{12}),
              std::unexpected(Error::platform("Recording output ended unexpectedly")));
    // The controls arrive in call order as pairs of id and code. The failed health check is listed
    // too, as it did reach the native side.
    EXPECT_EQ(native().recording_controls,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{12, 0}, {12, 1}, {12, 3}}));
}

// What earlier runs left in the capture folders, as the next start finds it: a recording killed
// while it ran, one stopped but never sealed, one that cannot be read, an empty folder, and the
// folder of a recording that another instance is still making.
TEST_F(Recorder, RecoveryFinishesWhatInterruptedRunsLeftAndLeavesRunningOnesAlone) {
    namespace storage = pimo_capture_project_storage;
    auto documents = platform->documents();
    // Fallback folder passed to recover_recordings, used for a recording that has no note of its
    // document.
    const fs::path videos = output.path() / "Videos";
    fs::create_directories(videos);
    auto capture_for = [&](const std::string& name) {
        // The claim belongs to this local result and is released when the lambda returns, while
        // the folder and its note stay on disk, as after a crash.
        auto capture = documents->begin_capture(output.path() / name);
        EXPECT_TRUE(capture) << capture.error();
        return capture->destination.parent_path();  // its claim goes as the program did
    };
    // Killed: a staging package, and the note of its document.
    const auto killed = capture_for("Killed.movo");
    storage::testing_support::make_recording_package(killed / ".pimo-capture-recording-A1B2.movo");
    // Stopped but not sealed, in a folder from before notes were kept.
    const auto unsealed = documents->root() / "captures" / "capture-legacy";
    storage::testing_support::make_recording_package(unsealed / "Old.movo");
    // Unreadable.
    const auto broken = capture_for("Broken.movo");
    const auto broken_staging = broken / ".pimo-capture-recording-C3D4.movo";
    storage::testing_support::write_file(broken_staging / "sources/0001/screen.mp4", "garbage");
    // Keyed by the package's path, so only this recovery fails.
    native().recovery_errors[broken_staging.string()] = "Nothing of the recording can be read";
    // Empty.
    const auto empty = capture_for("Empty.movo");
    // Still being made by another instance, which holds its folder's claim.
    storage::testing_support::HolderProcess other([&] {
        auto capture = documents->begin_capture(output.path() / "Running.movo");
        if (!capture)
            return false;
        storage::testing_support::make_recording_package(capture->destination.parent_path() /
                                                         ".pimo-capture-recording-E5F6.movo");
        // Deliberately never deleted: the claim has to outlive this lambda and stay held for as
        // long as the other process runs.
        static auto* held = new storage::CaptureClaim(std::move(capture->claim));
        return held != nullptr;
    });
    // Recovery must not begin before the other process holds its claim, or the running folder
    // would look abandoned.
    ASSERT_TRUE(other.is_holding());
    native().video_duration_ms = 6'000;

    auto recovery = platform->recover_recordings(videos);

    // A set, because the order in which the folders are visited is not fixed.
    std::set<fs::path> recovered;
    for (const auto& each : recovery.recovered) {
        recovered.insert(each.document);
        EXPECT_TRUE(fs::is_regular_file(each.document)) << each.document;
        // The fake gives this one duration for every video, so both recovered documents report it.
        EXPECT_EQ(each.duration_ms, 6'000u);
        EXPECT_EQ(each.problem, std::nullopt);
    }
    // Where its note says, and in "Videos" for the folder without one.
    EXPECT_EQ(recovered, (std::set{output.path() / "Killed.movo", videos / "Recording.movo"}));
    // The folders are taken in no particular order.
    EXPECT_NE(
        std::ranges::find(native().recoveries,
                          std::pair<std::string, std::string>{
                              (killed / ".pimo-capture-recording-A1B2.movo").string(), "Killed"}),
        native().recoveries.end());
    ASSERT_EQ(recovery.set_aside.size(), 1u);
    // The whole capture folder moves and keeps its own name under "unreadable", so the package
    // inside stays reachable at the same relative path.
    EXPECT_EQ(recovery.set_aside[0], documents->root() / "unreadable" / broken.filename());
    EXPECT_TRUE(
        fs::exists(recovery.set_aside[0] / broken_staging.filename() / "sources/0001/screen.mp4"))
        << "what cannot be read is moved, never deleted";
    // All four abandoned folders leave "captures": two were sealed, one was set aside, and the
    // empty one is simply removed.
    for (const auto& gone : {killed, unsealed, broken, empty})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    // The two native recoveries are for the killed and the broken staging packages. Old.movo was
    // already finished and is sealed without one.
    EXPECT_EQ(native().recoveries.size(), 2u) << "the running one is never touched";
    // The one folder left is that of the recording still running.
    EXPECT_EQ(std::distance(fs::directory_iterator(documents->root() / "captures"),
                            fs::directory_iterator()),
              1);

    // Once that instance is gone, its folder is recovered like the others.
    other.release();
    // Exactly one result shows that the second pass neither repeats the documents recovered before
    // nor picks up the folder that was set aside.
    recovery = platform->recover_recordings(videos);
    ASSERT_EQ(recovery.recovered.size(), 1u);
    EXPECT_EQ(recovery.recovered[0].document, output.path() / "Running.movo");
}

}  // namespace
}  // namespace pimo_capture_platform_linux
