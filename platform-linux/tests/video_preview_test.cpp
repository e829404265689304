// The adapter's video preview calls against the fake native library: the timeline request's JSON,
// the errors that stop a request before the native side, and what transport, layers, frame and
// close pass on.
#include <gtest/gtest.h>

#include <string>

#include "core/src/json.hpp"
#include "platform-linux/src/video_preview.hpp"
#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux {
namespace {

using pimo_capture_core::Error;

// The fake's records are shared by the whole process and are reset before each test, so the call
// lists compared below hold only that test's calls.
class VideoPreview : public ::testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    static fake_native::State& native() { return fake_native::state(); }
};

TEST_F(VideoPreview, TimelineWritesSourceSegmentsAndLayersInOrder) {
    video_preview::RecordingLayers layers;
    layers.cursor = true;
    layers.cursor_size = 100;
    layers.keyboard_size = 100;
    // Written by the same JSON writer the adapter's result is compared with, so the test pins
    // where the layers stand in the request, not their own format.
    const std::string layersJson = *pimo_capture_core::json::write(layers);

    ASSERT_TRUE(video_preview::timeline(7, 3, "/media/a \"b\".mp4", {{1000, 3000}, {5000, 6000}},
                                        std::nullopt));
    // The quotes in the path have to arrive escaped, and absent layers are written as null rather
    // than left out.
    EXPECT_EQ(native().video_preview_timeline_request,
              R"({"source":"/media/a \"b\".mp4","segments":[{"startMs":1000,"endMs":3000},)"
              R"({"startMs":5000,"endMs":6000}],"layers":null})");
    ASSERT_TRUE(video_preview::timeline(7, 4, "/p/manifest.json", {}, layers));
    // No segments give an empty list, and the layers go in as a JSON object, not as a quoted
    // string.
    EXPECT_EQ(native().video_preview_timeline_request,
              R"({"source":"/p/manifest.json","segments":[],"layers":)" + layersJson + "}");
    EXPECT_EQ(native().video_preview_calls,
              (std::vector<std::string>{"timeline 7 3", "timeline 7 4"}));
}

TEST_F(VideoPreview, TimelineFailures) {
    // Refused before the native side is asked.
    EXPECT_EQ(video_preview::timeline(1, 1, std::string("/m/\xff.mp4"), {}, std::nullopt),
              std::unexpected(Error::invalid_request("path contains invalid UTF-8 characters")));
    // The explicit length of 10 keeps the text beyond the NUL; without it the string would end
    // after "/m/a" and pass as a valid path.
    EXPECT_EQ(video_preview::timeline(1, 1, std::string("/m/a\0b.mp4", 10), {}, std::nullopt),
              std::unexpected(Error::invalid_request("path contains NUL")));
    EXPECT_TRUE(native().video_preview_calls.empty());

    // The native side's text, empty or not.
    native().video_preview_timeline_ok = false;
    // The empty text matters: a failure without a message must still come back as an error, not as
    // success.
    for (const std::string text : {"Preparing video preview timed out", ""}) {
        native().video_preview_timeline_error = text;
        EXPECT_EQ(video_preview::timeline(1, 2, "/m/a.mp4", {{0, 10}}, std::nullopt),
                  std::unexpected(Error::platform(text)));
    }
}

TEST_F(VideoPreview, TransportLayersFrameAndClosePassThrough) {
    video_preview::transport(7, 9, true, std::nullopt);
    // In the recorded call the fourth number tells whether a seek was given. Without one the line
    // ends in "0 0 0"; with a seek to 1500 it ends in "1 1500 0", so a seek to 0 stays distinct
    // from none.
    video_preview::transport(7, 10, false, video_preview::VideoPreviewSeek{1500.0, 0.0});
    video_preview::RecordingLayers layers;
    ASSERT_TRUE(video_preview::layers(7, 11, layers));
    // The fraction in 10.5 must survive the call. The fake records the flag ahead of the
    // rectangle, although it is passed last.
    video_preview::frame(nullptr, 7, {10.5, 20, 640, 360}, true);
    video_preview::close();
    EXPECT_EQ(native().video_preview_calls,
              (std::vector<std::string>{"transport 7 9 1 0 0 0", "transport 7 10 0 1 1500 0",
                                        "layers 7 11 " + *pimo_capture_core::json::write(layers),
                                        "frame 7 1 10.5 20 640 360", "close"}));
}

}  // namespace
}  // namespace pimo_capture_platform_linux
