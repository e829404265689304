// A camera source of the tests' own, as no camera exists where they run: cameras listed as the
// test says, each opened camera fed frame by frame by the test (or at a steady rate by a thread),
// and able to stall, fail and vanish. Its pictures are NV12 of one grey per frame count, so a
// reader can tell which frames a movie holds; the left half is darker than the right, so a
// mirrored view can be told too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform-linux/native/src/camera/CameraSource.hpp"

namespace pimo_capture_native::testing_support {

class FakeCameraSource final : public CameraSource {
  public:
    FakeCameraSource(int width = 320, int height = 240) : width_(width), height_(height) {}
    ~FakeCameraSource() override;

    // Makes a new fake the source of every recording camera, until `uninstall` puts the V4L2
    // source back.
    static std::shared_ptr<FakeCameraSource> install(int width = 320, int height = 240);
    static void uninstall();

    void addCamera(const std::string& id, const std::string& name);
    void removeCamera(const std::string& id);
    void setPermission(std::string word);

    CameraDevices devices() override;
    std::expected<std::unique_ptr<CameraStream>, std::string> open(
        const std::string& id, CameraCallbacks callbacks) override;

    // Delivers one frame captured at `hostTimeUs` to every open camera with `id` (all when
    // empty); answers how many took it.
    int deliver(std::int64_t hostTimeUs, const std::string& id = {});
    // From now on a thread delivers frames of every open camera at `perSecond`, timed on the host
    // clock; 0 stalls them.
    void run(int perSecond);
    // The open cameras report `reason` and deliver nothing more.
    void fail(const std::string& reason);

    int opened() const;   // streams opened so far
    int running() const;  // streams open and not stopped

    // The grey of frame `count` (its luma), and the luma of its left half.
    static std::uint8_t greyOf(std::int64_t count);
    static std::uint8_t leftGreyOf(std::int64_t count);

  private:
    struct Stream;
    class Handle;

    void pace();

    const int width_;
    const int height_;
    mutable std::mutex mutex_;  // guards every field below
    std::string permission_ = "granted";
    std::vector<CameraDevice> cameras_;
    std::vector<std::shared_ptr<Stream>> streams_;
    int opened_ = 0;
    int perSecond_ = 0;
    std::int64_t delivered_ = 0;

    std::atomic<bool> ending_ = false;
    std::thread pacer_;
};

}  // namespace pimo_capture_native::testing_support
