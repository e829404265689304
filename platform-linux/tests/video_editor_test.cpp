// LinuxPlatform as the video editor port, against the fake native library: the request JSON, the
// facts of a video, a project's layers and the export's progress, cancellation and failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/src/video_edit.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/video_editor.hpp"
#include "platform-linux/tests/support/fake_native.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_platform_linux {
namespace {

using pimo_capture_core::Error;
using pimo_capture_project_storage::testing_support::TempDir;
namespace core_edit = pimo_capture_core::video_edit;

// The fake's state is shared by the whole process, so each test starts by resetting it and ends by
// checking that no buffer handed out by the fake is still alive.
class VideoEditor : public ::testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    void TearDown() override { EXPECT_EQ(native().live_buffers, 0) << "every answer freed"; }
    static fake_native::State& native() { return fake_native::state(); }

    // An export that keeps 1000 ms and 500 ms of a 4000 ms video, with one overlay of 2 × 1
    // pixels. Its eight bytes are 2 * 1 pixels at four bytes each; value() relies on that length
    // being accepted.
    static core_edit::VideoExportJob job() {
        core_edit::VideoExportJob job;
        job.source = "/videos/Clip.mp4";
        job.destination = "/videos/Clip edited.mp4";
        job.video = {4000, 1920, 1080};
        job.plan.segments = {{0, 1000}, {2000, 2500}};
        core_edit::plan::ExportOverlay overlay{
            pimo_capture_core::image::RgbaImage::create(2, 1, std::vector<std::uint8_t>(8, 7))
                .value(),
            3,
            4,
            {{0, 500}}};
        job.plan.overlays.push_back(std::move(overlay));
        job.settings = {core_edit::plan::VideoExportQuality::Compact, false};
        return job;
    }

    TempDir store;
    // Initialised from `store`, so it must stay declared after it; in that order the folder also
    // outlives the platform.
    std::shared_ptr<LinuxPlatform> platform = LinuxPlatform::with_documents(
        std::make_shared<pimo_capture_project_storage::DocumentStore>(store.path()));
};

TEST_F(VideoEditor, WritesTheRequestInTheNativeReadersOrder) {
    // Compared as text, so the order of the keys counts as well as their values. The source is the
    // path passed as second argument, not the job's own, and without layers the key is still
    // written, as null.
    EXPECT_EQ(video_edit::export_request(job(), "/media/Clip.mp4").value(),
              R"({"source":"/media/Clip.mp4","destination":"/videos/Clip edited.mp4",)"
              R"("videoHeight":1080,"segments":[{"startMs":0,"endMs":1000},)"
              R"({"startMs":2000,"endMs":2500}],"overlays":[{"x":3,"y":4,"width":2,"height":1,)"
              R"("ranges":[{"startMs":0,"endMs":500}]}],)"
              R"("settings":{"quality":"compact","includeAudio":false},"layers":null})");
    // The byte 0xff cannot occur in valid UTF-8, so the request is refused with an error instead
    // of being written.
    auto invalid = video_edit::export_request(job(), std::string("/media/\xff.mp4"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), Error::invalid_request("path contains invalid UTF-8 characters"));
}

TEST_F(VideoEditor, ReadsAVideosFactsAndAProjectsLayers) {
    native().video_duration_ms = 1500;
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold. The width is expected to come
    // out as 0 while duration and height are kept.
    native().video_width = 4294967296;
    native().video_height = 1080;
    EXPECT_EQ(platform->video_info("/videos/Clip.mp4").value(),
              (core_edit::VideoInfo{1500, 0, 1080}));
    EXPECT_EQ(native().video_info_paths.back(), "/videos/Clip.mp4");
    native().video_info_error = "The file has no video";
    EXPECT_EQ(platform->video_info("/videos/Clip.mp4").error(),
              Error::platform("The file has no video"));

    // Three outcomes are kept apart: no reply from the native side is an error, the reply "null"
    // is a valid answer meaning no layers, and "{}" is refused because it is an object without the
    // expected contents.
    EXPECT_EQ(platform->recording_layers("/videos/Take/manifest.json").error(),
              Error::platform("missing recording layer metadata"));
    native().project_layers_reply = "null";
    EXPECT_EQ(platform->recording_layers("/videos/Take/manifest.json").value(), std::nullopt);
    native().project_layers_reply = "{}";
    EXPECT_FALSE(platform->recording_layers("/videos/Take/manifest.json"));
}

TEST_F(VideoEditor, ExportsWithProgressAndReportsCancellationAsSuch) {
    native().export_fractions = {0.25f, 0.5f};
    std::vector<float> seen;
    // Qualified because the local variable hides the fixture's function of the same name.
    auto job = VideoEditor::job();
    ASSERT_TRUE(platform->export_video(job, [&](float f) {
        seen.push_back(f);
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<float>{0.25f, 0.5f}));
    ASSERT_EQ(native().exports.back().pixels.size(), 1u);
    // Compares addresses, not contents: the native side gets the overlay's own pixel buffer rather
    // than a copy, so the job has to stay alive during the export.
    EXPECT_EQ(native().exports.back().pixels[0], job.plan.overlays[0].image.pixels().data());

    EXPECT_EQ(platform->export_video(job, [](float) { return false; }).error(), Error::cancelled());
    // Two fractions are still set, yet only one answer is recorded: the first false ends the
    // export.
    EXPECT_EQ(native().exports.back().answers, std::vector<bool>{false});
    // A callback that throws is answered false by the guard: the export is cancelled.
    EXPECT_EQ(platform->export_video(job, [](float) -> bool { throw std::runtime_error("broke"); })
                  .error(),
              Error::cancelled());

    // With no progress to report and a callback that would agree anyway, the failure can come only
    // from the code, and its text must reach the caller unchanged.
    native().export_fractions.clear();
    native().export_code = VQ_EXPORT_FAILED;
    native().export_error = "Couldn't save the video: File exists";
    EXPECT_EQ(platform->export_video(job, [](float) { return true; }).error(),
              Error::platform("Couldn't save the video: File exists"));
}

}  // namespace
}  // namespace pimo_capture_platform_linux
