/*
 * Gives tests a camera source they script themselves and install in place of the real one. open()
 * creates a Stream shared between the source and the Handle it returns, so either side can stop
 * it. deliver() and fail() copy the stream list under the source's lock, let go of it, and then
 * run the callbacks under each stream's own lock. Where both locks are held, as in open() and
 * running(), the source's is taken first. run() starts one thread that calls deliver() at the
 * latest rate until the destructor sets ending_ and joins it.
 */
#include "platform-linux/native/tests/fake_camera.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native::testing_support {

struct FakeCameraSource::Stream {
    std::string id;
    std::mutex mutex;  // guards `callbacks` and `stopped`; held while a callback runs
    CameraCallbacks callbacks;
    bool stopped = false;
};

class FakeCameraSource::Handle final : public CameraStream {
  public:
    Handle(std::shared_ptr<Stream> stream, int width, int height)
        : stream_(std::move(stream)), width_(width), height_(height) {}
    ~Handle() override { stop(); }
    // Waits for a callback in progress, because deliver() and fail() hold the same lock while they
    // call out; once this returns, no further callback starts. The mutex is not recursive, so a
    // callback must not stop its own stream. Stopping twice is harmless, which the destructor
    // relies on.
    void stop() override {
        std::lock_guard lock(stream_->mutex);
        stream_->stopped = true;
    }
    int width() const override { return width_; }
    int height() const override { return height_; }

  private:
    std::shared_ptr<Stream> stream_;
    int width_;
    int height_;
};

namespace {

FramePtr pattern(int width, int height, std::uint8_t left, std::uint8_t right) {
    FramePtr frame = allocateFrame();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    av_frame_get_buffer(frame.get(), 0);
    for (int y = 0; y < height; ++y) {
        // Rows are found by linesize, which may be wider than the picture because of alignment
        // padding.
        std::uint8_t* row = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        std::memset(row, left, static_cast<std::size_t>(width / 2));
        // With an odd width the extra column goes to the right half: 5 gives 2 left and 3 right.
        std::memset(row + width / 2, right, static_cast<std::size_t>(width - width / 2));
    }
    // The NV12 chroma plane has half the rows, but U and V are interleaved, so a row is still
    // `width` bytes. 128 is neutral chroma and leaves pure grey.
    for (int y = 0; y < height / 2; ++y)
        std::memset(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1], 128,
                    static_cast<std::size_t>(width));
    return frame;
}

}  // namespace

std::shared_ptr<FakeCameraSource> FakeCameraSource::install(int width, int height) {
    auto source = std::make_shared<FakeCameraSource>(width, height);
    setRecordingCameraSource(source);
    return source;
}

void FakeCameraSource::uninstall() {
    setRecordingCameraSource(nullptr);
}

FakeCameraSource::~FakeCameraSource() {
    // Must be set before the join. The pacer looks at it once per turn, so the join can last one
    // whole sleep.
    ending_ = true;
    if (pacer_.joinable())
        pacer_.join();
}

// Count 0 gives 60 and count 11 gives 192; count 12 is 60 again, so frames twelve apart look the
// same.
std::uint8_t FakeCameraSource::greyOf(std::int64_t count) {
    return static_cast<std::uint8_t>(60 + 12 * (count % 12));
}

// Runs from 20 to 152 in steps of 12. As 40 is no multiple of 12, a left grey never equals a right
// grey of another count.
std::uint8_t FakeCameraSource::leftGreyOf(std::int64_t count) {
    return static_cast<std::uint8_t>(greyOf(count) - 40);
}

void FakeCameraSource::addCamera(const std::string& id, const std::string& name) {
    std::lock_guard lock(mutex_);
    cameras_.push_back({id, name, "/dev/fake-" + id});
}

// Only the listing changes: a stream already open on this camera keeps taking frames.
void FakeCameraSource::removeCamera(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::erase_if(cameras_, [&](const CameraDevice& camera) { return camera.id == id; });
}

void FakeCameraSource::setPermission(std::string word) {
    std::lock_guard lock(mutex_);
    permission_ = std::move(word);
}

CameraDevices FakeCameraSource::devices() {
    std::lock_guard lock(mutex_);
    return {permission_, cameras_};
}

std::expected<std::unique_ptr<CameraStream>, std::string> FakeCameraSource::open(
    const std::string& id, CameraCallbacks callbacks) {
    std::lock_guard lock(mutex_);
    if (std::ranges::none_of(cameras_, [&](const CameraDevice& camera) { return camera.id == id; }))
        return std::unexpected("The selected camera is not available");
    auto stream = std::make_shared<Stream>();
    stream->id = id;
    stream->callbacks = std::move(callbacks);
    // Streams stopped since the last open are dropped here, so the list does not grow with
    // reopened cameras.
    std::erase_if(streams_, [](const std::shared_ptr<Stream>& old) {
        std::lock_guard streamLock(old->mutex);
        return old->stopped;
    });
    streams_.push_back(stream);
    ++opened_;
    return std::make_unique<Handle>(stream, width_, height_);
}

int FakeCameraSource::deliver(std::int64_t hostTimeUs, const std::string& id) {
    std::vector<std::shared_ptr<Stream>> streams;
    std::int64_t count = 0;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
        // Advances once per call, even when no stream takes the frame; streams fed by the same
        // call therefore show the same grey.
        count = delivered_++;
    }
    int taken = 0;
    for (const auto& stream : streams) {
        std::lock_guard lock(stream->mutex);
        if (stream->stopped || (!id.empty() && stream->id != id) || !stream->callbacks.frame)
            continue;
        stream->callbacks.frame(
            {hostTimeUs, pattern(width_, height_, leftGreyOf(count), greyOf(count))});
        ++taken;
    }
    return taken;
}

void FakeCameraSource::run(int perSecond) {
    std::lock_guard lock(mutex_);
    perSecond_ = perSecond;
    // A later call only changes the rate, which the running thread picks up on its next turn.
    if (!pacer_.joinable())
        pacer_ = std::thread([this] { pace(); });
}

void FakeCameraSource::pace() {
    while (!ending_) {
        int perSecond = 0;
        {
            std::lock_guard lock(mutex_);
            perSecond = perSecond_;
        }
        if (perSecond > 0)
            deliver(hostTimeUs());
        // At 30 per second the sleep is 33,333 microseconds, on top of the time spent delivering.
        // While stalled, the thread looks for a new rate every 10 ms.
        std::this_thread::sleep_for(
            std::chrono::microseconds(perSecond > 0 ? 1'000'000 / perSecond : 10'000));
    }
}

void FakeCameraSource::fail(const std::string& reason) {
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(mutex_);
        streams = streams_;
    }
    for (const auto& stream : streams) {
        std::lock_guard lock(stream->mutex);
        if (stream->stopped)
            continue;
        // Marked before the callback, so a stream reports failure at most once and a second fail()
        // passes it by.
        stream->stopped = true;
        if (stream->callbacks.failed)
            stream->callbacks.failed(reason);
    }
}

int FakeCameraSource::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int FakeCameraSource::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::ranges::count_if(streams_, [](const auto& stream) {
        std::lock_guard streamLock(stream->mutex);
        return !stream->stopped;
    }));
}

}  // namespace pimo_capture_native::testing_support
