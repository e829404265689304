// The V4L2 camera source: mmap streaming near 1280×720, in YUYV or else MJPEG (decoded with
// libavcodec); frames timed by the driver's monotonic timestamp, else at their dequeue, so both
// lie on the host clock.
#pragma once

#include <filesystem>

#include "platform-linux/native/src/camera/CameraSource.hpp"

namespace pimo_capture_native {

inline constexpr const char* kCameraUnavailable = "The selected camera is not available";
inline constexpr const char* kCameraStopped = "The camera stopped delivering video";

class V4l2CameraSource final : public CameraSource {
  public:
    // `root` stands for /dev.
    explicit V4l2CameraSource(std::filesystem::path root = "/dev") : root_(std::move(root)) {}

    CameraDevices devices() override { return readCameraDevices(root_); }
    std::expected<std::unique_ptr<CameraStream>, std::string> open(
        const std::string& id, CameraCallbacks callbacks) override;

  private:
    std::filesystem::path root_;
};

}  // namespace pimo_capture_native
