// The project layer information through the bridge: its reply and failure rules, the camera size
// of a quarter-turned camera movie, and a reply the core's record reads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/src/json.hpp"
#include "core/src/video_edit/layers.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/recording/RecordingLayerInfo.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;

// Calls the bridge's project layers function on small projects written to a temporary folder and
// checks its three results together: the success flag, the JSON reply and the error text. A test
// changes a manifest, saves it through the fixture and hands the path to the helper, which makes
// the call on its own thread and gathers the results in one record. A path that is no project
// succeeds with the text null, while a project that can't be read fails with a message. The camera
// case also parses the reply with the core's reader, so both sides must agree on the form.
struct Answer {
    bool ok = false;
    bool hasReply = false;
    std::string reply;
    std::vector<char> error;
};

// Calls the bridge off the main thread, as the core does.
Answer askLayers(const fs::path& manifest, std::size_t capacity = 1024) {
    Answer answer;
    // Filled with a letter, so a terminator found later must have been written by the call.
    answer.error.assign(capacity, 'x');
    // The lambda writes to the local answer by reference, so the thread must be joined before the
    // return.
    std::thread([&] {
        vq_buffer* reply = reinterpret_cast<vq_buffer*>(&answer);  // must be cleared
        answer.ok = vq_recording_project_layers(manifest.c_str(), &reply, answer.error.data(),
                                                static_cast<intptr_t>(capacity));
        if (reply != nullptr) {
            answer.hasReply = true;
            answer.reply = std::string(vq_buffer::from(reply).bytes());
            // The text was copied out first, since the caller owns the buffer and its bytes end
            // here.
            vq_buffer_free(reply);
        }
    }).join();
    return answer;
}

// Stops at the buffer's end, so a message without a terminator can't be read past it.
std::string errorText(const Answer& answer) {
    return std::string(answer.error.data(), strnlen(answer.error.data(), answer.error.size()));
}

class RecordingLayerInfoTest : public ::testing::Test {
  protected:
    // Makes the folders of the first segment only; a test that needs a second one creates it
    // itself.
    fs::path savedProject(const RecordingProjectManifest& manifest) {
        EXPECT_TRUE(RecordingProjectLayout::prepareSegment(0, root_));
        EXPECT_TRUE(manifest.save(root_));
        return root_ / "manifest.json";
    }

    // Must stay above the next field, whose initialiser already uses it.
    testing::TempDir place_;
    fs::path root_ = place_.path() / "Take.movo";
};

TEST_F(RecordingLayerInfoTest, AnswersNullForAPathThatIsNoProject) {
    // None of the three files exists. The last differs from a real manifest path only in its
    // capital letter.
    for (const fs::path& path :
         {place_.path() / "movie.mp4", place_.path() / "manifest.json", root_ / "Manifest.json"}) {
        const Answer answer = askLayers(path);
        EXPECT_TRUE(answer.ok) << path;
        EXPECT_EQ(answer.reply, "null") << path;
    }
}

TEST_F(RecordingLayerInfoTest, AnswersTheStoredLayersWithoutACamera) {
    RecordingProjectManifest manifest = testing::validManifest();
    manifest.keyboardCaptured = true;
    // Never opened: the default layers have no camera layer.
    manifest.segments[0].camera = "sources/0001/none.mp4";
    const Answer plain = askLayers(savedProject(manifest));
    ASSERT_TRUE(plain.ok) << errorText(plain);
    // The whole text is compared, so the sorted order of the keys counts, as does the absence of
    // any camera key.
    EXPECT_EQ(plain.reply,
              R"({"defaults":{"clicks":true,"cursor":true,"cursorSize":100,"keyboard":false,)"
              R"("keyboardCorner":"bottomLeft","keyboardSize":100,"spotlight":false},)"
              R"("keyboardCaptured":true,"warnings":[]})");

    manifest.warnings = {"Saved to a/b"};
    const Answer escaped = askLayers(savedProject(manifest));
    EXPECT_NE(escaped.reply.find(R"("warnings":["Saved to a\/b"])"), std::string::npos)
        << escaped.reply;
}

TEST_F(RecordingLayerInfoTest, MeasuresTheFirstCameraMovieAsShown) {
    testing::makeMovie(place_.path() / "plain.mp4", 0.1, 1920, 1080);
    fs::create_directories(root_ / "sources/0002");
    testing::copyWithRotation(place_.path() / "plain.mp4", root_ / "sources/0002/camera.mp4", 90);
    RecordingProjectManifest manifest = testing::validManifest();
    // Without a camera layer in the defaults the movie would not be opened, as the test above
    // relies on.
    manifest.defaults.camera.emplace();
    manifest.segments.push_back(manifest.segments[0]);
    // The index counts from zero and the folders from one, so index 1 stands for sources/0002.
    manifest.segments[1].camera = RecordingProjectLayout::camera(1);

    const Answer answer = askLayers(savedProject(manifest));
    ASSERT_TRUE(answer.ok) << errorText(answer);
    // Stored as 1920 × 1080, but the quarter turn swaps the sides.
    EXPECT_NE(answer.reply.find(R"("cameraSourceSize":{"height":1920,"width":1080})"),
              std::string::npos)
        << answer.reply;
    // The core reads the reply into its own record.
    namespace layers = pimo_capture_core::video_edit::layers;
    auto read = pimo_capture_core::json::read<layers::RecordingLayerInfo>(answer.reply);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->camera_source_size, (layers::CameraSourceSize{1080, 1920}));
    ASSERT_TRUE(read->defaults.camera);
    EXPECT_EQ(read->defaults.camera->size, 22);

    // A camera movie that lies outside the package fails the call.
    manifest.segments[1].camera = "../plain.mp4";
    // The movie does exist at that place, so it is the path that is refused and not a missing
    // file.
    const Answer outside = askLayers(savedProject(manifest));
    EXPECT_FALSE(outside.ok);
    EXPECT_EQ(errorText(outside), "Invalid recording asset path");
}

TEST_F(RecordingLayerInfoTest, FailuresLeaveTheMessageCutToTheBuffer) {
    RecordingProjectManifest manifest = testing::validManifest();
    manifest.version = 2;
    const fs::path path = savedProject(manifest);
    const Answer full = askLayers(path);
    EXPECT_FALSE(full.ok);
    EXPECT_FALSE(full.hasReply);
    EXPECT_EQ(errorText(full), "Unsupported or incomplete recording project");

    // One byte leaves room for the terminator alone.
    const Answer tiny = askLayers(path, 1);
    EXPECT_FALSE(tiny.ok);
    EXPECT_EQ(tiny.error, std::vector<char>{'\0'});

    // A missing manifest's message names its path, here longer than the buffer.
    fs::path deep = place_.path();
    // Five names of 250 characters exceed the 1024 bytes together, while each stays below the
    // usual limit of 255 for one name.
    for (int i = 0; i < 5; ++i)
        deep /= std::string(250, 'd');
    const fs::path missing = deep / "Gone.movo/manifest.json";
    const Answer cut = askLayers(missing);
    EXPECT_FALSE(cut.ok);
    // The last byte is kept for the terminator, which leaves 1023 for the message.
    EXPECT_EQ(cut.error[1023], '\0');
    EXPECT_EQ(std::string(cut.error.data(), 1023), missing.string().substr(0, 1023));
}

}  // namespace
}  // namespace pimo_capture_native
