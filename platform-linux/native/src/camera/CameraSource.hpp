// Where a recording's camera frames come from, behind one small interface so that the camera's
// users run against a double where no camera exists: open a camera by id, receive its frames with
// their capture instants on the host clock, stop.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform-linux/native/src/camera/CameraDevices.hpp"
#include "platform-linux/native/src/media/MediaBuffers.hpp"

namespace pimo_capture_native {

struct CameraFrame {
    std::int64_t hostTimeUs = 0;  // when it was captured (CLOCK_MONOTONIC)
    FramePtr picture;             // any pixel format FFmpeg knows; the users convert
};

// The frame callback runs on the source's own thread; the failure one at most once, after which
// no frame comes.
struct CameraCallbacks {
    std::function<void(CameraFrame)> frame;
    std::function<void(const std::string&)> failed;
};

class CameraStream {
  public:
    virtual ~CameraStream() = default;
    // No callback runs once this returns.
    virtual void stop() = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

class CameraSource {
  public:
    virtual ~CameraSource() = default;
    // The cameras there are now and whether they may be opened.
    virtual CameraDevices devices() = 0;
    virtual std::expected<std::unique_ptr<CameraStream>, std::string> open(
        const std::string& id, CameraCallbacks callbacks) = 0;
};

// The source the recording cameras open: V4L2 under /dev unless another was set (tests set a
// double, as no camera exists where they run).
std::shared_ptr<CameraSource> recordingCameraSource();
void setRecordingCameraSource(std::shared_ptr<CameraSource> source);

}  // namespace pimo_capture_native
