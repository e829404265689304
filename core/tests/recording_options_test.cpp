// Recording options, audio and camera choices: their checks, the lenient reading of stored
// options, and the JSON forms of the option, device and login-item records.
#include <gtest/gtest.h>

#include <string>

#include "core/src/json.hpp"
#include "core/src/ports/direct.hpp"
#include "core/src/recording/audio.hpp"
#include "core/src/recording/camera.hpp"
#include "core/src/recording/options.hpp"

namespace pimo_capture_core::recording {
namespace {

using audio::AudioInput;
using audio::Microphone;
using audio::MicrophonePermission;
using audio::RecordingAudioInputs;
using audio::RecordingAudioOptions;
using audio::SystemAudio;
using camera::validate_camera;
using options::Keystrokes;
using options::RecordingOptions;
using options::RecordingQuality;

// The checks below compare refusal texts in full, so a change of wording in the recording code has
// to be repeated here.
const std::string kInvalidDevice = "invalid microphone device id";
const std::string kAllowMicrophone = "Allow microphone access before recording";
const std::string kDisconnected = "Selected microphone is disconnected. Choose another input";

// The text of an `Error::InvalidRequest`, or "" for success.
std::string refusal(const Result<void>& result) {
    if (result)
        return "";
    // EXPECT and not ASSERT, because gtest allows ASSERT only in functions that return nothing. An
    // error of another kind is reported here, and its text still goes back to the caller's
    // comparison.
    EXPECT_EQ(result.error().kind(), Error::Kind::InvalidRequest);
    return result.error().text();
}

// The check is membership, not a range: 1 and 4 lie between choices and are refused, 11 is just
// past the largest choice, and 4294967295 is the largest value the field can hold.
TEST(RecordingOptionsChecks, CountdownIsOneOfTheChoices) {
    for (std::uint32_t seconds : {0u, 3u, 5u, 10u})
        EXPECT_EQ(refusal(RecordingOptions{.countdown_seconds = seconds}.validate_countdown()), "");
    for (std::uint32_t seconds : {1u, 4u, 11u, 4294967295u})
        EXPECT_EQ(refusal(RecordingOptions{.countdown_seconds = seconds}.validate_countdown()),
                  "unsupported countdown")
            << seconds;
}

// Microphone and camera ids keep the same rules but have their own refusal texts, so each case
// runs through both checks.
TEST(RecordingOptionsChecks, DeviceIdentifiersAreOneTo1024BytesWithoutZeroBytes) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Ids with a zero byte are built with an explicit length of 4. From the literal alone,
    // std::string would stop at the zero: "\0mic" would become the empty string and be refused for
    // the wrong reason. The last case shows that spaces at the ends and capitals are accepted.
    const Case cases[] = {
        {std::string(1024, 'x'), true},
        {std::string(1023, 'x') + "é", false},  // 1025 bytes, 1024 characters
        {std::string(1025, 'x'), false},
        {"", false},
        {std::string("\0mic", 4), false},
        {std::string("m\0ic", 4), false},
        {std::string("mic\0", 4), false},
        {" BuiltIn Mic ", true},
    };
    for (const auto& c : cases) {
        const RecordingAudioOptions device{.microphone = Microphone::Device{c.id}};
        // The length labels a failure, since an id here may be 1024 characters long or contain a
        // zero byte.
        EXPECT_EQ(refusal(device.validate()), c.valid ? "" : kInvalidDevice) << c.id.size();
        EXPECT_EQ(refusal(validate_camera(c.id)), c.valid ? "" : "invalid camera identifier")
            << c.id.size();
    }
    // With no camera, or with the default microphone, there is no id whose form could be wrong, so
    // both pass.
    EXPECT_EQ(refusal(validate_camera(std::nullopt)), "");
    EXPECT_EQ(refusal(RecordingAudioOptions{.microphone = Microphone::Default{}}.validate()), "");
}

// The refusals have an order: first the form of the id, then the permission, then whether the
// input is among the reported ones. A microphone that is off skips them and passes even with the
// permission denied.
TEST(RecordingOptionsChecks, MicrophoneAgainstTheReportedInputsInOrder) {
    // The last member is the default flag. With `built_in` alone no input is marked as default, so
    // `Microphone::Default` is refused as disconnected; adding `usb` gives it a match.
    const AudioInput built_in{"abc", "Built-in", false};
    const AudioInput usb{"usb", "USB", true};
    struct Case {
        Microphone microphone;
        MicrophonePermission permission;
        std::vector<AudioInput> devices;
        std::string refusal;
    };
    // A chosen id must match exactly, so "abc" does not find "ABC". Its name and default flag play
    // no part: {"abc", "any", false} passes from second place in the list. Where the input is
    // present but the permission is NotDetermined or Restricted, the permission text is the one
    // given.
    const Case cases[] = {
        {Microphone::Off{}, MicrophonePermission::Denied, {}, ""},
        {Microphone::Default{}, MicrophonePermission::Granted, {built_in}, kDisconnected},
        {Microphone::Default{}, MicrophonePermission::Granted, {}, kDisconnected},
        {Microphone::Default{}, MicrophonePermission::Granted, {built_in, usb}, ""},
        {Microphone::Default{}, MicrophonePermission::NotDetermined, {usb}, kAllowMicrophone},
        {Microphone::Device{"abc"},
         MicrophonePermission::Granted,
         {{"ABC", "x", true}},
         kDisconnected},
        {Microphone::Device{"abc"},
         MicrophonePermission::Granted,
         {usb, {"abc", "any", false}},
         ""},
        {Microphone::Device{"abc"}, MicrophonePermission::Restricted, {built_in}, kAllowMicrophone},
        // The id's form is checked before the permission.
        {Microphone::Device{std::string(1025, 'a')},
         MicrophonePermission::Denied,
         {},
         kInvalidDevice},
    };
    for (const auto& c : cases) {
        // System audio is on throughout. The first case therefore also shows that a denied
        // microphone permission does not block recording the system's sound.
        const RecordingAudioOptions audio{SystemAudio::Stereo, c.microphone};
        EXPECT_EQ(refusal(audio.validate_inputs(RecordingAudioInputs{c.permission, c.devices})),
                  c.refusal)
            << json::write(c.microphone).value();
    }
}

// Stored options may be older than the choices now on offer. A number that fits the field but is
// not a choice falls back to 3 instead of failing, and an unknown key is ignored.
TEST(StoredRecordingOptions, ReadLenientlyIntoOptionsOnOffer) {
    struct Case {
        std::string json;
        RecordingQuality quality;
        std::uint32_t countdown_seconds;
    };
    // `quality` wins over `fullResolution` when it has a value; null counts as absent. So quality
    // null with fullResolution false gives Compact, while quality high with fullResolution false
    // stays High. On its own, fullResolution false means Compact, and true or null means Balanced.
    // The last case has the unknown key `countdown`, so its 10 is dropped and the countdown stays
    // 3.
    const Case cases[] = {
        {"{}", RecordingQuality::Balanced, 3},
        {R"({"fullResolution":false})", RecordingQuality::Compact, 3},
        {R"({"fullResolution":true})", RecordingQuality::Balanced, 3},
        {R"({"fullResolution":null})", RecordingQuality::Balanced, 3},
        {R"({"quality":"high","fullResolution":false})", RecordingQuality::High, 3},
        {R"({"quality":"compact","fullResolution":true})", RecordingQuality::Compact, 3},
        {R"({"quality":null})", RecordingQuality::Balanced, 3},
        {R"({"quality":null,"fullResolution":false})", RecordingQuality::Compact, 3},
        {R"({"countdownSeconds":0})", RecordingQuality::Balanced, 0},
        {R"({"countdownSeconds":5})", RecordingQuality::Balanced, 5},
        {R"({"countdownSeconds":10})", RecordingQuality::Balanced, 10},
        {R"({"countdownSeconds":1})", RecordingQuality::Balanced, 3},
        {R"({"countdownSeconds":7})", RecordingQuality::Balanced, 3},
        {R"({"countdownSeconds":11})", RecordingQuality::Balanced, 3},
        {R"({"countdownSeconds":4294967295})", RecordingQuality::Balanced, 3},
        {R"({"countdown":10,"quality":"high"})", RecordingQuality::High, 3},
    };
    for (const auto& c : cases) {
        const auto read = json::read<RecordingOptions>(c.json);
        // ASSERT ends the test here because the lines below dereference the result, which a failed
        // read does not allow.
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        EXPECT_EQ(read->quality, c.quality) << c.json;
        EXPECT_EQ(read->countdown_seconds, c.countdown_seconds) << c.json;
    }
}

TEST(StoredRecordingOptions, AnEmptyObjectIsTheDefaultAndAnOlderKeyIsNotWrittenBack) {
    // The reader's defaults and the struct's own member defaults must stay equal, or options read
    // from an empty object would differ from new ones.
    EXPECT_EQ(json::read<RecordingOptions>("{}").value(), RecordingOptions{});
    // Three conversions in one read: fullResolution false becomes compact, the unsupported 7
    // becomes 3, and the empty camera id is kept. Reading does not apply `validate_camera`, which
    // refuses an empty id, so options that read well can still be refused later.
    const auto older = json::read<RecordingOptions>(
        R"({"fullResolution":false,"countdownSeconds":7,"keystrokes":"all","camera":""})");
    // The `audio` object was absent from the input and is written with its defaults, so the output
    // has the full set of current keys.
    EXPECT_EQ(json::write(older.value()).value(),
              R"({"quality":"compact","countdownSeconds":3,"keystrokes":"all",)"
              R"("audio":{"systemAudio":"off","microphone":{"kind":"off"}},"camera":""})");
    // The indented layout uses two spaces per level, and a missing camera is written as null and
    // not left out.
    EXPECT_EQ(json::write(RecordingOptions{}, json::Layout::Indented).value(),
              "{\n  \"quality\": \"balanced\",\n  \"countdownSeconds\": 3,\n"
              "  \"keystrokes\": \"off\",\n  \"audio\": {\n    \"systemAudio\": \"off\",\n"
              "    \"microphone\": {\n      \"kind\": \"off\"\n    }\n  },\n"
              "  \"camera\": null\n}");
}

// This is the limit of the leniency: a wrong type, a number outside 32 bits, an unknown variant or
// a repeated key fails the read as a whole, and no default is put in its place.
TEST(StoredRecordingOptions, FaultyValuesFailTheWholeRead) {
    struct Case {
        std::string json;
        std::string message;
    };
    // 4294967296 is one more than the field can hold and fails, while 4294967295 fits and is read
    // as 3 in the test above. An `audio` object may be absent, but once present it needs both of
    // its fields. The 6 elements named for "[]" match the five keys that are written plus the
    // older `fullResolution`.
    const Case cases[] = {
        {R"({"keystrokes":null})", "expected value"},
        {R"({"audio":null})", "invalid type: null, expected struct RecordingAudioOptions"},
        {R"({"countdownSeconds":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"countdownSeconds":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"countdownSeconds":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"countdownSeconds":null})", "invalid type: null, expected u32"},
        {R"({"countdownSeconds":"3"})", "invalid type: string \"3\", expected u32"},
        {R"({"quality":"Balanced"})",
         "unknown variant `Balanced`, expected one of `balanced`, `high`, `compact`"},
        {R"({"fullResolution":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"camera":7})", "invalid type: integer `7`, expected a string"},
        {R"({"audio":{"systemAudio":"off"}})", "missing field `microphone`"},
        {R"({"audio":{}})", "missing field `systemAudio`"},
        {R"({"audio":{"systemAudio":"loud","microphone":{"kind":"off"}}})",
         "unknown variant `loud`, expected one of `off`, `stereo`, `mono`"},
        {R"({"audio":{"systemAudio":"off","microphone":{"id":"x"}}})", "missing field `kind`"},
        {R"({"audio":{"systemAudio":"off","microphone":{"kind":"device"}}})", "missing field `id`"},
        {R"({"audio":{"systemAudio":"off","microphone":"off"}})",
         "invalid type: string \"off\", expected internally tagged enum Microphone"},
        {R"({"countdownSeconds":3,"countdownSeconds":5})", "duplicate field `countdownSeconds`"},
        {"[]", "invalid length 0, expected struct StoredRecordingOptions with 6 elements"},
        {"true", "invalid type: boolean `true`, expected struct StoredRecordingOptions"},
    };
    for (const auto& c : cases) {
        const auto read = json::read<RecordingOptions>(c.json);
        // `error()` may be called only on a failed result, so a read that succeeds has to stop the
        // test before the message is compared.
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error().message(), c.message) << c.json;
    }
}

