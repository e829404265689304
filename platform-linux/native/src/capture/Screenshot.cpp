/*
 * Takes one picture of the rectangle around all visible monitors and cuts it into a frame per
 * display. A capture works out that rectangle, optionally empties the shapes of this process's
 * windows and waits for the screen beneath to settle, then grabs and gives the shapes back. Shapes
 * that must stay empty longer move to a process-wide list behind a mutex, which restoreOwnWindows
 * drains later, over a connection it leases itself. The remaining functions tell whether hiding
 * could matter at all and do the costly setup ahead of the first capture.
 */
#include "platform-linux/native/src/capture/Screenshot.hpp"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform-linux/native/src/panels/FloatingPanels.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/x11/OwnWindows.hpp"

namespace pimo_capture_native {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The quiet time restarts with each relevant repaint, the limit does not: a single repaint at 40
// ms ends the wait at about 90 ms, while one every 20 ms runs into the limit at 300 ms.
constexpr milliseconds kRepaintQuiet{50};
constexpr milliseconds kRepaintLimit{300};
// Without the DAMAGE extension there is nothing to watch: a fixed pause.
constexpr milliseconds kRepaintPause{100};

spdlog::logger& captureLog() {
    static const std::string target = log::target("capture");
    return log::logger(target);
}

// The visible part of each monitor, and the rectangle that holds them all.
struct CaptureArea {
    std::vector<std::pair<std::uint32_t, PixelRect>> displays;
    PixelRect bounds;
};

// Works in root coordinates. Monitors of 1920x1080 at (0, 0) and 1280x1024 at (1920, 0) give the
// bounds {0, 0, 3200, 1080}, including the strip below the second one that no display shows.
std::expected<CaptureArea, CaptureError> captureArea(x11::Connection& connection) {
    auto monitors = activeMonitors(connection);
    if (!monitors || monitors->empty())
        return std::unexpected(CaptureError::noDisplays());
    Window root;
    int x, y;
    unsigned int width, height, border, depth;
    if (!XGetGeometry(connection.display(), connection.root(), &root, &x, &y, &width, &height,
                      &border, &depth))
        return std::unexpected(CaptureError::x11("XGetGeometry failed"));
    PixelRect screen{0, 0, static_cast<int>(width), static_cast<int>(height)};
    CaptureArea area;
    // Left and top start at the far edges and right and bottom at zero, so the first visible
    // monitor replaces all four.
    int left = screen.width, top = screen.height, right = 0, bottom = 0;
    for (const auto& monitor : *monitors) {
        // Clipped because the server refuses to read an image of the root beyond its edges; one
        // monitor reaching outside would otherwise fail the whole grab.
        auto visible = monitor.bounds.intersection(screen);
        if (visible.empty())
            continue;
        area.displays.emplace_back(monitor.id, visible);
        left = std::min(left, visible.x);
        top = std::min(top, visible.y);
        right = std::max(right, visible.x + visible.width);
        bottom = std::max(bottom, visible.y + visible.height);
    }
    if (area.displays.empty())
        return std::unexpected(CaptureError::noDisplays());
    area.bounds = {left, top, right - left, bottom - top};
    return area;
}

// A top-level window given an empty shape, with the shape it had.
struct HiddenShape {
    Window frame;
    PixelRect bounds;
    // False means that the window had no bounding shape of its own, which differs from a shape
    // with no rectangles.
    bool shaped;
    std::vector<XRectangle> rectangles;
    int ordering;
};

// Only queues the requests; both callers follow with XSync.
void giveShapesBack(x11::Connection& connection, const std::vector<HiddenShape>& hidden) {
    Display* display = connection.display();
    for (const auto& saved : hidden) {
        // A saved shape is set again even when its list is empty, whereas a mask of None removes
        // the shape and makes the window a plain rectangle again.
        if (saved.shaped)
            XShapeCombineRectangles(display, saved.frame, ShapeBounding, 0, 0,
                                    const_cast<XRectangle*>(saved.rectangles.data()),
                                    static_cast<int>(saved.rectangles.size()), ShapeSet,
                                    saved.ordering);
        else
            XShapeCombineMask(display, saved.frame, ShapeBounding, 0, 0, None, ShapeSet);
    }
}

// The windows that captures left hidden for the overlay after them.
struct KeptHidden {
    std::mutex mutex;  // guards `windows`
    std::vector<HiddenShape> windows;

    static KeptHidden& shared() {
        static KeptHidden instance;
        return instance;
    }
    bool contains(Window frame) {
        std::lock_guard lock(mutex);
        return std::ranges::any_of(
            windows, [frame](const HiddenShape& each) { return each.frame == frame; });
    }
};

// This process's windows off the screen while it lives: each top-level window that shows one gets
// an empty bounding shape, and its own shape back at the end unless they are kept hidden.
class HiddenWindows {
  public:
    explicit HiddenWindows(x11::Connection& connection) : connection_(connection) {}
    // Every way out of a capture, early returns included, gives back the shapes still held here.
    ~HiddenWindows() { restore(); }
    HiddenWindows(const HiddenWindows&) = delete;
    HiddenWindows& operator=(const HiddenWindows&) = delete;

