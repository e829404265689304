// The video editing service over doubles of its ports: sessions and the ring of closed ones, the
// preview timeline check, exports with progress, cancel and close, and moves to the trash.
#include "core/src/video_edit.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/video_edit/source.hpp"
#include "core/tests/support/video_edit_ports.hpp"

namespace pimo_capture_core::video_edit {
namespace {

using test_support::FakeTrash;
using test_support::FakeVideoEditor;
using Phase = VideoExportPhase;

const VideoInfo kVideo{1000, 1920, 1080};
const std::filesystem::path kDestination = "/home/me/Movies/edited.mp4";

// Uses the displayed form of an error, which puts a category such as "invalid request: " before
// some messages. An empty string means success.
template <typename T>
std::string refusal(const Result<T>& result) {
    return result ? "" : result.error().display();
}

class VideoEditServiceTest : public ::testing::Test {
  protected:
    // Opens without asking the editor port for the video's details. A refusal makes value() throw,
    // which ends the test there.
    EditorSession open(const std::filesystem::path& path) {
        return service.open_prepared(path, kVideo).value();
    }
    // Asks for the whole 1,000 ms as one segment, with no overlays. The result is returned
    // unopened because some tests expect a refusal.
    Result<VideoExportJob> begin(EditorSessionId id) {
        plan::VideoExportPlan plan;
        plan.segments = {{0, 1000}};
        return service.begin_export(id, std::move(plan), {}, kDestination);
    }
    // Begins an export of the open session and runs it to its end.
    void export_once(EditorSessionId id) {
        // Beginning and running are separate steps: begin_export checks the plan and claims the
        // job, and run_export does the work and calls the listener. It has finished by the time it
        // returns, so tests can read what was published straight away.
        const VideoExportJob job = begin(id).value();
        service.run_export(job, listener);
    }
    std::vector<float> published_progress() const {
        std::vector<float> progress;
        for (const VideoExportSnapshot& snapshot : published)
            progress.push_back(snapshot.progress);
        return progress;
    }

