// The one camera bubble of the application and, while a recording is set up, the camera that feeds
// it. The core opens, switches and closes the setup preview through `vq_recording_camera_preview`;
// a recording that starts with the same camera takes that running camera over (`take`), so the
// device is not opened twice and the bubble stays on screen. The recording then drives the same
// bubble: it presents its camera at each segment, detaches it at each pause, hides it while the
// camera layer is off, and closes everything at stop and abort.
//
// Threads: the state lives on the main thread. `show` and `close` are called off the main thread
// (they wait while a camera prepares or closes); `generation` and the identity of `camera` keep a
// `show` that another operation overtook meanwhile from presenting its camera.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform-linux/native/src/camera/CameraBubble.hpp"
#include "platform-linux/native/src/camera/RecordingCamera.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

inline constexpr const char* kCameraPreviewTimedOut = "Camera preview timed out";

class RecordingCameraPreview final {
  public:
    enum class Owner { setup, recording };

    // The one instance, never released.
    static RecordingCameraPreview& shared();

    // Off the main thread. Shows the bubble for camera `id` (replacing another camera's), or
    // closes it when `id` is absent; does nothing while a recording owns the bubble.
    std::expected<void, RecordingError> show(const std::optional<std::string>& id,
                                             std::stop_token stop = {});
    // Main thread. The ready setup camera of `id`, handed over to the caller with the bubble, or
    // nothing (and nothing changes).
    std::shared_ptr<RecordingCamera> take(const std::string& id);
    // Main thread. The bubble shows a recording's camera.
    void present(std::shared_ptr<CameraFeed> recording);
    // Main thread. A recording's segment closed: the bubble loses its picture and hides.
    void detach();
    // Main thread. The user turned the camera layer off (hides the bubble) or on.
    void setCameraOff(bool off);
    // Closes the bubble and the setup camera; waits for the camera off the main thread only.
    void close();

    // Main thread.
    bool hasBubble() const { return bubble_ != nullptr; }
    bool cameraOff() const { return cameraOff_; }
    std::optional<Owner> owner() const { return owner_; }
    const CameraBubble* bubble() const { return bubble_.get(); }
    // Called after the bubble may have appeared, disappeared or changed visibility.
    std::function<void()> onChange;

  private:
    void attachBubble(std::shared_ptr<CameraFeed> feed, bool aboveOverlay);
    void dismissBubble();
    void changed();

    // Main thread, all of them.
    std::optional<Owner> owner_;
    std::shared_ptr<RecordingCamera> camera_;  // the setup camera; never a recording's
    bool ready_ = false;
    std::unique_ptr<CameraBubble> bubble_;
    std::int64_t generation_ = 0;
    bool cameraOff_ = false;
};

}  // namespace pimo_capture_native
