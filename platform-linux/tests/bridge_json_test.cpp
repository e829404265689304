/*
 * Pins the JSON that crosses the bridge in both directions. Small builders make sample values; the
 * tests write them and compare the exact text, read texts back and compare the values, and send
 * broken replies through `failure` to compare the start of the error. The last test goes one step
 * further out and runs whole replies, held in the fake native side's buffers, through
 * `read_reply`. Key order and error wording are part of what is compared, so a change to either
 * shows up here.
 */
#include "platform-linux/src/bridge_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux::bridge_json {
namespace {

using pimo_capture_core::Error;
using testing::HasSubstr;
using testing::StartsWith;
using MaybeInfo = pimo_capture_core::Result<std::optional<RecordingLayerInfo>>;

// Spotlight, keyboard and camera are left at their defaults, which the first expected text below
// shows as false, false and null.
RecordingLayers layers_without_camera() {
    RecordingLayers layers;
    layers.cursor = true;
    layers.cursor_size = 100;
    layers.clicks = true;
    layers.keyboard_corner = LayerCorner::BottomLeft;
    layers.keyboard_size = 100;
    return layers;
}

// Leaves `mirror` at its default of false and the optional fields unset, so tests can add them one
// at a time.
CameraLayer plain_camera() {
    CameraLayer camera;
    camera.visible = true;
    camera.corner = LayerCorner::BottomRight;
    camera.size = 22;
    camera.shape = CameraShape::Rounded;
    return camera;
}

// The text of a read failure, or "" when the read succeeded.
template <typename T>
std::string failure(std::string_view text) {
    // The namespace is needed: the new variable is already in scope in its own initializer, so a
    // bare `read` would mean the variable and not the function.
    auto read = bridge_json::read<T>(text);
    if (read)
        return "";
    // The kind is checked here for every failing read, so the cases need to compare only the text.
    EXPECT_EQ(read.error().kind(), Error::Kind::Platform);
    return read.error().text();
}

// The texts are compared whole, so the order of the keys counts as well as their values.
TEST(BridgeJson, WritesTheExamplesByteForByte) {
    EXPECT_EQ(write(layers_without_camera()),
              R"({"camera":null,"cursor":true,"cursorSize":100,"clicks":true,"spotlight":false,)"
              R"("keyboard":false,"keyboardCorner":"bottomLeft","keyboardSize":100})");

    // The camera's unset fields leave no key at all, unlike the unset camera of the layers above,
    // which is written as null.
    auto camera = plain_camera();
    EXPECT_EQ(
        write(camera),
        R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded","mirror":false})");
    // The outer braces are the list, the inner ones a single span. While the list is empty its key
    // is left out; with one span, 1000 to 2500, it follows `mirror`.
    camera.hidden = {{1000, 2500}};
    EXPECT_EQ(write(camera),
              R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded",)"
              R"("mirror":false,"hidden":[{"startMs":1000,"endMs":2500}]})");

    // The microphone is one of several alternatives, written as an object whose `kind` names the
    // one held; the device alternative adds its id.
    EXPECT_EQ(write(RecordingAudioOptions{SystemAudio::Stereo, MicrophoneDefault{}}),
              R"({"systemAudio":"stereo","microphone":{"kind":"default"}})");
    EXPECT_EQ(write(RecordingAudioOptions{SystemAudio::Off, MicrophoneOff{}}),
              R"({"systemAudio":"off","microphone":{"kind":"off"}})");
    // Only the quotation mark, the reverse solidus and control characters are escaped.
    EXPECT_EQ(write(RecordingAudioOptions{SystemAudio::Mono,
                                          MicrophoneDevice{"mic \"2\"\x01/\x7F\xC3\xA9\\"}}),
              "{\"systemAudio\":\"mono\",\"microphone\":{\"kind\":\"device\","
              "\"id\":\"mic \\\"2\\\"\\u0001/\x7F\xC3\xA9\\\\\"}}");

    // The two absent profile fields are written as null, so here the keys stay.
    StoredAccount account{"r-1", {"u1", "a@b.c", std::nullopt, std::nullopt}};
    EXPECT_EQ(write(account), R"({"refreshToken":"r-1","profile":{"id":"u1","email":"a@b.c",)"
                              R"("name":null,"avatarUrl":null}})");
}

TEST(BridgeJson, OptionalFieldsReadAsNoneWhetherMissingOrNull) {
    auto camera = plain_camera();
    // The first text lacks the optional keys, the second has them as null or an empty list and
    // puts them first; both must give the same camera.
    for (std::string_view text :
         {R"({"visible":true,"corner":"bottomRight","size":22,"shape":"rounded","mirror":false})",
          R"({"position":null,"aspect":null,"roundness":null,"framing":null,"hidden":[],)"
          R"("visible":true,"corner":"bottomRight","size":22,"shape":"rounded","mirror":false})"}) {
        auto read = bridge_json::read<CameraLayer>(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, camera);
        // Written back without the keys it had none for.
        EXPECT_EQ(write(*read), write(camera));
    }

    camera.position = CameraPosition{500, 9000};
    camera.aspect = CameraAspect::Wide;
    // Zero is a set value here and must come back as zero, not as absent.
    camera.roundness = 0;
    camera.framing = CameraFraming{150, 10, 20};
    camera.hidden = {{0, 10}, {20, 30}};
    // The write is dereferenced, so it has to succeed before the round trip can be compared.
    EXPECT_EQ(bridge_json::read<CameraLayer>(*write(camera)), camera);

    auto layers = layers_without_camera();
    EXPECT_EQ(bridge_json::read<RecordingLayers>(*write(layers)), layers);
    // Here the `camera` key is missing, while the round trip above read it as null; the result is
    // the same.
    EXPECT_EQ(bridge_json::read<RecordingLayers>(
                  R"({"cursor":true,"cursorSize":100,"clicks":true,"spotlight":false,)"
                  R"("keyboard":false,"keyboardCorner":"bottomLeft","keyboardSize":100})"),
              layers);

    // The profile's keys come in another order than they are written in, and the two optional ones
    // are missing.
    EXPECT_EQ(bridge_json::read<StoredAccount>(
                  R"({"refreshToken":"r-1","profile":{"email":"a@b.c","id":"u1"}})"),
              (StoredAccount{"r-1", {"u1", "a@b.c", std::nullopt, std::nullopt}}));
}

TEST(BridgeJson, LayerInformationReadsNullDefaultsAndCameraSize) {
    // Taken from the writer, so the nested object in the texts below is one the reader is known to
    // take.
    const std::string defaults = *write(layers_without_camera());
    // A null reply is a success that holds nothing, not an error; the space and line break around
    // it are skipped.
    EXPECT_EQ(bridge_json::read<std::optional<RecordingLayerInfo>>(" null\n"),
              MaybeInfo(std::nullopt));

    // The empty braces are the warnings, the last value the camera's source size.
    RecordingLayerInfo expected{layers_without_camera(), true, {}, std::nullopt};
    // The size is missing, then null among white space and ahead of the other keys, then null at
    // the end. The warnings are missing in all three and read as an empty list.
    for (const std::string& text : {
             R"({"defaults":)" + defaults + R"(,"keyboardCaptured":true})",
             R"({"cameraSourceSize": )"
             "\n\t null ,"
             R"("defaults":)" +
                 defaults + R"(,"keyboardCaptured":true})",
             R"({"defaults":)" + defaults + R"(,"keyboardCaptured":true,"cameraSourceSize":null})",
         }) {
        EXPECT_EQ(bridge_json::read<std::optional<RecordingLayerInfo>>(text), MaybeInfo(expected))
            << text;
    }

    // The same value with both optional parts filled, from a text that puts them before the
    // required ones.
    expected.warnings = {"The microphone stopped."};
    expected.camera_source_size = CameraSourceSize{1280, 720};
    EXPECT_EQ(bridge_json::read<RecordingLayerInfo>(
                  R"({"warnings":["The microphone stopped."],"cameraSourceSize":{"width":1280,)"
                  R"("height":720},"defaults":)" +
                  defaults + R"(,"keyboardCaptured":true})"),
              expected);
}

TEST(BridgeJson, RefusesMalformedReplies) {
    const std::string defaults = *write(layers_without_camera());
    // Stops after a comma, without `cursorSize` and the closing brace, so that each case can add
    // its own ending. The endings with a bad camera still lack `cursorSize`: the wrong type has to
    // be reported where it is met, before the missing field.
    const std::string layers_head =
        R"({"cursor":true,"clicks":true,"spotlight":false,"keyboard":false,)"
        R"("keyboardCorner":"bottomLeft","keyboardSize":100,)";
    struct Case {
        const char* name;
        // A pointer to one instance of `failure`, so that a single table can hold cases for
        // different reply types.
        std::string (*read)(std::string_view);
        std::string text;
        std::string starts_with;
    };
    // Neighbouring cases differ in small ways that must keep separate texts. "nu" ends too early,
    // while "nil" has a wrong letter. 70000 and -1 are integers, so their value is refused, but
    // 1.5 is refused for its type. The repeated key is `cursor`, which the shared head already
    // holds.
    const Case cases[] = {
        {"empty object", failure<std::optional<RecordingLayerInfo>>, "{}",
         "missing field `defaults`"},
        {"empty reply", failure<std::optional<RecordingLayerInfo>>, "",
         "EOF while parsing a value"},
        {"cut null", failure<std::optional<RecordingLayerInfo>>, "nu", "EOF while parsing a value"},
        {"not null", failure<std::optional<RecordingLayerInfo>>, "nil", "expected ident"},
        {"null warnings", failure<RecordingLayerInfo>,
         R"({"defaults":)" + defaults + R"(,"keyboardCaptured":true,"warnings":null})",
         "invalid type: null"},
        {"position nul", failure<CameraLayer>,
         R"({"visible":true,"corner":"topLeft","size":22,"shape":"circle","mirror":false,)"
         R"("position":nul})",
         "expected ident"},
        {"framing as text", failure<CameraLayer>,
         R"({"visible":true,"corner":"topLeft","size":22,"shape":"circle","mirror":false,)"
         R"("framing":"centre"})",
         "invalid type: string \"centre\", expected struct CameraFraming"},
        {"camera as number", failure<RecordingLayers>, layers_head + R"("camera":5})",
         "invalid type: integer `5`, expected struct CameraLayer"},
        {"camera as boolean", failure<RecordingLayers>, layers_head + R"("camera":true})",
         "invalid type: boolean `true`, expected struct CameraLayer"},
        {"camera as text", failure<RecordingLayers>, layers_head + R"("camera":"on"})",
         "invalid type: string \"on\", expected struct CameraLayer"},
        {"cursor size out of range", failure<RecordingLayers>,
         layers_head + R"("cursorSize":70000})", "invalid value: integer `70000`"},
        {"cursor size with a fraction", failure<RecordingLayers>,
         layers_head + R"("cursorSize":1.5})", "invalid type: floating point `1.5`"},
        {"negative cursor size", failure<RecordingLayers>, layers_head + R"("cursorSize":-1})",
         "invalid value: integer `-1`"},
        {"repeated key", failure<RecordingLayers>,
         layers_head + R"("cursorSize":100,"cursor":true})", "duplicate field `cursor`"},
        {"trailing text", failure<RecordingLayers>, layers_head + R"("cursorSize":100} x)",
         "trailing characters"},
        {"unknown corner", failure<RecordingLayers>,
         R"({"cursor":true,"cursorSize":100,"clicks":true,"spotlight":false,"keyboard":false,)"
         R"("keyboardCorner":"middle","keyboardSize":100})",
         "unknown variant `middle`, expected one of `topLeft`, `topRight`, `bottomLeft`, "
         "`bottomRight`"},
        {"no unsupported microphone", failure<RecordingAudioInputs>,
         R"({"permission":"unsupported","devices":[]})", "unknown variant `unsupported`"},
    };
    for (const auto& c : cases) {
        std::string text = c.read(c.text);
        // Only the start is compared, because the texts go on with a position and, in some cases,
        // with more words before it.
        EXPECT_THAT(text, StartsWith(c.starts_with)) << c.name;
        // Every failure must also say where in the text it happened.
        EXPECT_THAT(text, HasSubstr(" at line ")) << c.name;
    }
}

TEST(BridgeJson, SkipsUnknownKeysAndSurroundingSpace) {
    auto layers = layers_without_camera();
    // `future` is unknown and holds nested lists and objects, which must be skipped as a whole.
    // `Cursor` differs from `cursor` in case, so it too is unknown: it neither counts as a repeat
    // nor fails for being a number.
    auto read = bridge_json::read<RecordingLayers>(
        "\r\n {\"future\":[{\"a\":[1,{\"b\":null}]},{}],\"cursor\":true,\"cursorSize\":100,"
        "\"clicks\":true,\"spotlight\":false,\"keyboard\":false,\"keyboardCorner\":\"bottomLeft\","
        "\"keyboardSize\":100,\"Cursor\":7}\n");
    EXPECT_EQ(read, layers);

    // The camera permission knows `unsupported`; the same word is refused for the microphone in
    // the malformed replies above.
    EXPECT_EQ(
        bridge_json::read<CameraInputs>(
            R"({"permission":"unsupported","inputs":[{"id":"v4l:/dev/video0","name":"Cam"}]})"),
        (CameraInputs{CameraPermission::Unsupported, {{"v4l:/dev/video0", "Cam"}}}));
    // In the raw string the escape reaches the reader as six characters, and the reader turns it
    // into the two UTF-8 bytes C3 A9.
    EXPECT_EQ(
        bridge_json::read<RecordingAudioInputs>(
            R"({"devices":[{"id":"alsa.1","name":"Mic \u00e9","isDefault":true}],)"
            R"("permission":"granted"})"),
        (RecordingAudioInputs{MicrophonePermission::Granted, {{"alsa.1", "Mic \xC3\xA9", true}}}));
}

TEST(BridgeJson, ReplyFailuresBecomeTheCallsTexts) {
    // Starts the count of live buffers from zero for the check at the end.
    fake_native::reset();
    // `ok` is the native call's own answer, `reply` the text it left behind, if any, and
    // `copyable` whether the fake lets that text be copied out.
    struct Case {
        const char* name;
        bool ok;
        std::optional<std::string> reply;
        bool copyable;
        std::string text;
    };
    // The order follows the steps of a reply: the call fails, leaves no buffer, leaves one that
    // cannot be copied, or leaves one that cannot be read. The last text is 24 characters long,
    // and its closing brace, at column 24, is where the missing field becomes certain.
    const Case cases[] = {
        {"native failure", false, std::nullopt, true, "Microphone permission request timed out"},
        {"no buffer", true, std::nullopt, true, "missing audio input metadata"},
        {"copy refused", true, "{}", false, "invalid audio input metadata"},
        {"unreadable", true, R"({"permission":"granted"})", true,
         "missing field `devices` at line 1 column 24"},
    };
    for (const auto& c : cases) {
        ffi::ReplyBuffer reply;
        ffi::ErrorBuffer error;
        // Filled in every case, though the expected texts show that it counts only when the call
        // itself failed.
        std::strcpy(error.data(), "Microphone permission request timed out");
        // Without a reply the slot stays empty, which is how success without a buffer is made.
        if (c.reply)
            *reply.slot() =
                fake_native::make_buffer(*c.reply, {.copyable = c.copyable, .reported_length = {}});
        auto read = read_reply<RecordingAudioInputs>(
            c.ok, reply, error, "missing audio input metadata", "invalid audio input metadata");
        EXPECT_EQ(read, std::unexpected(Error::platform(c.text))) << c.name;
    }
    // The buffers' owners end with each pass of the loop, so even the refused and unreadable
    // replies must have been freed by now.
    EXPECT_EQ(fake_native::state().live_buffers, 0);
}

}  // namespace
}  // namespace pimo_capture_platform_linux::bridge_json