    void hide(const std::vector<TopLevel>& windows);
    // Waits until the server and the windows under ours have painted what ours covered.
    void waitForRepaint(std::stop_token stop);
    std::size_t count() const { return saved_.size(); }
    // Hands the hidden windows to `restoreOwnWindows`.
    void keepHidden();

  private:
    bool coversHidden(const XRectangle& area) const;
    void restore();

    x11::Connection& connection_;
    std::vector<HiddenShape> saved_;
    // Stays None without the DAMAGE extension or when there is nothing to hide; waitForRepaint
    // then falls back to the fixed pause.
    Damage damage_ = None;
    // Added to XDamageNotify to recognise damage reports in the event queue; read only when
    // `damage_` is set.
    int damageEvents_ = -1;
};

void HiddenWindows::hide(const std::vector<TopLevel>& windows) {
    if (windows.empty() || !connection_.hasShape())
        return;
    Display* display = connection_.display();
    // The watch begins before the first shape changes, or early repaints would go unnoticed. Raw
    // rectangles are reported one by one, without having to subtract the damage in between.
    if (connection_.hasDamage(&damageEvents_))
        damage_ = XDamageCreate(display, connection_.root(), XDamageReportRawRectangles);
    auto& kept = KeptHidden::shared();
    for (const auto& window : windows) {
        // Still hidden by an earlier capture: its empty shape is not the one to give back.
        if (kept.contains(window.frame))
            continue;
        HiddenShape saved{window.frame, window.bounds, false, {}, Unsorted};
        int boundingShaped = 0, clipShaped = 0, bx, by, cx, cy;
        unsigned int bw, bh, cw, ch;
        // A window that cannot be queried, for instance because it has just been destroyed, is
        // neither hidden nor saved.
        if (!XShapeQueryExtents(display, window.frame, &boundingShaped, &bx, &by, &bw, &bh,
                                &clipShaped, &cx, &cy, &cw, &ch))
            continue;
        if (boundingShaped) {
            int count = 0;
            XRectangle* rectangles =
                XShapeGetRectangles(display, window.frame, ShapeBounding, &count, &saved.ordering);
            // Null with a count of 0 is kept as an empty shape. Null with any other count leaves
            // the window visible, since its shape could not be given back later.
            if (rectangles == nullptr && count != 0)
                continue;
            saved.shaped = true;
            saved.rectangles.assign(rectangles, rectangles + count);
            if (rectangles)
                XFree(rectangles);
        }
        // No rectangles at all make the window invisible while it stays mapped, so the window
        // manager sees no unmapping.
        XShapeCombineRectangles(display, window.frame, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                                Unsorted);
        saved_.push_back(std::move(saved));
    }
    // Waits until the server has applied the empty shapes. False keeps queued events, because the
    // damage reports among them are what waitForRepaint reads.
    XSync(display, False);
}

// Keeps repaints elsewhere, such as a video playing beside our windows, from prolonging the wait.
bool HiddenWindows::coversHidden(const XRectangle& area) const {
    PixelRect damaged{area.x, area.y, area.width, area.height};
    for (const auto& saved : saved_)
        if (!saved.bounds.intersection(damaged).empty())
            return true;
    return false;
}

void HiddenWindows::waitForRepaint(std::stop_token stop) {
    if (saved_.empty())
        return;
    auto start = Clock::now();
    if (damage_ == None) {
        while (!stop.stop_requested() && Clock::now() - start < kRepaintPause)
            std::this_thread::sleep_for(milliseconds(5));
        return;
    }
    Display* display = connection_.display();
    // The start counts as a repaint, so a screen that reports nothing is still watched for the
    // full quiet time.
    auto lastRepaint = start;
    for (;;) {
        // Empties the queue before looking at the clock, so that reports already delivered count;
        // other events are dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageEvents_ + XDamageNotify &&
                coversHidden(reinterpret_cast<XDamageNotifyEvent&>(event).area))
                lastRepaint = Clock::now();
        }
        auto now = Clock::now();
        if (stop.stop_requested() || connection_.lost() || now - lastRepaint >= kRepaintQuiet ||
            now - start >= kRepaintLimit)
            return;
        // Sleeps until the server sends something, but 5 ms at most, so that a stop request and
        // both time limits are noticed on a silent connection.
        pollfd socket{ConnectionNumber(display), POLLIN, 0};
        poll(&socket, 1, 5);
    }
}