// A repeated key is handled differently on the two ways in: reading from text refuses it as a
// duplicate, while a parsed value has already dropped the earlier one. Here 3 and then 10 leaves
// 10.
TEST(StoredRecordingOptions, AParsedValueKeepsTheLastOfARepeatedKey) {
    const auto value =
        json::Value::parse(R"({"countdownSeconds":3,"quality":"high","countdownSeconds":10})");
    const auto read = json::from_value<RecordingOptions>(value.value());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->countdown_seconds, 10u);
    EXPECT_EQ(read->quality, RecordingQuality::High);

    // Keys are met in sorted order, so the first faulty one in that order is named.
    const auto faulty = json::from_value<RecordingOptions>(
        json::Value::parse(R"({"quality":"loud","countdownSeconds":-1})").value());
    // `countdownSeconds` sorts before `quality`, so the -1 is reported although the faulty "loud"
    // stands first in the text.
    EXPECT_EQ(faulty.error().text(), "invalid value: integer `-1`, expected u32");
}

// The `kind` key picks the alternative wherever it stands, even after `id`, and keys the
// alternative has no use for are dropped. A device with an empty id can be read, though `validate`
// refuses it.
TEST(StoredRecordingOptions, MicrophoneChoicesReadAsTagged) {
    struct Case {
        std::string json;
        Microphone microphone;
    };
    const Case cases[] = {
        {R"({"kind":"off","id":"dropped"})", Microphone::Off{}},
        {R"({"kind":"default","id":"dropped"})", Microphone::Default{}},
        {R"({"id":"","kind":"device","extra":1})", Microphone::Device{""}},
    };
    for (const auto& c : cases) {
        // The object around each choice also gives `systemAudio`, since a read fails when `audio`
        // lacks either field.
        const auto read = json::read<RecordingOptions>(
            R"({"audio":{"systemAudio":"mono","microphone":)" + c.json + "}}");
        ASSERT_TRUE(read) << c.json << ": " << read.error();
        // The extra parentheses are needed: the preprocessor would otherwise take the comma inside
        // the braces as the start of another macro argument.
        EXPECT_EQ(read->audio, (RecordingAudioOptions{SystemAudio::Mono, c.microphone}));
    }
}

