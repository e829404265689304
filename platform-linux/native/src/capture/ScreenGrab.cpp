#include "platform-linux/native/src/capture/ScreenGrab.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform-linux/native/src/media/PictureMemory.hpp"

namespace pimo_capture_native::x11 {

// A System V shared-memory segment that the server has attached as well.
struct Segment {
    XShmSegmentInfo info{};
    std::size_t size = 0;
    Segment() { info.shmaddr = nullptr; }
    ~Segment() {
        if (info.shmaddr != nullptr)
            shmdt(info.shmaddr);
    }
};

// One connection's segments. A segment in use belongs to the pixels grabbed into it; when they are
// released it comes back here, from whatever thread released them.
struct SegmentPool {
    std::mutex mutex;  // guards `idle` and `retired`
    std::vector<std::unique_ptr<Segment>> idle;
    // Still attached on the server; detached by the next grab, which holds the connection.
    std::vector<std::unique_ptr<Segment>> retired;
    // The server could not attach the module's memory (it runs on another machine).
    bool unavailable = false;
};

}  // namespace pimo_capture_native::x11

namespace pimo_capture_native {

using x11::Segment;
using x11::SegmentPool;

namespace {

// At most one idle segment is kept, the largest: a screen's worth of memory waiting for the next
// capture, which smaller grabs between two captures (a recording's erased windows) do not displace.
void giveBack(const std::weak_ptr<SegmentPool>& weakPool, Segment* segment) {
    std::unique_ptr<Segment> owned(segment);
    auto pool = weakPool.lock();
    if (!pool)
        return;  // the connection closed, and with it the server's side of the segment
    std::lock_guard lock(pool->mutex);
    if (!pool->idle.empty() && pool->idle.front()->size < owned->size) {
        pool->retired.push_back(std::move(pool->idle.front()));
        pool->idle.clear();
    }
    if (pool->idle.empty())
        pool->idle.push_back(std::move(owned));
    else
        pool->retired.push_back(std::move(owned));
}

std::unique_ptr<Segment> createSegment(x11::Connection& connection, SegmentPool& pool,
                                       std::size_t size) {
    auto segment = std::make_unique<Segment>();
    segment->size = size;
    segment->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment->info.shmid < 0)
        return nullptr;
    void* address = shmat(segment->info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(segment->info.shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    segment->info.shmaddr = static_cast<char*>(address);
    segment->info.readOnly = False;
    auto errors = connection.errorCount();
    XShmAttach(connection.display(), &segment->info);
    bool attached = connection.syncedWithoutErrors(errors);
    // Marked for removal now: the kernel frees it once both sides have let go, even after a crash.
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    if (!attached) {
        pool.unavailable = true;
        return nullptr;
    }
    return segment;
}

// A segment of at least `size` bytes, attached on the server; null when shared memory cannot be
// used with this server.
std::shared_ptr<Segment> acquireSegment(x11::Connection& connection, std::size_t size) {
    if (!connection.hasShm())
        return nullptr;
    auto& pool = connection.segments();
    if (!pool)
        pool = std::make_shared<SegmentPool>();
    if (pool->unavailable)
        return nullptr;
    std::vector<std::unique_ptr<Segment>> detach;
    std::unique_ptr<Segment> chosen;
    {
        std::lock_guard lock(pool->mutex);
        detach = std::move(pool->retired);
        pool->retired.clear();
        for (auto& segment : pool->idle) {
            if (!chosen && segment->size >= size)
                chosen = std::move(segment);
            else
                detach.push_back(std::move(segment));  // too small for this screen
        }
        pool->idle.clear();
    }
    for (auto& segment : detach)
        XShmDetach(connection.display(), &segment->info);
    if (!detach.empty())
        XFlush(connection.display());
    if (!chosen)
        chosen = createSegment(connection, *pool, size);
    if (!chosen)
        return nullptr;
    return std::shared_ptr<Segment>(
        chosen.release(), [weakPool = std::weak_ptr<SegmentPool>(pool)](Segment* segment) {
            giveBack(weakPool, segment);
        });
}

// An image of the root's visual and depth over `info` (no server request).
// `depth` 0 is the root's.
XImage* shmImage(x11::Connection& connection, XShmSegmentInfo* info, const PixelRect& area,
                 int depth = 0) {
    Display* display = connection.display();
    int screen = connection.screen();
    return XShmCreateImage(display, DefaultVisual(display, screen),
                           depth ? static_cast<unsigned>(depth) : DefaultDepth(display, screen),
                           ZPixmap, nullptr, info, static_cast<unsigned>(area.width),
                           static_cast<unsigned>(area.height));
}

std::size_t segmentSize(x11::Connection& connection, const PixelRect& area, int depth = 0) {
    XShmSegmentInfo probe{};
    XImage* image = shmImage(connection, &probe, area, depth);
    if (image == nullptr)
        return 0;
    auto size = rowsBytes(static_cast<std::size_t>(image->bytes_per_line), area.height);
    XDestroyImage(image);
    return size;
}

PixelFormat formatOf(x11::Connection& connection, const XImage& image) {
    PixelFormat format{image.bits_per_pixel, image.byte_order == MSBFirst, image.red_mask,
                       image.green_mask, image.blue_mask};
    if (format.redMask == 0) {
        // An image of a pixmap has no visual: its colours are laid out as the root's (a 32-bit
        // window's adds alpha above them).
        const Visual* visual = DefaultVisual(connection.display(), connection.screen());
        format.redMask = visual->red_mask;
        format.greenMask = visual->green_mask;
        format.blueMask = visual->blue_mask;
    }
    return format;
}

std::string lostOr(x11::Connection& connection, std::string text) {
    return connection.lost() ? "connection to the X server was lost" : std::move(text);
}

}  // namespace

void prepareSegment(x11::Connection& connection, const PixelRect& area) {
    if (area.empty() || !connection.hasShm())
        return;
    // A first write and read of 33 MB (a 4K screen) costs thousands of page faults on each side:
    // taken now, not by the first capture. The segment goes straight back to the pool.
    auto grabbed = grabRoot(connection, area);
    if (!grabbed)
        return;
    const auto& pixels = **grabbed;
    const volatile std::uint8_t* bytes = pixels.data;
    const auto length = static_cast<std::size_t>(pixels.bytesPerLine) * pixels.height;
    for (std::size_t at = 0; at < length; at += 4096)
        (void)bytes[at];
}

std::expected<std::shared_ptr<ScreenPixels>, std::string> grabRoot(x11::Connection& connection,
                                                                   const PixelRect& area) {
    return grabDrawable(connection, connection.root(), area, 0);
}

std::expected<std::shared_ptr<ScreenPixels>, std::string> grabDrawable(x11::Connection& connection,
                                                                       Drawable drawable,
                                                                       const PixelRect& area,
                                                                       int depth) {
    Display* display = connection.display();
    std::size_t size = connection.hasShm() ? segmentSize(connection, area, depth) : 0;
    if (auto segment = size ? acquireSegment(connection, size) : nullptr) {
        XImage* image = shmImage(connection, &segment->info, area, depth);
        if (image == nullptr)
            return std::unexpected("XShmCreateImage failed");
        image->data = segment->info.shmaddr;
        auto errors = connection.errorCount();
        bool grabbed = XShmGetImage(display, drawable, image, area.x, area.y, AllPlanes);
        auto pixels = std::make_shared<ScreenPixels>();
        pixels->data = reinterpret_cast<std::uint8_t*>(segment->info.shmaddr);
        pixels->bytesPerLine = image->bytes_per_line;
        pixels->width = area.width;
        pixels->height = area.height;
        pixels->format = formatOf(connection, *image);
        pixels->owner = std::move(segment);
        image->data = nullptr;
        XDestroyImage(image);
        if (!grabbed || connection.errorCount() != errors || connection.lost())
            return std::unexpected(lostOr(connection, "XShmGetImage failed"));
        return pixels;
    }

    return grabPlain(connection, drawable, area);
}

std::expected<std::shared_ptr<ScreenPixels>, std::string> grabRootPlain(x11::Connection& connection,
                                                                        const PixelRect& area) {
    return grabPlain(connection, connection.root(), area);
}

std::expected<std::shared_ptr<ScreenPixels>, std::string> grabPlain(x11::Connection& connection,
                                                                    Drawable drawable,
                                                                    const PixelRect& area) {
    Display* display = connection.display();
    auto errors = connection.errorCount();
    XImage* image = XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr || connection.errorCount() != errors || connection.lost()) {
        if (image)
            XDestroyImage(image);
        return std::unexpected(lostOr(connection, "XGetImage failed"));
    }
    // Xlib's image ends at the last pixel, and libswscale reads past it when it converts the grab.
    const auto stride = static_cast<std::size_t>(image->bytes_per_line);
    auto rows = allocateRows(stride, area.height);
    if (rows == nullptr) {
        XDestroyImage(image);
        return std::unexpected(std::string("out of memory"));
    }
    std::memcpy(rows.get(), image->data, stride * static_cast<std::size_t>(area.height));
    auto pixels = std::make_shared<ScreenPixels>();
    pixels->data = rows.get();
    pixels->bytesPerLine = image->bytes_per_line;
    pixels->width = area.width;
    pixels->height = area.height;
    pixels->format = formatOf(connection, *image);
    pixels->owner = std::move(rows);
    XDestroyImage(image);
    return pixels;
}

}  // namespace pimo_capture_native
