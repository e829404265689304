// The bridge's blocking export: request and overlay checks, progress on the calling thread,
// cancellation and abandonment, and the final move that never replaces anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/export/VideoExportBridge.hpp"
#include "platform-linux/native/tests/export_fixtures.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using namespace std::chrono_literals;

// The source path needs no real file, since the pipelines in these tests ignore the request they
// are given.
std::string request(const fs::path& destination, const std::string& overlays = "[]") {
    return testing::exportRequest("/nowhere.mp4", destination, "[]", overlays, "high", false);
}

// The files of `folder`, by name.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare equal to a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// A pipeline that writes `to` and then does what the test asks.
ExportPipeline writing(
    std::function<std::expected<void, RecordingError>(const ExportProgress&, std::stop_token)>
        then) {
    // `then` is captured by value, so the pipeline remains usable after `writing` has returned.
    return [then](const EditedVideoRequest&, const OverlayFrames&, const fs::path& to,
                  const ExportProgress& progress, std::stop_token stop) {
        // The file is written before the test's own step runs, so even a pipeline that is
        // cancelled or refused leaves something to clean up.
        testing::write_file(to, "movie");
        return then(progress, stop);
    };
}

// Short waits for the tests that depend on polling or on giving up; the other tests leave this
// argument out and get the defaults.
const ExportWaits kQuick{10ms, 200ms};

// One state takes all the steps in order, so each expectation builds on the last: -0.2 is raised
// to 0, 0.3 can't undo 0.5, NaN is ignored, and 1.7 is cut to 1.
TEST(ExportStateTest, ProgressStaysInRangeAndNeverFalls) {
    ExportState state;
    const std::pair<double, double> steps[] = {
        {-0.2, 0}, {0.5, 0.5}, {0.3, 0.5}, {std::nan(""), 0.5}, {1.7, 1}};
    for (auto [reported, seen] : steps) {
        state.update(reported);
        EXPECT_EQ(state.fraction(), seen) << reported;
    }
    // `abandon` answers true while no result is in, and a later `finish` then answers true, which
    // tells the finishing side that nobody is waiting. In the opposite order both answer false:
    // the result arrived in time and belongs to the caller.
    EXPECT_TRUE(state.abandon());
    EXPECT_TRUE(state.finish({}));
    ExportState finished;
    EXPECT_FALSE(finished.finish({}));
    EXPECT_FALSE(finished.abandon());
}

TEST(VideoExportBridgeTest, RefusesBadRequestsBeforeStarting) {
    TempDir dir;
    const fs::path to = dir.path() / "out.mp4";
    const std::string one = R"([{"x":0,"y":0,"width":2,"height":2,"ranges":[]}])";
    const std::string two = R"([{"x":0,"y":0,"width":2,"height":2,"ranges":[]},
                                {"x":0,"y":0,"width":2,"height":2,"ranges":[]}])";
    // The width is 2^62, so multiplying by the height of 4 gives 2^64, which wraps to 0 in 64
    // bits. The size check must refuse this instead of comparing a wrapped product.
    const std::string huge =
        R"([{"x":0,"y":0,"width":4611686018427387904,"height":4,"ranges":[]}])";
    // Exactly one 2 × 2 image at four bytes per pixel. The null that follows it in `blocks` stands
    // for a missing second image.
    const std::uint8_t block[16] = {};
    const std::uint8_t* blocks[] = {block, nullptr};
    struct Case {
        std::string json;
        const std::uint8_t* const* pixels;
        std::intptr_t count;
        std::string text;
    };
    // In order: unreadable JSON, more images than overlays, a count without an array, a null entry
    // in the array, and a size that can't match. Comparing only the start of the text leaves room
    // for the parser's own detail after "Invalid export request: ".
    const Case cases[] = {
        {"not json", nullptr, 0, "Invalid export request: "},
        {request(to, one), blocks, 2, "Every overlay needs one image"},
        {request(to, one), nullptr, 1, "Every overlay needs one image"},
        {request(to, two), blocks, 2, "An overlay image is missing"},
        {request(to, huge), blocks, 1, "An overlay image does not match its size"},
    };
    for (const Case& c : cases) {
        bool asked = false;
        auto reply = runVideoExport(
            c.json, c.pixels, c.count, [&](float) { return asked = true; },
            writing([](auto&, auto) { return std::expected<void, RecordingError>(); }));
        EXPECT_EQ(reply.result, ExportResult::failed) << c.json;
        EXPECT_TRUE(reply.error.starts_with(c.text)) << reply.error;
        // The pipeline passed in would succeed and write a file, so a failure with no progress
        // call and, below, an empty folder shows that the refusal came before any work began.
        EXPECT_FALSE(asked);
    }
    EXPECT_TRUE(entries(dir.path()).empty());

    // No overlays: the pixel pointer is never read.
    auto reply = runVideoExport(
        request(to), reinterpret_cast<const std::uint8_t* const*>(16), 0,
        [](float) { return true; },
        writing([](auto&, auto) { return std::expected<void, RecordingError>(); }));
    EXPECT_EQ(reply.result, ExportResult::done) << reply.error;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp4"});
}