// Whole strings are compared, so renaming a key, reordering the fields or changing how a
// permission is spelled fails here. The name with quotes in it also covers escaping.
TEST(RecordingDeviceJson, CataloguesAndLoginStatusInWriterOrder) {
    const RecordingAudioInputs microphones{
        MicrophonePermission::NotDetermined,
        {{"uid-1", "Built-in \"Mic\"", true}, {"uid-2", "USB", false}}};
    EXPECT_EQ(json::write(microphones).value(),
              R"({"permission":"notDetermined","devices":[{"id":"uid-1",)"
              R"("name":"Built-in \"Mic\"","isDefault":true},)"
              R"({"id":"uid-2","name":"USB","isDefault":false}]})");
    // Reading back what was written must give an equal record, so writer and reader agree on keys
    // and spellings.
    EXPECT_EQ(json::read<RecordingAudioInputs>(json::write(microphones).value()).value(),
              microphones);
    // An empty catalogue is written as an empty list, not as null or a missing key.
    EXPECT_EQ(json::write(RecordingAudioInputs{MicrophonePermission::Granted, {}}).value(),
              R"({"permission":"granted","devices":[]})");

    // The camera record differs from the microphone one: its list is called `inputs` and not
    // `devices`, and an entry has no default flag.
    const camera::CameraInputs cameras{camera::CameraPermission::Unsupported, {{"cam", "Face"}}};
    EXPECT_EQ(json::write(cameras).value(),
              R"({"permission":"unsupported","inputs":[{"id":"cam","name":"Face"}]})");
    // A camera record built without arguments says that the permission is not yet determined and
    // lists no cameras.
    EXPECT_EQ(json::write(camera::CameraInputs{}).value(),
              R"({"permission":"notDetermined","inputs":[]})");
    EXPECT_EQ(json::read<camera::CameraInputs>(json::write(cameras).value()).value(), cameras);

    using ports::LoginItemStatus;
    // The status is a bare JSON string, without an object or tag around it.
    EXPECT_EQ(json::write(LoginItemStatus::Enabled).value(), R"("enabled")");
    EXPECT_EQ(json::write(LoginItemStatus::Disabled).value(), R"("disabled")");
    EXPECT_EQ(json::write(LoginItemStatus::RequiresApproval).value(), R"("requiresApproval")");
    EXPECT_EQ(json::read<LoginItemStatus>(R"("requiresApproval")").value(),
              LoginItemStatus::RequiresApproval);
    // An unknown status fails the read and names the accepted ones; there is no fallback value.
    EXPECT_EQ(json::read<LoginItemStatus>(R"("pending")").error().message(),
              "unknown variant `pending`, expected one of `enabled`, `disabled`, "
              "`requiresApproval`");
}

