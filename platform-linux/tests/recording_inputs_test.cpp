// The recording setup's microphones, cameras and camera preview of LinuxPlatform against the fake
// native library.
#include <gtest/gtest.h>

#include <string>

#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/recording_inputs.hpp"
#include "platform-linux/tests/support/fake_native.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_platform_linux {
namespace {

using pimo_capture_core::Error;
using pimo_capture_core::recording::audio::MicrophonePermission;
using pimo_capture_core::recording::camera::CameraInput;
using pimo_capture_core::recording::camera::CameraPermission;

// Members are built before SetUp runs, so whatever building the platform may have recorded in the
// fake is wiped before the test body starts. The store is declared first and so outlives the
// platform's own handle on the documents.
class RecordingInputs : public ::testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    // This runs before the fixture's members are destroyed, so buffers must be freed by the calls
    // themselves and not by the platform's destructor. The live count survives a reset, so a
    // buffer leaked in one test also fails the tests that follow it.
    void TearDown() override { EXPECT_EQ(native().live_buffers, 0) << "every answer freed"; }
    static fake_native::State& native() { return fake_native::state(); }

    pimo_capture_project_storage::testing_support::TempDir store;
    std::shared_ptr<LinuxPlatform> platform = LinuxPlatform::with_documents(
        std::make_shared<pimo_capture_project_storage::DocumentStore>(store.path()));
};

TEST_F(RecordingInputs, CatalogsAreReadAfterTheirOperation) {
    // The replies stay set, and each native call makes a fresh buffer from the same text. That is
    // how the three audio calls and the two camera calls below can all read one catalog.
    native().audio_inputs_reply =
        R"({"permission":"granted","devices":[{"id":"desk","name":"Desk","isDefault":true}]})";
    native().camera_inputs_reply =
        R"({"permission":"denied","inputs":[{"id":"usb-front","name":"Front"}]})";
    auto audio = platform->recording_audio_inputs();
    ASSERT_TRUE(audio) << audio.error().display();
    EXPECT_EQ(audio->permission, MicrophonePermission::Granted);
    ASSERT_EQ(audio->devices.size(), 1U);
    EXPECT_TRUE(audio->devices[0].is_default);
    EXPECT_TRUE(platform->request_recording_microphone());
    EXPECT_TRUE(platform->open_microphone_settings());
    auto cameras = platform->request_recording_camera();
    ASSERT_TRUE(cameras) << cameras.error().display();
    EXPECT_EQ(cameras->permission, CameraPermission::Denied);
    EXPECT_EQ(cameras->inputs, (std::vector<CameraInput>{{"usb-front", "Front"}}));
    EXPECT_TRUE(platform->recording_camera_inputs());
    // The numbers follow the order of the calls above: read 0, request 1, settings 2 for audio.
    // The camera was requested before it was read, hence 1 and then 0.
    EXPECT_EQ(native().audio_input_operations, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(native().camera_input_operations, (std::vector<std::uint32_t>{1, 0}));
}

TEST_F(RecordingInputs, MissingOrUnreadableCatalogsFailWithTheirTexts) {
    struct Case {
        std::optional<std::string> reply;
        bool copyable;
        std::string audioText;
        std::string cameraText;
    };
    // In the first case the native call succeeds but hands over no buffer. In the second it hands
    // over two bytes that refuse to be copied, so the text "{}" never reaches the JSON reader.
    const Case cases[] = {
        {std::nullopt, true, "missing audio input metadata", "missing camera catalog"},
        {"{}", false, "invalid audio input metadata", "invalid camera catalog"},
    };
    for (const Case& c : cases) {
        native().audio_inputs_reply = c.reply;
        native().audio_inputs_buffer.copyable = c.copyable;
        native().camera_inputs_reply = c.reply;
        native().camera_inputs_buffer.copyable = c.copyable;
        EXPECT_EQ(platform->recording_audio_inputs().error(), Error::platform(c.audioText));
        // Opening the microphone settings reads the audio catalog as well, so it fails with the
        // same text as the plain read.
        EXPECT_EQ(platform->open_microphone_settings().error(), Error::platform(c.audioText));
        EXPECT_EQ(platform->recording_camera_inputs().error(), Error::platform(c.cameraText));
    }
    // Opening the camera settings reads no catalog: only the flag counts.
    native().camera_inputs_reply.reset();
    EXPECT_TRUE(platform->open_camera_settings());
    native().camera_inputs_ok = false;
    native().camera_inputs_error = "Could not open Camera settings";
    EXPECT_EQ(platform->open_camera_settings().error(),
              Error::platform("Could not open Camera settings"));
    // An unknown permission is the JSON reader's failure.
    native().camera_inputs_ok = true;
    // The last case of the loop left the buffer unreadable. Without this line the call would fail
    // with "invalid camera catalog" before the permission was read.
    native().camera_inputs_buffer.copyable = true;
    native().camera_inputs_reply = R"({"permission":"maybe","inputs":[]})";
    auto unknown = platform->recording_camera_inputs();
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().display().find("maybe"), std::string::npos)
        << unknown.error().display();
}

TEST_F(RecordingInputs, ThePreviewChecksTheIdentifierBeforeTheNativeCall) {
    EXPECT_TRUE(recording_camera::preview("usb-front"));
    EXPECT_TRUE(recording_camera::preview(std::nullopt));
    // No camera reaches the native side as an empty string. An empty identifier given explicitly
    // is refused below, so the two cannot be confused.
    EXPECT_EQ(native().camera_previews, (std::vector<std::string>{"usb-front", ""}));
    // The explicit length 3 keeps the zero byte inside the third string; built from the bare
    // literal it would end after "a" and be a valid identifier.
    for (const std::string& bad : {std::string(), std::string(1025, 'c'), std::string("a\0b", 3)})
        EXPECT_EQ(recording_camera::preview(bad).error(),
                  Error::invalid_request("invalid camera identifier"))
            << bad.size();
    // 1024 bytes is the longest identifier accepted, one less than the refused 1025.
    EXPECT_TRUE(recording_camera::preview(std::string(1024, 'c')));
    // Two previews from the start and this one make three, which shows that the refused
    // identifiers never reached the native call.
    EXPECT_EQ(native().camera_previews.size(), 3U);
    native().camera_preview_error = "Camera preview timed out";
    EXPECT_EQ(recording_camera::preview("usb-front").error(),
              Error::platform("Camera preview timed out"));
}

}  // namespace
}  // namespace pimo_capture_platform_linux