    // Must stay above the service, whose initialiser reads it; members are initialised in the
    // order they are declared.
    std::shared_ptr<FakeVideoEditor> editor = std::make_shared<FakeVideoEditor>();
    VideoEditService service{editor};
    FakeTrash trash;
    // Grows over the whole test. A test that runs several exports clears it before the one it
    // wants to look at.
    std::vector<VideoExportSnapshot> published;
    const ExportListener listener = [this](const VideoExportSnapshot& snapshot) {
        published.push_back(snapshot);
    };
};

// A video needs at least 100 ms and a non-zero width and height, so 100 ms at 1 × 1 is the
// smallest accepted.
TEST_F(VideoEditServiceTest, PrepareRefusesAnEmptyVideoAndGuardsThePort) {
    struct Case {
        VideoInfo info;
        std::string refusal;
    };
    const Case cases[] = {
        {{99, 640, 480}, "invalid request: the video is empty"},
        {{100, 1, 1}, ""},
        {{5000, 0, 480}, "invalid request: the video is empty"},
        {{5000, 640, 0}, "invalid request: the video is empty"},
    };
    for (const Case& c : cases) {
        // The same details go in by both routes: prepare reads them through the port, and
        // open_prepared gets them as an argument. Both must apply the same rule.
        editor->set_video_info("/v/clip.mov", c.info);
        EXPECT_EQ(refusal(service.prepare("/v/clip.mov")), c.refusal) << c.info.duration_ms;
        EXPECT_EQ(refusal(service.open_prepared("/v/clip.mov", c.info)), c.refusal);
    }
    EXPECT_EQ(refusal(service.prepare("/v/missing.mov")), "platform error: no such video");
    // A fault inside the port has to come back as an ordinary error and not escape from the
    // service.
    editor->fault(FakeVideoEditor::Op::VideoInfo);
    EXPECT_EQ(refusal(service.prepare("/v/clip.mov")), "platform error: video adapter panicked");
}

TEST_F(VideoEditServiceTest, KeepsTheFourSessionsClosedLast) {
    // Each opening closes the session before it. After five, session 5 is open and 1 to 4 are in
    // the ring, which is then full.
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(open("/v/" + std::to_string(i)).id, EditorSessionId{std::uint32_t(i)});
    EXPECT_EQ(service.saved_source({1}), "/v/1");
    EXPECT_EQ(service.source({1}), std::nullopt);  // closed sessions are not the open one

    // Closes session 5, so the ring holds 2 to 5 and session 1 drops out.
    open("/v/6");
    EXPECT_EQ(service.saved_source({1}), std::nullopt);
    EXPECT_EQ(service.saved_source({2}), "/v/2");
    EXPECT_EQ(service.saved_source({6}), "/v/6");
    EXPECT_EQ(service.source({6}), "/v/6");

    // The same file again is a new session; both ids lead to it.
    EXPECT_EQ(open("/v/6").id, EditorSessionId{7});
    EXPECT_EQ(service.saved_source({6}), "/v/6");
    EXPECT_EQ(service.saved_source({7}), "/v/6");
    EXPECT_EQ(service.saved_source({2}), std::nullopt);

    service.close({3});  // not the open one: ignored
    EXPECT_EQ(service.session()->id, EditorSessionId{7});
    // Trace of the ring: opening session 7 left 3 to 6 in it, and closing 7 pushes out 3. A closed
    // session's source can still be looked up until four later ones have been closed.
    service.close({7});
    EXPECT_EQ(service.session(), std::nullopt);
    EXPECT_EQ(service.saved_source({7}), "/v/6");
    EXPECT_EQ(service.saved_source({3}), std::nullopt);
}

TEST_F(VideoEditServiceTest, OpeningAnotherVideoClearsAFinishedExport) {
    const EditorSession first = open("/v/a.mov");
    export_once(first.id);
    EXPECT_EQ(service.exported_file(first.id), kDestination);
    const VideoExportSnapshot done = service.snapshot();
    EXPECT_EQ(done.phase, Phase::Completed);
    EXPECT_EQ(done.progress, 1.0f);
    EXPECT_EQ(done.path, kDestination.string());

    // Opening replaces the finished export's state with an idle one but keeps the job number at 1,
    // so later jobs go on counting from there.
    const EditorSession second = open("/v/b.mov");
    // Each call to snapshot takes the next revision, and opening takes none. This one is therefore
    // exactly one above the last, and the call after it one higher again.
    const VideoExportSnapshot idle = service.snapshot();
    EXPECT_EQ(idle, (VideoExportSnapshot{done.revision + 1, second.id, 1, Phase::Idle, 0.0f,
                                         std::nullopt, std::nullopt}));
    EXPECT_EQ(service.snapshot().revision, idle.revision + 1);
    EXPECT_EQ(service.exported_file(first.id), std::nullopt);
}

TEST_F(VideoEditServiceTest, ACompletedExportShowsItsFileAsText) {
    const EditorSession session = open("/v/a.mov");
    plan::VideoExportPlan plan;
    plan.segments = {{0, 1000}};
    // None of the three bytes after the slash forms valid UTF-8: the first can't occur in it, and
    // the other two begin a three-byte character that is cut short. Each becomes one replacement
    // character in the published text.
    const std::filesystem::path written = "/out/\xFF\xE2\x82.mp4";
    service.run_export(service.begin_export(session.id, plan, {}, written).value(), listener);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].path, "/out/\uFFFD\uFFFD\uFFFD.mp4");
    // The path itself keeps its original bytes. Rebuilding it from the snapshot's text would name
    // a different file.
    EXPECT_EQ(service.exported_file(session.id), written);
}

TEST(SnapshotRevisions, CountFromOneAndStopAtTheLargestNumber) {
    VideoEditService service{std::make_shared<FakeVideoEditor>()};
    EXPECT_EQ(service.snapshot().revision, 1u);
    EXPECT_EQ(service.snapshot().revision, 2u);

    constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
    // Starts one below the limit: the first call reaches it and the second stays there. Wrapping
    // to 0 would make a newer snapshot look older than those before it.
    std::atomic<std::uint32_t> counter{kLast - 1};
    EXPECT_EQ(next_revision(counter), kLast);
    EXPECT_EQ(next_revision(counter), kLast);
    EXPECT_EQ(counter.load(), kLast);
}

