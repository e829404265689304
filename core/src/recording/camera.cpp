/*
 * Checks the form of an optional camera identifier, and describes the camera permission, a single
 * camera and the platform's answer to the JSON layer.
 */
#include "core/src/recording/camera.hpp"

#include "core/src/json.hpp"
#include "core/src/recording/identifier.hpp"

namespace pimo_capture_core::recording::camera {

namespace {
constexpr std::string_view kModule = "pimo_capture_core::recording::camera";
}

Result<void> validate_camera(std::optional<std::string_view> id) {
    // No value and an empty string differ: the first means no camera and passes, the second is
    // refused because an identifier needs at least one byte. The view is only read during the
    // call, so the caller keeps ownership of the text.
    if (id && !is_valid_device_identifier(*id))
        return std::unexpected(Error::invalid_request("invalid camera identifier"));
    return {};
}

void json_form(json::Enum<CameraPermission>& form) {
    form.type("CameraPermission", kModule);
    form.variant(CameraPermission::NotDetermined, "NotDetermined");
    form.variant(CameraPermission::Granted, "Granted");
    form.variant(CameraPermission::Denied, "Denied");
    form.variant(CameraPermission::Restricted, "Restricted");
    form.variant(CameraPermission::Unsupported, "Unsupported");
}

void json_form(json::Record<CameraInput>& form) {
    form.type("CameraInput", kModule);
    form.field("id", &CameraInput::id);
    form.field("name", &CameraInput::name);
}

void json_form(json::Record<CameraInputs>& form) {
    form.type("CameraInputs", kModule);
    form.field("permission", &CameraInputs::permission);
    form.field("inputs", &CameraInputs::inputs);
}

}  // namespace pimo_capture_core::recording::camera