void HiddenWindows::keepHidden() {
    auto& kept = KeptHidden::shared();
    std::lock_guard lock(kept.mutex);
    // With the list emptied, restore has no shapes to give back but still ends the damage watch
    // and clears the queue.
    std::ranges::move(saved_, std::back_inserter(kept.windows));
    saved_.clear();
}

void HiddenWindows::restore() {
    Display* display = connection_.display();
    if (connection_.lost())
        return;
    giveShapesBack(connection_, saved_);
    if (damage_ != None)
        XDamageDestroy(display, damage_);
    // Once the server has handled the destroy request, no further report can follow, so the loop
    // below catches the last of them.
    XSync(display, False);
    // Damage reports still queued would reach the connection's next user.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

}  // namespace

std::expected<std::vector<CapturedDisplay>, CaptureError> captureAllDisplays(bool excludeOwnWindows,
                                                                             std::stop_token stop,
                                                                             OwnWindowsAfter after,
                                                                             ServerCopy copy) {
    auto lease = x11::connect();
    if (!lease)
        return std::unexpected(CaptureError::x11(lease.error()));
    auto& connection = **lease;
    auto area = captureArea(connection);
    if (!area)
        return std::unexpected(area.error());

    // Declared after the lease and therefore destroyed before it: restoring needs the connection.
    std::optional<HiddenWindows> hidden;
    if (excludeOwnWindows) {
        auto own = OwnWindows::read(connection);
        hidden.emplace(connection);
        if (auto shown = ownTopLevels(connection, own))
            hidden->hide(*shown);
        hidden->waitForRepaint(stop);
    }
    auto start = Clock::now();
    // Read from the server's copy, the frames hold exactly the pixels the overlays will show.
    auto kept = copy == ServerCopy::Kept ? copyRoot(connection, area->bounds) : nullptr;
    // The copy begins at its own (0, 0), so the offset of the bounds is left out here. Without a
    // copy the root itself is read.
    auto grabbed = kept ? grabDrawable(connection, kept->pixmap(),
                                       {0, 0, area->bounds.width, area->bounds.height}, 0)
                        : grabRoot(connection, area->bounds);
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Read now because keepHidden empties the list.
    std::size_t hiddenCount = hidden ? hidden->count() : 0;
    // A caller that gave up waiting will not restore them.
    if (hidden && grabbed && after == OwnWindowsAfter::KeptHidden && !stop.stop_requested())
        hidden->keepHidden();
    // Windows not kept hidden return here, before the frames are built and before a failed grab is
    // reported, which keeps their absence short.
    hidden.reset();
    if (!grabbed)
        return std::unexpected(CaptureError::x11(grabbed.error()));

    // All frames share one block of pixels and differ in their rectangle, which is relative to the
    // bounds: with bounds starting at x 100, a display at x 1920 is cut at 1820.
    std::vector<CapturedDisplay> frames;
    for (const auto& [id, visible] : area->displays)
        frames.push_back({id,
                          *grabbed,
                          {visible.x - area->bounds.x, visible.y - area->bounds.y, visible.width,
                           visible.height},
                          kept});
    if (excludeOwnWindows) {
        captureLog().info("captured {} display(s) in {:.4f}s with {} own window(s) hidden",
                          frames.size(), elapsed, hiddenCount);
    } else {
        for (const auto& frame : frames)
            captureLog().info("display {}: captured in {:.4f}s", frame.id, elapsed);
    }
    return frames;
}

void restoreOwnWindows() {
    std::vector<HiddenShape> hidden;
    {
        auto& kept = KeptHidden::shared();
        std::lock_guard lock(kept.mutex);
        // Taking the whole list under the lock lets the X11 calls run without it, and a second
        // caller finds nothing left to restore.
        hidden.swap(kept.windows);
    }
    if (hidden.empty())
        return;
    auto lease = x11::connect();
    if (!lease) {
        captureLog().error("own windows stay hidden: {}", lease.error());
        return;
    }
    auto& connection = **lease;
    if (connection.lost())
        return;
    giveShapesBack(connection, hidden);
    XSync(connection.display(), False);
}

// Whatever cannot be determined counts as yes: a needless wait costs less than an own window in
// the picture.
bool ownWindowsMayAppear() {
    // A card off screen for the capture may have just been unmapped: the grab waits for the screen
    // under it as for a window shown.
    if (panels::mayAppear())
        return true;
    auto lease = x11::connect();
    if (!lease)
        return true;
    auto own = OwnWindows::read(**lease);
    auto shown = ownTopLevels(**lease, own);
    return !shown || !shown->empty();
}

// Failures are ignored, since a capture connects and allocates for itself. Using the same bounds
// as a capture makes the waiting segment large enough while the monitor layout stays as it is.
void prewarmCapture() {
    auto lease = x11::connect();
    if (!lease)
        return;
    if (auto area = captureArea(**lease))
        prepareSegment(**lease, area->bounds);
}

}  // namespace pimo_capture_native