TEST(VideoExportBridgeTest, ReportsProgressAndMovesTheMovieIntoPlace) {
    TempDir dir;
    const fs::path to = dir.path() / "out.mp4";
    std::vector<float> seen;
    // Atomic because the progress callback sets it on the calling thread while the pipeline polls
    // it from another.
    std::atomic<bool> reported = false;
    auto reply = runVideoExport(
        request(to), nullptr, 0,
        [&](float f) {
            seen.push_back(f);
            // The callback may also be given earlier fractions, so only the awaited value releases
            // the pipeline. The exact comparison works because 0.4 narrowed to float is the same
            // value as 0.4f.
            reported = f == 0.4f;
            return true;
        },
        writing([&](const ExportProgress& progress, std::stop_token) {
            progress(0.4);
            // Until the caller has been told, however busy the machine.
            const auto until = std::chrono::steady_clock::now() + 30s;
            // Without this wait the pipeline could finish before the caller next looks at the
            // progress, and 0.4 might never be reported. The 30 s limit turns a lost report into a
            // failed check instead of a hang.
            while (!reported && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            return std::expected<void, RecordingError>();
        }),
        kQuick);
    EXPECT_EQ(reply.result, ExportResult::done) << reply.error;
    EXPECT_EQ(testing::read_file(to), "movie");
    ASSERT_FALSE(seen.empty());
    EXPECT_FLOAT_EQ(seen.back(), 0.4f);
    // Only the final name is left, so the temporary file was moved and not copied.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.mp4"});

    // This pipeline fails without writing anything, and its error text must reach the reply
    // unchanged, with no prefix.
    auto failing = runVideoExport(
        request(dir.path() / "other.mp4"), nullptr, 0, [](float) { return true; },
        [](auto&, auto&, auto&, auto&, auto) {
            return std::expected<void, RecordingError>(
                std::unexpected(RecordingError("The file has no video")));
        });
    EXPECT_EQ(failing.result, ExportResult::failed);
    EXPECT_EQ(failing.error, "The file has no video");
}

TEST(VideoExportBridgeTest, LeavesWhatIsAtTheDestinationUntouched) {
    TempDir dir;
    const fs::path file = dir.path() / "taken.mp4";
    testing::write_file(file, "mine");
    const fs::path link = dir.path() / "link.mp4";
    // A link to nowhere counts as absent for a check that follows links, yet the name is taken.
    // The export has to refuse it as it does an ordinary file.
    ASSERT_EQ(symlink("/nowhere/at/all", link.c_str()), 0);
    for (const fs::path& to : {file, link}) {
        auto reply = runVideoExport(
            request(to), nullptr, 0, [](float) { return true; },
            writing([](auto&, auto) { return std::expected<void, RecordingError>(); }));
        EXPECT_EQ(reply.result, ExportResult::failed);
        EXPECT_TRUE(reply.error.starts_with("Couldn't save the video: ")) << reply.error;
    }
    EXPECT_EQ(testing::read_file(file), "mine");
    EXPECT_TRUE(fs::is_symlink(link));
    // The pipeline did write its temporary file in both rounds, so this also shows that a refused
    // move cleans up after itself.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link.mp4", "taken.mp4"}));
}

TEST(VideoExportBridgeTest, CancelsAndGivesUpOnAPipelineThatIgnoresIt) {
    TempDir dir;
    const fs::path to = dir.path() / "out.mp4";
    // Counts progress calls: returning false cancels, and the callback must not be called again
    // after that.
    int calls = 0;
    // The pipeline stops when asked but ends with success: nothing stays.
    auto cancelled = runVideoExport(
        request(to), nullptr, 0,
        [&](float) {
            ++calls;
            return false;
        },
        writing([](const ExportProgress&, std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            return std::expected<void, RecordingError>();
        }),
        kQuick);
    EXPECT_EQ(cancelled.result, ExportResult::cancelled);
    EXPECT_EQ(calls, 1);
    // The pipeline reported success after the stop, but cancellation wins: its finished file is
    // discarded rather than moved to the destination.
    EXPECT_TRUE(entries(dir.path()).empty());

    // The pipeline ignores the stop: the call returns after the wait; the file goes when the
    // pipeline ends.
    std::binary_semaphore release{0};
    std::binary_semaphore ended{0};
    const auto started = std::chrono::steady_clock::now();
    auto abandoned = runVideoExport(
        request(to), nullptr, 0, [](float) { return false; },
        [&](const EditedVideoRequest&, const OverlayFrames&, const fs::path& temporary,
            const ExportProgress&, std::stop_token) {
            testing::write_file(temporary, "movie");
            // Blocks without looking at the stop token until the test releases it. The lambda
            // refers to locals of this test, so it must be let go before they are destroyed.
            release.acquire();
            return std::expected<void, RecordingError>();
        },
        kQuick);
    EXPECT_EQ(abandoned.result, ExportResult::cancelled);
    // The call can't return sooner than `abandonAfter`, because the pipeline never reacts to the
    // stop and that wait has to run out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kQuick.abandonAfter);
    // The one entry is the temporary file, still in use by the abandoned pipeline, so it can't be
    // removed yet.
    EXPECT_EQ(entries(dir.path()).size(), 1u);
    release.release();
    // Removal happens on the pipeline's thread some time after the release, so the test polls for
    // up to 200 * 10 ms, or 2 s.
    for (int i = 0; i < 200 && !entries(dir.path()).empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(entries(dir.path()).empty());
    (void)ended;
}

// Off the main thread, as the adapter calls them.
template <typename Body>
void onWorker(Body body) {
    // Joining at once keeps the locals that `body` captures by reference valid for as long as the
    // thread runs.
    std::thread(body).join();
}

TEST(VideoExportBridgeTest, CFunctionsWriteTheirTexts) {
    TempDir dir;
    // Starting values that no correct answer would produce, so a later check can tell whether the
    // function wrote to them.
    char error[64] = "untouched";
    std::uint32_t duration = 7;
    std::int64_t width = 8, height = 9;
    const fs::path missing = dir.path() / "missing.mp4";
    onWorker([&] {
        EXPECT_FALSE(
            vq_video_info(missing.c_str(), &duration, &width, &height, error, sizeof error));
    });
    EXPECT_NE(std::string(error), "untouched");
    // A failed query leaves the caller's duration as it was and reports only through the error
    // text.
    EXPECT_EQ(duration, 7u);

    const fs::path movie = dir.path() / "movie.mp4";
    testing::makeMovie(movie, 1, 320, 240);
    onWorker([&] {
        EXPECT_TRUE(vq_video_info(movie.c_str(), &duration, &width, &height, error, sizeof error));
    });
    // The duration is in milliseconds; the margin of 40 allows for container and frame rounding in
    // a movie of one second.
    EXPECT_NEAR(duration, 1000, 40);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    // Reset so that the text checked below can only come from the export call and not from the
    // failed query above.
    std::strcpy(error, "untouched");
    const std::string json = "{";
    // The lone brace fails at parsing, so the call returns before an export starts. The context
    // pointer may be null here because the callback ignores it.
    EXPECT_EQ(vq_video_export(
                  json.c_str(), nullptr, 0, [](void*, float) { return true; }, nullptr, error,
                  sizeof error),
              VQ_EXPORT_FAILED);
    EXPECT_TRUE(std::string(error).starts_with("Invalid export request: ")) << error;
}

}  // namespace
}  // namespace pimo_capture_native
