/*
 * Describes the bridge's records, enums and microphone variant as JSON, one json_form overload per
 * type. Each overload first gives the type's name and module, then ties C++ members or enumerators
 * to the texts that stand for them in JSON. The forms hold no state and nest by type: a field that
 * is itself a record or enum is described by that type's own form. The texts are a contract with
 * the other side of the bridge, so a C++ member can be renamed freely but its text cannot.
 */
#include "platform-linux/src/bridge_json.hpp"

namespace pimo_capture_platform_linux::bridge_json {

namespace {
// Handed to every form along with the type name. It names this namespace, although the types are
// the core's and only brought in by using declarations.
constexpr std::string_view kModule = "pimo_capture_platform_linux::bridge_json";
}  // namespace

void json_form(json::Record<TimeRange>& form) {
    form.type("TimeRange", kModule);
    form.field("start_ms", &TimeRange::start_ms);
    form.field("end_ms", &TimeRange::end_ms);
}

// Enumerators are paired with texts, not numbers, so reordering them in the core leaves the JSON
// as it is. A new enumerator needs a line here as well.
void json_form(json::Enum<LayerCorner>& form) {
    form.type("LayerCorner", kModule);
    form.variant(LayerCorner::TopLeft, "TopLeft");
    form.variant(LayerCorner::TopRight, "TopRight");
    form.variant(LayerCorner::BottomLeft, "BottomLeft");
    form.variant(LayerCorner::BottomRight, "BottomRight");
}

void json_form(json::Enum<CameraShape>& form) {
    form.type("CameraShape", kModule);
    form.variant(CameraShape::Circle, "Circle");
    form.variant(CameraShape::Rounded, "Rounded");
    form.variant(CameraShape::Square, "Square");
}

void json_form(json::Enum<CameraAspect>& form) {
    form.type("CameraAspect", kModule);
    form.variant(CameraAspect::Original, "Original");
    form.variant(CameraAspect::Classic, "Classic");
    form.variant(CameraAspect::Wide, "Wide");
}

void json_form(json::Record<CameraPosition>& form) {
    form.type("CameraPosition", kModule);
    form.field("x", &CameraPosition::x);
    form.field("y", &CameraPosition::y);
}

// These x and y are separate from those of CameraPosition: the layer nests the two records under
// `framing` and `position`, so the equal names do not clash.
void json_form(json::Record<CameraFraming>& form) {
    form.type("CameraFraming", kModule);
    form.field("zoom", &CameraFraming::zoom);
    form.field("x", &CameraFraming::x);
    form.field("y", &CameraFraming::y);
}

void json_form(json::Record<CameraSourceSize>& form) {
    form.type("CameraSourceSize", kModule);
    form.field("width", &CameraSourceSize::width);
    form.field("height", &CameraSourceSize::height);
}

// The first five keys are written every time, the last five only when they hold something. A layer
// with none of those five set is written with just visible, corner, size, shape and mirror.
void json_form(json::Record<CameraLayer>& form) {
    form.type("CameraLayer", kModule);
    form.field("visible", &CameraLayer::visible);
    form.field("corner", &CameraLayer::corner);
    form.field("size", &CameraLayer::size);
    form.field("shape", &CameraLayer::shape);
    form.field("mirror", &CameraLayer::mirror);
    form.field("position", &CameraLayer::position).omit_when_absent();
    form.field("aspect", &CameraLayer::aspect).omit_when_absent();
    form.field("roundness", &CameraLayer::roundness).omit_when_absent();
    form.field("framing", &CameraLayer::framing).omit_when_absent();
    // Marked for both directions: left out of the text when absent, and given its default when a
    // text being read lacks the key.
    form.field("hidden", &CameraLayer::hidden).omit_when_absent().default_when_missing();
}

// No field carries an omission mark, so all eight keys are written. The nested camera layer still
// leaves out its own absent fields.
void json_form(json::Record<RecordingLayers>& form) {
    form.type("RecordingLayers", kModule);
    form.field("camera", &RecordingLayers::camera);
    form.field("cursor", &RecordingLayers::cursor);
    form.field("cursor_size", &RecordingLayers::cursor_size);
    form.field("clicks", &RecordingLayers::clicks);
    form.field("spotlight", &RecordingLayers::spotlight);
    form.field("keyboard", &RecordingLayers::keyboard);
    form.field("keyboard_corner", &RecordingLayers::keyboard_corner);
    form.field("keyboard_size", &RecordingLayers::keyboard_size);
}

void json_form(json::Record<RecordingLayerInfo>& form) {
    form.type("RecordingLayerInfo", kModule);
    form.field("defaults", &RecordingLayerInfo::defaults);
    form.field("keyboard_captured", &RecordingLayerInfo::keyboard_captured);
    // Lenient in reading only: a text without the key gives the default, but writing includes the
    // key even when there are no warnings.
    form.field("warnings", &RecordingLayerInfo::warnings).default_when_missing();
    form.field("camera_source_size", &RecordingLayerInfo::camera_source_size);
}

void json_form(json::Record<AccountProfile>& form) {
    form.type("AccountProfile", kModule);
    form.field("id", &AccountProfile::id);
    form.field("email", &AccountProfile::email);
    form.field("name", &AccountProfile::name);
    form.field("avatar_url", &AccountProfile::avatar_url);
}

// The refresh token stands in the JSON as it is, so the written text is as secret as the token and
// must stay out of logs and error messages.
void json_form(json::Record<StoredAccount>& form) {
    form.type("StoredAccount", kModule);
    form.field("refresh_token", &StoredAccount::refresh_token);
    form.field("profile", &StoredAccount::profile);
}

void json_form(json::Enum<MicrophonePermission>& form) {
    form.type("MicrophonePermission", kModule);
    form.variant(MicrophonePermission::NotDetermined, "NotDetermined");
    form.variant(MicrophonePermission::Granted, "Granted");
    form.variant(MicrophonePermission::Denied, "Denied");
    form.variant(MicrophonePermission::Restricted, "Restricted");
}

// One case more than the microphone's permission: "Unsupported" is a value for cameras only, so
// the two enums cannot share a form.
void json_form(json::Enum<CameraPermission>& form) {
    form.type("CameraPermission", kModule);
    form.variant(CameraPermission::NotDetermined, "NotDetermined");
    form.variant(CameraPermission::Granted, "Granted");
    form.variant(CameraPermission::Denied, "Denied");
    form.variant(CameraPermission::Restricted, "Restricted");
    form.variant(CameraPermission::Unsupported, "Unsupported");
}

void json_form(json::Enum<SystemAudio>& form) {
    form.type("SystemAudio", kModule);
    form.variant(SystemAudio::Off, "Off");
    form.variant(SystemAudio::Stereo, "Stereo");
    form.variant(SystemAudio::Mono, "Mono");
}

// Exactly one of three alternatives. Off and Default carry no data; Device carries the id of the
// input.
void json_form(json::Variant<Microphone>& form) {
    form.type("Microphone", kModule);
    form.alternative<MicrophoneOff>("Off");
    form.alternative<MicrophoneDefault>("Default");
    // The field is chained to this alternative, so `id` belongs to Device alone and not to the
    // variant as a whole.
    form.alternative<MicrophoneDevice>("Device").field("id", &MicrophoneDevice::id);
}

void json_form(json::Record<RecordingAudioOptions>& form) {
    form.type("RecordingAudioOptions", kModule);
    form.field("system_audio", &RecordingAudioOptions::system_audio);
    form.field("microphone", &RecordingAudioOptions::microphone);
}

void json_form(json::Record<AudioInput>& form) {
    form.type("AudioInput", kModule);
    form.field("id", &AudioInput::id);
    form.field("name", &AudioInput::name);
    form.field("is_default", &AudioInput::is_default);
}

// The permission travels beside the list, so an empty list of devices can be told apart from one
// that is empty because access was not granted.
void json_form(json::Record<RecordingAudioInputs>& form) {
    form.type("RecordingAudioInputs", kModule);
    form.field("permission", &RecordingAudioInputs::permission);
    form.field("devices", &RecordingAudioInputs::devices);
}

void json_form(json::Record<CameraInput>& form) {
    form.type("CameraInput", kModule);
    form.field("id", &CameraInput::id);
    form.field("name", &CameraInput::name);
}

// Built like the audio inputs, but the list's key is `inputs` here and `devices` there.
void json_form(json::Record<CameraInputs>& form) {
    form.type("CameraInputs", kModule);
    form.field("permission", &CameraInputs::permission);
    form.field("inputs", &CameraInputs::inputs);
}

}  // namespace pimo_capture_platform_linux::bridge_json
