/*
 * Captures frames from a V4L2 device and hands them to callbacks as pictures stamped in host-clock
 * microseconds. open looks the device up by id, and start sets it up in a fixed order: format,
 * mapped buffers, streaming, then the thread. That thread waits on both the device and an eventfd,
 * takes a filled buffer, converts it, gives the buffer back and then calls the frame callback. The
 * setup is complete before the thread starts, and stop wakes and joins the thread before the
 * destructor releases what it uses.
 */
#include "platform-linux/native/src/camera/V4l2CameraSource.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform-linux/native/src/camera/CameraDevices.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
// A request only: the driver may grant another number, and map goes by the number it returns.
constexpr std::uint32_t kBufferCount = 4;

// Repeats a call that a signal interrupted, so callers see only real results and errors.
int xioctl(int descriptor, unsigned long request, void* argument) {
    int result = 0;
    do
        result = ioctl(descriptor, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

struct Mapping {
    // MAP_FAILED, not null, marks an entry without memory, as that is what mmap returns on
    // failure.
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

struct CodecRelease {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

class V4l2CameraStream final : public CameraStream {
  public:
    ~V4l2CameraStream() override {
        // The thread reads the mappings and both descriptors, so it has to end before they are
        // released.
        stop();
        for (const Mapping& mapping : mappings_)
            if (mapping.start != MAP_FAILED)
                munmap(mapping.start, mapping.length);
        if (wake_ >= 0)
            close(wake_);
        if (device_ >= 0)
            close(device_);
    }

    static std::expected<std::unique_ptr<V4l2CameraStream>, std::string> start(
        const std::filesystem::path& node, CameraCallbacks callbacks) {
        std::unique_ptr<V4l2CameraStream> stream(new V4l2CameraStream());
        stream->callbacks_ = std::move(callbacks);
        stream->device_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        stream->wake_ = eventfd(0, EFD_CLOEXEC);
        // The steps run left to right and end at the first failure. The stream is then destroyed
        // with no thread started: stop returns at once, and the destructor frees whatever was set
        // up.
        if (stream->device_ < 0 || stream->wake_ < 0 || !stream->configure() || !stream->map() ||
            !stream->stream())
            return std::unexpected(kCameraUnavailable);
        // Started last, so no callback runs for a stream that failed to start. The bare pointer
        // holds because the destructor joins the thread. Both callbacks run on this thread.
        stream->thread_ = std::thread([raw = stream.get()] { raw->run(); });
        return stream;
    }

    void stop() override {
        // Makes a second stop do nothing. A thread that ended by itself after a failure is still
        // joinable, so it is joined here too.
        if (!thread_.joinable())
            return;
        const std::uint64_t one = 1;
        // The eventfd is never read, so it stays readable and the thread sees the request even if
        // it was busy converting when this was written.
        [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
        thread_.join();
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(device_, VIDIOC_STREAMOFF, &type);
    }

    int width() const override { return static_cast<int>(width_); }
    int height() const override { return static_cast<int>(height_); }

  private:
    V4l2CameraStream() = default;

    // YUYV near 1280×720, else MJPEG: the two formats every UVC camera offers.
    bool configure() {
        for (const std::uint32_t format : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
            v4l2_format wanted{};
            wanted.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            wanted.fmt.pix.width = kWidth;
            wanted.fmt.pix.height = kHeight;
            wanted.fmt.pix.pixelformat = format;
            wanted.fmt.pix.field = V4L2_FIELD_NONE;
            // The driver may accept the call but put in a format of its own, so success alone does
            // not prove that the format was taken.
            if (xioctl(device_, VIDIOC_S_FMT, &wanted) != 0 || wanted.fmt.pix.pixelformat != format)
                continue;
            format_ = format;
            // The driver may also have changed the size, so its answer counts, not the 1280 by 720
            // asked for. The stride is kept apart because rows can carry padding.
            width_ = wanted.fmt.pix.width;
            height_ = wanted.fmt.pix.height;
            stride_ = wanted.fmt.pix.bytesperline;
            if (format == V4L2_PIX_FMT_MJPEG) {
                const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
                decoder_.reset(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
                if (!decoder_ || avcodec_open2(decoder_.get(), codec, nullptr) < 0)
                    return false;
            }
            return width_ > 0 && height_ > 0;
        }
        return false;
    }

    bool map() {
        v4l2_requestbuffers request{};
        request.count = kBufferCount;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(device_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0)
            return false;
        for (std::uint32_t index = 0; index < request.count; ++index) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = index;
            if (xioctl(device_, VIDIOC_QUERYBUF, &buffer) != 0)
                return false;
            Mapping mapping;
            mapping.length = buffer.length;
            mapping.start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                 device_, buffer.m.offset);
            // Recorded before the check, so that the destructor also unmaps this buffer when
            // queueing it fails.
            mappings_.push_back(mapping);
            // Each buffer is queued before streaming starts, so that the driver has memory to fill
            // from the first frame on.
            if (mapping.start == MAP_FAILED || xioctl(device_, VIDIOC_QBUF, &buffer) != 0)
                return false;
        }
        return true;
    }

    bool stream() {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return xioctl(device_, VIDIOC_STREAMON, &type) == 0;
    }

    void run() {
        for (;;) {
            // Without a time limit, the thread sleeps until the device has a frame or an error, or
            // stop writes to the eventfd.
            std::array<pollfd, 2> waits{{{device_, POLLIN, 0}, {wake_, POLLIN, 0}}};
            if (poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return fail();
            }
            // Looked at before the device, so that a stop wins over a waiting frame and over a
            // device error, and no failure is reported for it.
            if ((waits[1].revents & POLLIN) != 0)
                return;
            if ((waits[0].revents & (POLLERR | POLLHUP)) != 0)
                return fail();
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (xioctl(device_, VIDIOC_DQBUF, &buffer) != 0) {
                // The device is opened non-blocking, so a wake without a filled buffer ends up
                // here and simply waits again.
                if (errno == EAGAIN)
                    continue;
                return fail();
            }
            // The driver's monotonic stamp is on the host clock; any other is replaced.
            const bool monotonic =
                (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            // A stamp of 12 s and 345678 µs becomes 12 * 1000000 + 345678 = 12345678.
            const std::int64_t hostUs =
                monotonic
                    ? std::int64_t{buffer.timestamp.tv_sec} * 1'000'000 + buffer.timestamp.tv_usec
                    : hostTimeUs();
            const bool damaged = (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0;
            // The picture must be complete before the buffer is queued again, because the driver
            // may then overwrite that memory. A damaged buffer is not converted, but it is still
            // given back.
            FramePtr picture = damaged ? FramePtr() : convert(buffer);
            if (xioctl(device_, VIDIOC_QBUF, &buffer) != 0)
                return fail();
            // Called after the buffer went back, so a slow receiver does not keep it from the
            // driver.
            if (picture && callbacks_.frame)
                callbacks_.frame(CameraFrame{hostUs, std::move(picture)});
        }
    }

    FramePtr convert(const v4l2_buffer& buffer) {
        const auto* bytes = static_cast<const std::uint8_t*>(mappings_[buffer.index].start);
        if (format_ == V4L2_PIX_FMT_MJPEG)
            return decode(bytes, buffer.bytesused);
        // A short buffer is dropped, as the copy would otherwise take in bytes that are not of
        // this frame. At 1280 by 720 with a stride of 2560, that is anything below 1843200 bytes.
        if (buffer.bytesused < std::size_t{stride_} * height_)
            return {};
        if (!pictures_)
            pictures_ = std::make_unique<PicturePool>(AV_PIX_FMT_YUYV422, static_cast<int>(width_),
                                                      static_cast<int>(height_));
        FramePtr frame = pictures_->picture();
        if (!frame)
            return {};
        // Copied row by row because the two strides can differ. YUYV takes two bytes a pixel, so a
        // row of 1280 pixels is 2560 bytes without the padding.
        for (std::uint32_t row = 0; row < height_; ++row)
            std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(row) * frame->linesize[0],
                        bytes + std::size_t{row} * stride_, std::size_t{width_} * 2);
        return frame;
    }

    FramePtr decode(const std::uint8_t* bytes, std::uint32_t length) {
        PacketPtr packet = allocatePacket();
        FramePtr frame = allocateFrame();
        // The packet gets memory of its own because FFmpeg wants padding behind the data, which
        // av_new_packet adds and the mapped buffer does not promise.
        if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(length)) < 0)
            return {};
        std::memcpy(packet->data, bytes, length);
        // A damaged picture is skipped: the next one follows within a frame's time.
        if (avcodec_send_packet(decoder_.get(), packet.get()) < 0 ||
            avcodec_receive_frame(decoder_.get(), frame.get()) < 0)
            return {};
        return frame;
    }

    // Each caller leaves run right after this, so a stream reports a failure at most once and
    // sends no frames after it.
    void fail() {
        if (callbacks_.failed)
            callbacks_.failed(kCameraStopped);
    }

    CameraCallbacks callbacks_;
    int device_ = -1;
    int wake_ = -1;
    std::uint32_t format_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t stride_ = 0;
    std::unique_ptr<PicturePool> pictures_;  // of the size above, once frames come
    std::vector<Mapping> mappings_;
    std::unique_ptr<AVCodecContext, CodecRelease> decoder_;
    std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<CameraStream>, std::string> V4l2CameraSource::open(
    const std::string& id, CameraCallbacks callbacks) {
    // The devices are read anew for each open, so the id is matched against what is connected now.
    for (const CameraDevice& camera : readCameraDevices(root_).cameras) {
        if (camera.id != id)
            continue;
        // The callbacks are moved inside the loop, yet only once, since both ways on from here
        // return.
        auto stream = V4l2CameraStream::start(camera.node, std::move(callbacks));
        if (!stream)
            return std::unexpected(std::move(stream.error()));
        return std::unique_ptr<CameraStream>(std::move(*stream));
    }
    return std::unexpected(kCameraUnavailable);
}

}  // namespace pimo_capture_native
