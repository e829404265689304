// The camera commands of the recording setup: the cameras with their permission, the request for
// access, the desktop's camera settings and the setup camera bubble. Each waits for the native
// module on the blocking pool.
#pragma once

namespace pimo_capture_lib::ipc {
class Catalogue;
}

namespace pimo_capture_lib::recording::camera {

// Gives `recording_camera_inputs`, `request_recording_camera`, `open_camera_settings` and
// `recording_camera_preview` their bodies.
void serve(ipc::Catalogue& catalogue);

}  // namespace pimo_capture_lib::recording::camera