// Types reached through fields are described along with the four asked for: `Keystrokes`,
// `Microphone` and `CameraPermission` are found below without being listed here.
TEST(RecordingDeviceJson, TypedDescriptionsCarryTheDocumentation) {
    const auto descriptions = json::describe_types<RecordingOptions, RecordingAudioInputs,
                                                   camera::CameraInputs, ports::LoginItemStatus>();
    // `find` gives a null pointer for a type that is not described, so a missing RecordingOptions
    // would show up as a crash at this line and not as a failed expectation.
    const json::TypeDescription& options = *descriptions.find("RecordingOptions");
    EXPECT_EQ(options.module, "pimo_capture_core::recording::options");
    EXPECT_EQ(options.doc,
              "The pointer and its clicks are always recorded as events; whether they show is "
              "chosen\nin the editor, so they have no option here.");
    // The count is asserted first because fields 1 and 4 are indexed below. Fields and variants
    // keep their declared order, so inserting one moves these indices.
    ASSERT_EQ(options.fields.size(), 5u);
    EXPECT_EQ(options.fields[1].key, "countdownSeconds");
    EXPECT_EQ(options.fields[1].doc, "One of [`COUNTDOWN_CHOICES`].");
    EXPECT_EQ(options.fields[4].type.kind, json::TypeRef::Kind::Optional);
    // Documentation is compared with its line breaks, so rewrapping the comment on the described
    // type fails this test too.
    EXPECT_EQ(descriptions.find("Keystrokes")->variants[1].doc,
              "Combinations with ⌘, ⌃ or ⌥, and keys that type nothing (↩, ⎋, arrows…): the\n"
              "steps, without the text.");
    EXPECT_EQ(descriptions.find("Microphone")->module, "pimo_capture_core::recording::audio");
    EXPECT_EQ(descriptions.find("CameraPermission")->variants.size(), 5u);
    EXPECT_EQ(descriptions.find("LoginItemStatus")->variants[2].doc,
              "Registered, but the user still has to allow it in the system settings.");
    // The type that reads stored options appears by name in read errors but stays out of the
    // descriptions.
    EXPECT_EQ(descriptions.find("StoredRecordingOptions"), nullptr);
}

}  // namespace
}  // namespace pimo_capture_core::recording