// A report is published when its whole percentage differs from the one before, whether higher or
// lower. For 0, 0.004, 0.25, 0.5, NaN and 1 the percentages are 0, 0, 25, 50, 0 and 100, so only
// the second is dropped.
TEST_F(VideoEditServiceTest, ProgressPublishesEachNewWholePercent) {
    struct Case {
        std::vector<float> reports;
        std::vector<float> published;
    };
    const Case cases[] = {
        // 0.004 is still 0 %; NaN is kept as 0, a new percentage.
        {{0.0f, 0.004f, 0.25f, 0.5f, NAN, 1.0f}, {0.0f, 0.25f, 0.5f, 0.0f, 1.0f}},
        // 0.29 is 29 %, so 0.295 adds nothing; +∞ is kept as 0.
        {{0.28f, 0.29f, 0.295f, INFINITY}, {0.28f, 0.29f, 0.0f}},
        // A lower percentage is new too.
        {{0.5f, 0.4f, -2.0f}, {0.5f, 0.4f, 0.0f}},
    };
    const EditorSession session = open("/v/a.mov");
    for (const Case& c : cases) {
        std::vector<FakeVideoEditor::ExportStep> steps;
        for (float f : c.reports)
            steps.push_back(FakeVideoEditor::report(f));
        editor->script_export(steps);
        published.clear();
        export_once(session.id);

        std::vector<float> expected = c.published;
        // The outcome is published even when 100 % was already reported, so the first case ends
        // with 1.0 twice.
        expected.push_back(1.0f);  // the outcome
        EXPECT_EQ(published_progress(), expected) << c.reports.size() << " reports";
        // Looks at each snapshot but the last, which is the outcome, and compares it with its
        // successor. Writing the bound as i + 1 avoids subtracting from an unsigned size that
        // could be 0.
        for (std::size_t i = 0; i + 1 < published.size(); ++i) {
            EXPECT_EQ(published[i].phase, Phase::Exporting);
            EXPECT_LT(published[i].revision, published[i + 1].revision);
        }
        EXPECT_EQ(published.back().phase, Phase::Completed);
    }
    // The three exports make 6 + 4 + 3 = 13 reports. Each is answered with true, meaning carry on,
    // even when it was not published.
    EXPECT_EQ(editor->progress_answers(), std::vector<bool>(13, true));
}

TEST_F(VideoEditServiceTest, CancelStopsTheExportAtItsNextReport) {
    const EditorSession session = open("/v/a.mov");
    EXPECT_EQ(refusal(service.cancel_export(session.id)), "invalid request: no export is running");
    // The run steps call the service from inside a running export, so these calls must be able to
    // complete before run_export returns. A second cancel is accepted like the first, and a
    // foreign session id is refused.
    editor->script_export({FakeVideoEditor::report(0.1f), FakeVideoEditor::run([&] {
                               EXPECT_TRUE(service.cancel_export(session.id));
                               EXPECT_TRUE(service.cancel_export(session.id));
                               EXPECT_EQ(refusal(service.cancel_export({9})),
                                         "the capture session has ended");
                           }),
                           FakeVideoEditor::report(0.7f), FakeVideoEditor::report(0.8f)});
    export_once(session.id);

    // The report of 0.1 is answered true and that of 0.7 false. The export stops there, so 0.8 is
    // never reported.
    EXPECT_EQ(editor->progress_answers(), (std::vector<bool>{true, false}));
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].progress, 0.1f);
    EXPECT_EQ(published[1].phase, Phase::Cancelled);
    // A cancelled export falls back to 0 and does not keep the 0.1 it had reached.
    EXPECT_EQ(published[1].progress, 0.0f);
    EXPECT_EQ(published[1].session, session.id);
    EXPECT_EQ(refusal(service.cancel_export(session.id)), "invalid request: no export is running");
}

TEST_F(VideoEditServiceTest, ClosingDuringAnExportClosesWhenItEnds) {
    const EditorSession session = open("/v/a.mov");
    // Closing is put off while the export runs: snapshots still name the session, yet it can't
    // begin another export. Opening another video is refused for a different reason, the running
    // export.
    editor->script_export({FakeVideoEditor::report(0.5f), FakeVideoEditor::run([&] {
                               service.close(session.id);
                               EXPECT_EQ(service.snapshot().session, session.id);
                               EXPECT_EQ(refusal(begin(session.id)),
                                         "the capture session has ended");
                               EXPECT_EQ(refusal(service.open_prepared("/v/b.mov", kVideo)),
                                         "a video export is under way");
                           }),
                           FakeVideoEditor::report(0.6f)});
    export_once(session.id);

    // The reports 0.5 and 0.6 and then the outcome. Closing publishes nothing of its own and does
    // not stop the export, so 0.6 still gets through under the old session.
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[1].session, session.id);
    // The delayed close has taken effect by the time the outcome is published, so that snapshot
    // has no session but still carries the file. Its revision is compared with itself because the
    // exact number doesn't matter here.
    EXPECT_EQ(published[2],
              (VideoExportSnapshot{published[2].revision, std::nullopt, 1, Phase::Completed, 1.0f,
                                   kDestination.string(), std::nullopt}));
    EXPECT_EQ(service.session(), std::nullopt);
    EXPECT_EQ(service.saved_source(session.id), "/v/a.mov");
    EXPECT_EQ(service.snapshot().phase, Phase::Completed);
    // The completed state outlives its session and is cleared only by this opening.
    open("/v/b.mov");
    EXPECT_EQ(service.snapshot().phase, Phase::Idle);
}

