// The cameras the platform reports with the camera permission, and the check of the camera
// identifier that a recording's options keep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::recording::camera {

// One value more than the microphone permission: a platform may have no camera support at all.
enum class CameraPermission : std::uint8_t {
    NotDetermined,
    Granted,
    Denied,
    Restricted,
    Unsupported
};

struct CameraInput {
    // The platform's stable identifier; what `RecordingOptions::camera` holds.
    std::string id;
    std::string name;
    bool operator==(const CameraInput&) const = default;
};

// What the `RecordingCamera` port answers: the permission, and the cameras in the platform's order.
struct CameraInputs {
    CameraPermission permission = CameraPermission::NotDetermined;
    std::vector<CameraInput> inputs;
    bool operator==(const CameraInputs&) const = default;
};

// The form of a camera identifier ("invalid camera identifier"); no camera always passes. Whether
// such a camera exists is not looked at.
Result<void> validate_camera(std::optional<std::string_view> id);

void json_form(json::Enum<CameraPermission>& form);
void json_form(json::Record<CameraInput>& form);
void json_form(json::Record<CameraInputs>& form);

}  // namespace pimo_capture_core::recording::camera
