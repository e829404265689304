/*
 * Turns the native module's display records and frozen frames into the core's displays and RGBA
 * images. A capture reads the display list first, then freezes the screens into one native batch,
 * then walks the batch by index, pairing each frame with its display by id and converting it into
 * an image of its own. The batch lives only as long as that walk; what is returned does not borrow
 * from the display list or the images' native source. The LinuxPlatform methods at the end mostly
 * forward to these functions.
 */
#include "platform-linux/src/capture.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"
#include "platform-linux/src/window_list.hpp"

namespace pimo_capture_platform_linux::capture {

using pimo_capture_core::Error;
using pimo_capture_core::Result;
using pimo_capture_core::geometry::Display;
using pimo_capture_core::geometry::DisplayId;
using pimo_capture_core::image::RgbaImage;
using pimo_capture_core::ports::DisplayFrame;
namespace timeline = pimo_capture_core::capture::timeline;

namespace {

// A frame side as the image takes it; nothing when it does not fit 32 bits.
std::optional<std::uint32_t> side(intptr_t pixels) {
    // Compared in the widest unsigned type, so the test holds whatever the width of intptr_t:
    // 4294967295 passes, 4294967296 gives nothing. Zero passes too.
    if (pixels < 0 ||
        static_cast<std::uintmax_t>(pixels) > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(pixels);
}

// The frame's pixels kept on the X server for its overlay; empty when none are kept.
std::shared_ptr<const void> server_picture(const vq_capture_batch* batch, intptr_t index) {
    // The null case returns early because a shared_ptr built with a deleter would call it even for
    // a null pointer. Otherwise the last copy of the pointer frees the picture, and its holders
    // need not know the native type.
    vq_server_picture* picture = vq_capture_frame_server_picture(batch, index);
    if (picture == nullptr)
        return nullptr;
    return {picture, vq_server_picture_free};
}

}  // namespace

// Asks twice: with no buffer for the count, then with a buffer of that size for the records.
Result<std::vector<Display>> displays() {
    intptr_t count = vq_list_displays(nullptr, 0);
    if (count < 0)
        return std::unexpected(platform("XRRGetMonitors failed"));
    std::vector<vq_display> records(static_cast<std::size_t>(count));
    intptr_t written = vq_list_displays(records.data(), count);
    if (written < 0)
        return std::unexpected(platform("display list failed"));
    // The set of displays can change between the two calls. With a count of 3 and 2 written, only
    // 2 records are filled; with a count of 2 and 3 reported, only 2 fit the buffer. The smaller
    // number is right in both cases.
    auto used = static_cast<std::size_t>(std::min(count, written));
    std::vector<Display> list;
    list.reserve(used);
    for (std::size_t i = 0; i < used; ++i) {
        const vq_display& record = records[i];
        list.push_back(
            {{record.id}, {record.x, record.y, record.width, record.height}, record.scale});
    }
    return list;
}

std::optional<DisplayId> display_under_cursor() {
    std::uint32_t id = vq_display_under_cursor();
    if (id == 0)
        return std::nullopt;
    return DisplayId{id};
}

// Width and height must be those the batch reports for this same frame, since the buffer is sized
// from them alone.
Result<RgbaImage> render_frame(const vq_capture_batch* batch, intptr_t index, std::uint32_t width,
                               std::uint32_t height) {
    // The conversion sets every byte: the buffer is not cleared first.
    return RgbaImage::create_written(
        width, height, [&](std::span<std::uint8_t> pixels) -> Result<void> {
            if (!vq_capture_frame_render(batch, index, pixels.data(),
                                         static_cast<intptr_t>(pixels.size())))
                return std::unexpected(platform("frame conversion failed"));
            return {};
        });
}

// One unreadable or unconvertible frame fails the whole call and drops the images already made;
// only a frame whose display is not in the list is skipped.
Result<std::vector<DisplayFrame>> capture_all_displays(bool exclude_own_windows) {
    auto list = displays();
    if (!list)
        return std::unexpected(list.error());

    vq_capture_batch* batch = nullptr;
    ffi::ErrorBuffer error(ffi::kShortErrorCapacity);
    std::int32_t code =
        vq_capture_all_displays(exclude_own_windows, &batch, error.data(), error.capacity());
    // Refused permission has its own error, so callers can tell it from other failures, which
    // carry the native text.
    if (code == VQ_CAPTURE_PERMISSION_DENIED)
        return std::unexpected(Error::permission_denied());
    if (code != VQ_CAPTURE_OK)
        return std::unexpected(error.error());
    timeline::mark("pixels");
    // Success without a batch means there is nothing to show: an empty list, not an error.
    if (batch == nullptr)
        return std::vector<DisplayFrame>{};
    // Takes ownership before the first return inside the loop, so an early error there frees the
    // batch as well.
    std::unique_ptr<vq_capture_batch, void (*)(vq_capture_batch*)> owned(batch, vq_capture_free);

    std::vector<DisplayFrame> frames;
    intptr_t count = vq_capture_count(batch);
    for (intptr_t index = 0; index < count; ++index) {
        std::uint32_t id = 0;
        intptr_t width = 0;
        intptr_t height = 0;
        if (!vq_capture_frame_info(batch, index, &id, &width, &height))
            return std::unexpected(platform("frame info"));
        auto pixelWidth = side(width);
        auto pixelHeight = side(height);
        // The product is taken in 64 bits, where two 32-bit sides cannot overflow; in 32 bits
        // 65536 × 65536 would wrap to 0. The limit is divided by 4, the bytes of an RGBA pixel,
        // because multiplying the product could overflow: 1920 × 1080 is 2073600 pixels, or
        // 8294400 bytes.
        if (!pixelWidth || !pixelHeight ||
            std::uint64_t{*pixelWidth} * *pixelHeight > std::vector<std::uint8_t>().max_size() / 4)
            return std::unexpected(platform("frame info"));
        auto display = std::find_if(list->begin(), list->end(),
                                    [&](const Display& each) { return each.id.value == id; });
        if (display == list->end()) {
            pimo_capture_core::log::warn(
                kLogTarget, "captured display not in display list; skipping display_id={}", id);
            continue;
        }
        auto image = render_frame(batch, index, *pixelWidth, *pixelHeight);
        if (!image)
            return std::unexpected(image.error());
        frames.push_back({*display, std::move(*image), server_picture(batch, index)});
        timeline::mark("rgba");
    }
    return frames;
}

}  // namespace pimo_capture_platform_linux::capture

namespace pimo_capture_platform_linux {

using pimo_capture_core::Result;

Result<std::vector<pimo_capture_core::ports::DisplayFrame>> LinuxPlatform::capture_all_displays(
    bool exclude_own_windows) {
    return capture::capture_all_displays(exclude_own_windows);
}

Result<std::vector<pimo_capture_core::geometry::Display>> LinuxPlatform::displays() {
    return capture::displays();
}

// Having no display under the pointer is a success with an empty optional, not an error.
Result<std::optional<pimo_capture_core::geometry::DisplayId>>
LinuxPlatform::display_under_cursor() {
    return capture::display_under_cursor();
}

Result<std::vector<pimo_capture_core::window::WindowInfo>> LinuxPlatform::visible_windows() {
    return window_list::visible_windows();
}

Result<void> LinuxPlatform::open_screen_capture_settings() {
    return std::unexpected(pimo_capture_core::Error::not_supported());
}

}  // namespace pimo_capture_platform_linux