TEST_F(VideoEditServiceTest, ClosingAndCancellingDuringAnExportEndsCancelledWithoutASession) {
    const EditorSession session = open("/v/a.mov");
    // A session that is waiting to close must still accept a cancel, or its export could no longer
    // be stopped. The report of 0.5 then meets the cancel and is not published.
    editor->script_export({FakeVideoEditor::run([&] {
                               service.close(session.id);
                               EXPECT_TRUE(service.cancel_export(session.id));
                           }),
                           FakeVideoEditor::report(0.5f)});
    export_once(session.id);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].phase, Phase::Cancelled);
    EXPECT_EQ(published[0].session, std::nullopt);
}

TEST_F(VideoEditServiceTest, ASupersededJobChangesNothingButStillPublishes) {
    const EditorSession session = open("/v/a.mov");
    const VideoExportJob first = begin(session.id).value();
    service.run_export(first, listener);
    // Beginning job 2 makes job 1 out of date, although the caller still holds it and can run it
    // again.
    const VideoExportJob second = begin(session.id).value();
    EXPECT_EQ(second.job_id, 2u);

    editor->script_export({FakeVideoEditor::report(0.5f)});
    published.clear();
    service.run_export(first, listener);
    // The old job still reaches the editor, but its first report is answered false, which tells
    // the editor to stop.
    EXPECT_EQ(editor->progress_answers(), std::vector<bool>{false});
    ASSERT_EQ(published.size(), 1u);
    // The single snapshot published shows job 2 as it stands, at 0 and not yet run. Neither the
    // old job's 0.5 nor its end may leak into that state.
    EXPECT_EQ(published[0].phase, Phase::Exporting);
    EXPECT_EQ(published[0].job, 2u);
    EXPECT_EQ(published[0].progress, 0.0f);

    service.run_export(second, listener);
    EXPECT_EQ(service.snapshot().phase, Phase::Completed);
    // Job 1 appears twice because its second run was handed to the editor before being turned
    // away.
    EXPECT_EQ(editor->exported_jobs(), (std::vector<std::uint32_t>{1, 1, 2}));
}

TEST_F(VideoEditServiceTest, AnExportsOutcomeBecomesItsPhase) {
    struct Case {
        Result<void> outcome;
        bool faults;
        Phase phase;
        std::optional<std::string> error;
    };
    // An outcome of "cancelled" gets its own phase without an error text, while any other error,
    // or a fault in the port, becomes a failure with its message.
    const Case cases[] = {
        {{}, false, Phase::Completed, std::nullopt},
        {std::unexpected(Error::cancelled()), false, Phase::Cancelled, std::nullopt},
        {std::unexpected(Error::platform("disk full")), false, Phase::Failed,
         "platform error: disk full"},
        {{}, true, Phase::Failed, "platform error: video adapter panicked"},
    };
    // One session serves all the cases, which also shows that a new export can begin after a
    // completed, cancelled or failed one.
    const EditorSession session = open("/v/a.mov");
    for (const Case& c : cases) {
        editor->script_export({}, c.outcome);
        if (c.faults)
            editor->fault(FakeVideoEditor::Op::ExportVideo);
        export_once(session.id);
        const VideoExportSnapshot snapshot = service.snapshot();
        EXPECT_EQ(snapshot.phase, c.phase);
        EXPECT_EQ(snapshot.error, c.error);
        // Only a completed export names a file.
        EXPECT_EQ(snapshot.path.has_value(), c.phase == Phase::Completed);
    }
}

