// The JSON records that cross the bridge between the adapter and the native module: layer
// settings and layer information, the stored account, recording audio and camera inputs, and
// recording audio options. Requests are written compact, with keys in declaration order; replies
// are read by the JSON engine's rules (unknown keys skipped, a repeated key, a missing required
// key or anything after the value refused), and a reply that cannot be had or read becomes the
// call's platform error.
//
// These are the core's records in their bridge form; they live here until the core's model
// carries them, with the same field names, so that moving them is a change of namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/json.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::bridge_json {

namespace json = pimo_capture_core::json;

/// A half-open range of milliseconds [start_ms, end_ms).
struct TimeRange {
    std::uint32_t start_ms = 0;
    std::uint32_t end_ms = 0;
    bool operator==(const TimeRange&) const = default;
};

enum class LayerCorner { TopLeft, TopRight, BottomLeft, BottomRight };
enum class CameraShape { Circle, Rounded, Square };
/// "original": the camera source's own ratio; "classic": 4:3; "wide": 16:9.
enum class CameraAspect { Original, Classic, Wide };

/// The camera frame's top-left location as a fraction of the available travel, in basis points.
struct CameraPosition {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const CameraPosition&) const = default;
};

/// The zoom in percent and the crop's top-left in basis points of the source image's travel.
struct CameraFraming {
    std::uint16_t zoom = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const CameraFraming&) const = default;
};

/// The oriented size in pixels of the first recorded camera source.
struct CameraSourceSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CameraSourceSize&) const = default;
};

struct CameraLayer {
    bool visible = false;
    LayerCorner corner = LayerCorner::TopLeft;
    /// Percent of the output width.
    std::uint16_t size = 0;
    CameraShape shape = CameraShape::Circle;
    bool mirror = false;
    /// None: the corner preset with its safe margin.
    std::optional<CameraPosition> position;
    /// None: the legacy 4:3 frame.
    std::optional<CameraAspect> aspect;
    /// Percent of the frame's shorter side; none: automatic rounding.
    std::optional<std::uint16_t> roundness;
    /// None: centred cropping.
    std::optional<CameraFraming> framing;
    /// Source-time ranges in which the camera is off.
    std::vector<TimeRange> hidden;
    bool operator==(const CameraLayer&) const = default;
};

struct RecordingLayers {
    /// None: no camera source was captured.
    std::optional<CameraLayer> camera;
    bool cursor = false;
    /// Percent of the recorded cursor size.
    std::uint16_t cursor_size = 0;
    bool clicks = false;
    bool spotlight = false;
    bool keyboard = false;
    LayerCorner keyboard_corner = LayerCorner::TopLeft;
    /// Percent.
    std::uint16_t keyboard_size = 0;
    bool operator==(const RecordingLayers&) const = default;
};

struct RecordingLayerInfo {
    RecordingLayers defaults;
    bool keyboard_captured = false;
    std::vector<std::string> warnings;
    std::optional<CameraSourceSize> camera_source_size;
    bool operator==(const RecordingLayerInfo&) const = default;
};

struct AccountProfile {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    bool operator==(const AccountProfile&) const = default;
};

/// The sign-in kept in the keychain.
struct StoredAccount {
    std::string refresh_token;
    AccountProfile profile;
    bool operator==(const StoredAccount&) const = default;
};

enum class MicrophonePermission { NotDetermined, Granted, Denied, Restricted };
enum class CameraPermission { NotDetermined, Granted, Denied, Restricted, Unsupported };
enum class SystemAudio { Off, Stereo, Mono };

struct MicrophoneOff {
    bool operator==(const MicrophoneOff&) const = default;
};
struct MicrophoneDefault {
    bool operator==(const MicrophoneDefault&) const = default;
};
struct MicrophoneDevice {
    std::string id;
    bool operator==(const MicrophoneDevice&) const = default;
};
/// Which microphone records; tagged by "kind".
struct Microphone : std::variant<MicrophoneOff, MicrophoneDefault, MicrophoneDevice> {
    using variant::variant;
};

struct RecordingAudioOptions {
    SystemAudio system_audio = SystemAudio::Off;
    Microphone microphone;
    bool operator==(const RecordingAudioOptions&) const = default;
};

struct AudioInput {
    std::string id;
    std::string name;
    bool is_default = false;
    bool operator==(const AudioInput&) const = default;
};

struct RecordingAudioInputs {
    MicrophonePermission permission = MicrophonePermission::NotDetermined;
    std::vector<AudioInput> devices;
    bool operator==(const RecordingAudioInputs&) const = default;
};

struct CameraInput {
    std::string id;
    std::string name;
    bool operator==(const CameraInput&) const = default;
};

struct CameraInputs {
    CameraPermission permission = CameraPermission::NotDetermined;
    std::vector<CameraInput> inputs;
    bool operator==(const CameraInputs&) const = default;
};

void json_form(json::Record<TimeRange>& form);
void json_form(json::Enum<LayerCorner>& form);
void json_form(json::Enum<CameraShape>& form);
void json_form(json::Enum<CameraAspect>& form);
void json_form(json::Record<CameraPosition>& form);
void json_form(json::Record<CameraFraming>& form);
void json_form(json::Record<CameraSourceSize>& form);
void json_form(json::Record<CameraLayer>& form);
void json_form(json::Record<RecordingLayers>& form);
void json_form(json::Record<RecordingLayerInfo>& form);
void json_form(json::Record<AccountProfile>& form);
void json_form(json::Record<StoredAccount>& form);
void json_form(json::Enum<MicrophonePermission>& form);
void json_form(json::Enum<CameraPermission>& form);
void json_form(json::Enum<SystemAudio>& form);
void json_form(json::Variant<Microphone>& form);
void json_form(json::Record<RecordingAudioOptions>& form);
void json_form(json::Record<AudioInput>& form);
void json_form(json::Record<RecordingAudioInputs>& form);
void json_form(json::Record<CameraInput>& form);
void json_form(json::Record<CameraInputs>& form);

// The compact JSON text of a request record; fails only on a path that is not UTF-8.
template <typename T>
std::expected<std::string, json::WriteError> write(const T& record) {
    return json::write(record);
}

// Reads a JSON reply; a failure carries the reader's text with its line and column.
template <typename T>
pimo_capture_core::Result<T> read(std::string_view text) {
    auto record = json::read<T>(text);
    if (!record)
        return std::unexpected(pimo_capture_core::Error::platform(record.error().text()));
    return std::move(*record);
}

// The JSON reply of a call with a success flag, an error text buffer and a reply buffer: the
// native message when `ok` is false, `missing` when no buffer came back, `invalid` when it could
// not be copied, else the reply read as `T`.
template <typename T>
pimo_capture_core::Result<T> read_reply(bool ok, const ffi::ReplyBuffer& reply,
                                        const ffi::ErrorBuffer& error, std::string_view missing,
                                        std::string_view invalid) {
    auto bytes = ffi::reply_bytes(ok, reply, error, missing, invalid);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    return read<T>(*bytes);
}

}  // namespace pimo_capture_platform_linux::bridge_json
