// The JSON records that cross the bridge between the adapter and the native module: layer
// settings and layer information, the stored account, recording audio and camera inputs, and
// recording audio options. They are the core's own records and JSON forms; requests are written
// compact, with keys in declaration order; replies are read by the JSON engine's rules (unknown
// keys skipped, a repeated key, a missing required key or anything after the value refused), and a
// reply that cannot be had or read becomes the call's platform error.
#pragma once

#include <string>
#include <string_view>

#include "core/src/account.hpp"
#include "core/src/error.hpp"
#include "core/src/json.hpp"
#include "core/src/recording/audio.hpp"
#include "core/src/recording/camera.hpp"
#include "core/src/video_edit/layers.hpp"
#include "core/src/video_edit/timing.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::bridge_json {

namespace json = pimo_capture_core::json;

using pimo_capture_core::account::AccountProfile;
using pimo_capture_core::account::StoredAccount;
using pimo_capture_core::recording::audio::AudioInput;
using pimo_capture_core::recording::audio::Microphone;
using pimo_capture_core::recording::audio::MicrophoneDefault;
using pimo_capture_core::recording::audio::MicrophoneDevice;
using pimo_capture_core::recording::audio::MicrophoneOff;
using pimo_capture_core::recording::audio::MicrophonePermission;
using pimo_capture_core::recording::audio::RecordingAudioInputs;
using pimo_capture_core::recording::audio::RecordingAudioOptions;
using pimo_capture_core::recording::audio::SystemAudio;
using pimo_capture_core::recording::camera::CameraInput;
using pimo_capture_core::recording::camera::CameraInputs;
using pimo_capture_core::recording::camera::CameraPermission;
using pimo_capture_core::video_edit::layers::CameraAspect;
using pimo_capture_core::video_edit::layers::CameraFraming;
using pimo_capture_core::video_edit::layers::CameraLayer;
using pimo_capture_core::video_edit::layers::CameraPosition;
using pimo_capture_core::video_edit::layers::CameraShape;
using pimo_capture_core::video_edit::layers::CameraSourceSize;
using pimo_capture_core::video_edit::layers::LayerCorner;
using pimo_capture_core::video_edit::layers::RecordingLayerInfo;
using pimo_capture_core::video_edit::layers::RecordingLayers;
using pimo_capture_core::video_edit::timing::TimeRange;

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