TEST_F(VideoEditServiceTest, BeginsOneExportAtATimeForTheOpenSession) {
    const EditorSession session = open("/v/a.mov");
    const auto refused_plan =
        service.begin_export(session.id, plan::VideoExportPlan{}, {}, kDestination);
    EXPECT_EQ(refusal(refused_plan), "invalid request: the edited video is too short");
    // A refused plan uses up no job number and leaves the service free to begin another export.
    EXPECT_EQ(service.snapshot().job, 0u);
    EXPECT_EQ(refusal(begin({9})), "the capture session has ended");

    plan::VideoExportPlan plan;
    plan.segments = {{0, 500}};
    plan.settings = {plan::VideoExportQuality::Compact, false};
    plan.layers = layers::RecordingLayers{
        std::nullopt, true, 100, true, true, true, layers::LayerCorner::TopLeft, 100};
    // The plan is passed as a copy so that the job can be compared with the original. The source
    // and video details come from the open session, not from the caller.
    const VideoExportJob job = service.begin_export(session.id, plan, {}, "/out/a.mp4").value();
    EXPECT_EQ(job.source, "/v/a.mov");
    EXPECT_EQ(job.destination, "/out/a.mp4");
    EXPECT_EQ(job.settings, plan.settings);
    EXPECT_EQ(job.layers, plan.layers);
    EXPECT_EQ(job.plan.segments, plan.segments);
    EXPECT_EQ(job.video, kVideo);
    // The phase changes as soon as the export has begun, before run_export is called. That is what
    // refuses the second begin and the opening below.
    EXPECT_EQ(service.snapshot().phase, Phase::Exporting);

    EXPECT_EQ(refusal(begin(session.id)), "a video export is under way");
    EXPECT_EQ(refusal(service.open_prepared("/v/b.mov", kVideo)), "a video export is under way");
}

TEST_F(VideoEditServiceTest, PreviewTimelineIsCheckedAgainstTheOpenSession) {
    const EditorSession session = open("/v/long.mov");
    const VideoInfo long_video{100'000, 640, 480};
    // Opening the same file again gives a new session and closes the first, whose id is used below
    // to show that a preview needs the open session.
    const EditorSession long_session = service.open_prepared("/v/long.mov", long_video).value();
    std::vector<timing::TimeRange> many;
    // Segments of 1 ms each, 0–1, 1–2 and so on, touch without overlapping. The video is 100,000
    // ms long so that the largest permitted number of them fits.
    for (std::uint32_t i = 0; i < kMaxPreviewSegments; ++i)
        many.push_back({i, i + 1});

    const auto plan = service.preview_timeline(long_session.id, many, std::nullopt);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->source, "/v/long.mov");
    EXPECT_EQ(plan->segments.size(), kMaxPreviewSegments);
    EXPECT_EQ(plan->session, long_session.id);

    // Too many is refused before any segment is looked at.
    EXPECT_EQ(refusal(service.preview_timeline(
                  long_session.id, std::vector<timing::TimeRange>(100'001), std::nullopt)),
              "invalid request: too many composition items");
    EXPECT_EQ(refusal(service.preview_timeline(session.id, {{0, 100}}, std::nullopt)),
              "the capture session has ended");
    EXPECT_EQ(refusal(service.preview_timeline(long_session.id, {{0, 99}}, std::nullopt)),
              "invalid request: the edited video is too short");
    // The cursor size stays 0, which is refused, while the keyboard size is valid.
    layers::RecordingLayers small_cursor{};
    small_cursor.keyboard_size = 100;
    EXPECT_EQ(refusal(service.preview_timeline(long_session.id, {{0, 100}}, small_cursor)),
              "invalid request: invalid recording layer size");
}

// Repeated slashes, a trailing slash and an inner "." make no difference. A leading "./" does, so
// does letter case, and ".." is not resolved: /a/b/../c differs from /a/c.
TEST(SourcePaths, AreEqualComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/a/b", "/a/b", true},       {"/a/b", "/a//b", true}, {"/a/b", "/a/b/", true},
        {"/a/b", "/a/./b", true},     {"/a/b", "//a/b", true}, {"/a/b", "/a/b/.", true},
        {"a/./b", "a/b", true},       {"./a", "./a/", true},   {"/a/b", "a/b", false},
        {"/a/c", "/a/b/../c", false}, {"./a", "a", false},     {"/A/b", "/a/b", false},
        {"/a/b", "/a/bb", false},     {"", ".", false},        {"/", "//", true},
    };
    for (const Case& c : cases) {
        // Compared both ways round, since the result must not depend on which path comes first.
        EXPECT_EQ(source::same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(source::same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

TEST_F(VideoEditServiceTest, TrashingTheOpenSourceDropsItsSessionsByPathEquality) {
    open("/v/a.mov");
    open("/v/b.mov");
    // The sessions are now 1 and 3 for a.mov and 2 for b.mov, with 3 open.
    const EditorSession again = open("/v/a.mov");
    EXPECT_EQ(service.trash_video("/v/other.mov", trash).value(), std::nullopt);
    EXPECT_EQ(service.session(), again);

    // The double slash still matches. The open session 3 is closed and its id returned, and the
    // closed session 1 is forgotten with it, as both lead to the trashed file. Session 2 stays.
    EXPECT_EQ(service.trash_video("/v//a.mov", trash).value(), again.id);
    // The trash port gets each path as the caller wrote it, double slash included.
    EXPECT_EQ(trash.moved(), (std::vector<std::filesystem::path>{"/v/other.mov", "/v//a.mov"}));
    EXPECT_EQ(service.session(), std::nullopt);
    EXPECT_EQ(service.saved_source({1}), std::nullopt);
    EXPECT_EQ(service.saved_source(again.id), std::nullopt);
    EXPECT_EQ(service.saved_source({2}), "/v/b.mov");
    EXPECT_EQ(service.snapshot().session, std::nullopt);

    const EditorSession c = open("/v/c.mov");
    // Session 2 is still in the ring and its source is known, but moving by session id works only
    // for the open one.
    EXPECT_EQ(refusal(service.trash_source({2}, trash)), "the capture session has ended");
    EXPECT_EQ(service.trash_source(c.id, trash).value(), "/v/c.mov");
    EXPECT_EQ(service.session(), std::nullopt);
    EXPECT_EQ(service.saved_source(c.id), std::nullopt);
}

TEST_F(VideoEditServiceTest, NothingElseRunsOverAMoveToTheTrash) {
    const EditorSession session = open("/v/a.mov");
    const std::string busy = "invalid request: The video is being moved to Trash";
    // The callback runs in the middle of the move started below, so every call in it meets a
    // service that is already busy.
    trash.during([&] {
        EXPECT_TRUE(service.trashing());
        EXPECT_EQ(refusal(service.trash_video("/v/b.mov", trash)), busy);
        EXPECT_EQ(refusal(service.trash_source(session.id, trash)), busy);
        EXPECT_EQ(refusal(service.open_prepared("/v/b.mov", kVideo)), busy);
        EXPECT_EQ(refusal(begin(session.id)), busy);
        EXPECT_EQ(refusal(service.preview_timeline(session.id, {{0, 100}}, std::nullopt)), busy);
    });
    // The outer move succeeds and returns no session, because z.mov is not the open source.
    EXPECT_EQ(service.trash_video("/v/z.mov", trash).value(), std::nullopt);
    EXPECT_FALSE(service.trashing());
    // The two refused moves never reached the port; only z.mov did.
    EXPECT_EQ(trash.moved().size(), 1u);
}

TEST_F(VideoEditServiceTest, AnExportKeepsOnlyItsOwnSourceOutOfTheTrash) {
    const EditorSession session = open("/v/a.mov");
    // Beginning is enough to protect the source, even though the export is never run here.
    ASSERT_TRUE(begin(session.id));
    // The source is matched component by component, so writing the path with "/./" does not get
    // round the check.
    EXPECT_EQ(refusal(service.trash_video("/v/./a.mov", trash)), "a video export is under way");
    EXPECT_EQ(refusal(service.trash_source(session.id, trash)), "a video export is under way");
    EXPECT_EQ(service.trash_video("/v/b.mov", trash).value(), std::nullopt);
    EXPECT_EQ(trash.moved(), std::vector<std::filesystem::path>{"/v/b.mov"});
}

TEST_F(VideoEditServiceTest, AFailedMoveToTheTrashChangesNothing) {
    const EditorSession session = open("/v/a.mov");
    export_once(session.id);
    trash.answer(std::unexpected(Error::platform("could not move recording to Trash")));
    EXPECT_EQ(refusal(service.trash_source(session.id, trash)),
              "platform error: could not move recording to Trash");
    // The second failure is a fault and not an error result. The busy mark must be cleared on this
    // way out too, or later moves, openings and exports would all be refused.
    trash.fault();
    EXPECT_EQ(refusal(service.trash_video("/v/a.mov", trash)),
              "platform error: video adapter panicked");
    EXPECT_FALSE(service.trashing());
    // The session and its finished export are dropped only once the move has succeeded.
    EXPECT_EQ(service.session(), session);
    EXPECT_EQ(service.snapshot().phase, Phase::Completed);
}

}  // namespace
}  // namespace pimo_capture_core::video_edit
