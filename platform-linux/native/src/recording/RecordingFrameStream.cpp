#include "platform-linux/native/src/recording/RecordingFrameStream.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "platform-linux/native/src/capture/ScreenGrab.hpp"
#include "platform-linux/native/src/recording/Nv12Converter.hpp"
#include "platform-linux/native/src/recording/RecordingOwnWindows.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/src/x11/WindowList.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"
#include "platform-linux/native/src/x11/XWindows.hpp"

namespace pimo_capture_native {

namespace {

constexpr const char* kConnectionLost = "The connection to the X server was lost";

void sleepUntil(std::int64_t hostUs) {
    timespec due{static_cast<time_t>(hostUs / 1'000'000),
                 static_cast<long>(hostUs % 1'000'000 * 1'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

PointRect inPoints(const PixelRect& pixels, int scale) {
    return toPoints(pixels, std::max(scale, 1));
}

}  // namespace

RecordingStreamConfiguration recordingConfiguration(double widthPt, double heightPt, int scale,
                                                    RecordingQuality quality) {
    RecordingStreamConfiguration configuration;
    configuration.size = dimensions(quality, widthPt, heightPt, scale);
    configuration.scale = scale;
    return configuration;
}

struct RecordingFrameStream::Capture {
    Capture(x11::Lease held, const RecordingCaptureSource& source,
            const RecordingStreamConfiguration& configuration,
            std::shared_ptr<RecordingDelegate> delegate, Sink sink)
        : lease(std::move(held)),
          source(source),
          configuration(configuration),
          delegate(std::move(delegate)),
          sink(std::move(sink)),
          converter(configuration.size.width, configuration.size.height,
                    static_cast<std::size_t>(configuration.queueDepth)) {}

    x11::Lease lease;
    RecordingCaptureSource source;
    RecordingStreamConfiguration configuration;
    std::shared_ptr<RecordingDelegate> delegate;
    Sink sink;
    Nv12Converter converter;

    int damageEventBase = 0;
    Damage damage = None;
    XserverRegion parts = None;
    // A window recording: the top-level window that shows it (a manager's frame, or the window
    // itself), its area with the border, its redirected pixmap, and the window's bounds.
    Window topLevel = None;
    PixelRect outer;
    Pixmap pixmap = None;
    int depth = 0;
    bool redirected = false;
    bool mapped = true;
    PixelRect bounds;
    // A change not yet delivered as a frame; the first tick always delivers one.
    bool dirty = true;
    // An area recording: keeps our own windows out of its frames.
    std::optional<OwnWindowEraser> eraser;

    Display* display() { return lease->display(); }

    std::expected<void, std::string> setUp() {
        auto& connection = *lease;
        Display* d = display();
        int fixesEvent = 0, fixesError = 0, major = 0, minor = 0;
        // Both extensions answer only a client that has told them its version.
        if (!connection.hasDamage(&damageEventBase) || !XDamageQueryVersion(d, &major, &minor) ||
            !XFixesQueryExtension(d, &fixesEvent, &fixesError) ||
            !XFixesQueryVersion(d, &major, &minor) || major < 2)
            return std::unexpected(std::string("X11: the DAMAGE and XFIXES extensions are needed"));
        auto errors = connection.errorCount();
        if (source.kind == RecordingCaptureSource::Kind::window) {
            int compositeEvent = 0, compositeError = 0;
            if (!XCompositeQueryExtension(d, &compositeEvent, &compositeError) ||
                !XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2))
                return std::unexpected(std::string("X11: the Composite extension is needed"));
            auto top = x11::topLevelOf(connection, source.window);
            if (!top)
                return std::unexpected(std::string(kWindowGone));
            topLevel = *top;
            XSelectInput(d, topLevel, StructureNotifyMask);
            if (topLevel != source.window)
                XSelectInput(d, source.window, StructureNotifyMask);
            XCompositeRedirectWindow(d, topLevel, CompositeRedirectAutomatic);
            redirected = true;
            if (auto measured = measure(); !measured)
                return measured;
            damage = XDamageCreate(d, topLevel, XDamageReportNonEmpty);
        } else {
            auto started = OwnWindowEraser::start(connection, source.area);
            if (!started)
                return std::unexpected(started.error());
            eraser = std::move(*started);
            // A compositing manager may refuse the eraser a redirection: that is no failure.
            errors = connection.errorCount();
            damage = XDamageCreate(d, connection.root(), XDamageReportNonEmpty);
        }
        parts = XFixesCreateRegion(d, nullptr, 0);
        if (!connection.syncedWithoutErrors(errors))
            return std::unexpected(connection.lost() ? std::string(kConnectionLost)
                                                     : std::string(kWindowGone));
        return {};
    }

    // Reads where the window is and names its pixmap anew.
    std::expected<void, std::string> measure() {
        auto& connection = *lease;
        auto seen = x11::attributes(connection, topLevel);
        auto measured = windowBounds(connection, source.window);
        if (!seen || !measured)
            return std::unexpected(std::string(kWindowGone));
        XWindowAttributes layout{};
        if (!XGetWindowAttributes(display(), topLevel, &layout))
            return std::unexpected(std::string(kWindowGone));
        outer = seen->outer;
        depth = layout.depth;
        bounds = *measured;
        mapped = seen->viewable;
        if (pixmap != None)
            XFreePixmap(display(), pixmap);
        pixmap = mapped ? XCompositeNameWindowPixmap(display(), topLevel) : None;
        return {};
    }

    // Reads the events since the last tick: damage, moves, maps and the window's end.
    std::expected<void, std::string> readEvents() {
        Display* d = display();
        bool damaged = false;
        bool moved = false;
        while (!lease->lost() && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == damageEventBase + XDamageNotify) {
                damaged = true;
            } else if (eraser) {
                eraser->notice(event);
            } else if (event.type == DestroyNotify) {
                if (event.xdestroywindow.window == topLevel ||
                    event.xdestroywindow.window == source.window)
                    return std::unexpected(std::string(kWindowGone));
            } else if (event.type == ConfigureNotify || event.type == MapNotify ||
                       event.type == UnmapNotify || event.type == ReparentNotify) {
                moved = true;
            }
        }
        if (lease->lost())
            return std::unexpected(std::string(kConnectionLost));
        if (damaged) {
            XDamageSubtract(d, damage, None, parts);
            if (source.kind == RecordingCaptureSource::Kind::window) {
                dirty = true;
            } else {
                int count = 0;
                XRectangle* rectangles = XFixesFetchRegion(d, parts, &count);
                for (int i = 0; i < count && !dirty; ++i)
                    dirty = !source.area
                                 .intersection({rectangles[i].x, rectangles[i].y,
                                                rectangles[i].width, rectangles[i].height})
                                 .empty();
                if (rectangles)
                    XFree(rectangles);
            }
        }
        if (moved && source.kind == RecordingCaptureSource::Kind::window) {
            if (auto top = x11::topLevelOf(*lease, source.window); top && *top != topLevel)
                return std::unexpected(std::string(kWindowGone));
            if (auto measured = measure(); !measured)
                return measured;
            dirty = true;
        }
        if (lease->lost())
            return std::unexpected(std::string(kConnectionLost));
        return {};
    }

    // One tick at host time `dueUs`: an idle sample, a complete frame, or a change dropped.
    // The ticks due at `missedUs` were skipped because the stream ran late: when nothing changed
    // meanwhile they showed the same picture, and are delivered as idle too.
    std::expected<void, std::string> tick(std::int64_t dueUs,
                                          std::span<const std::int64_t> missedUs,
                                          std::atomic<std::int64_t>& dropped) {
        if (auto read = readEvents(); !read)
            return read;
        bool isWindow = source.kind == RecordingCaptureSource::Kind::window;
        if (!dirty || (isWindow && (!mapped || pixmap == None))) {
            for (std::int64_t missed : missedUs)
                sink(ScreenSample{RecordingFrameStatus::idle, missed, nullptr, std::nullopt});
            sink(ScreenSample{RecordingFrameStatus::idle, dueUs, nullptr, std::nullopt});
            return {};
        }
        if (!converter.hasRoom()) {
            ++dropped;
            return {};
        }
        PixelRect screen = isWindow ? bounds : source.area;
        auto pixels = isWindow ? grabDrawable(*lease, pixmap,
                                              PixelRect{bounds.x - outer.x, bounds.y - outer.y,
                                                        bounds.width, bounds.height}
                                                  .intersection({0, 0, outer.width, outer.height}),
                                              depth)
                               : grabRoot(*lease, source.area);
        if (!pixels) {
            if (lease->lost())
                return std::unexpected(std::string(kConnectionLost));
            ++dropped;  // the window changed under the grab; the next tick tries again
            return {};
        }
        if (eraser)
            eraser->erase(*lease, source.area, **pixels);
        // libswscale takes the colour of an odd row's last pixel together with the pixel after the
        // row, which is the next row's first: the picture loses its odd last column and row (the
        // frame's sides are even anyway) rather than showing a stripe of another colour there.
        const auto even = [](int side) { return side > 2 ? side & ~1 : side; };
        const PixelRect shown{0, 0, even((*pixels)->width), even((*pixels)->height)};
        screen.width -= (*pixels)->width - shown.width;
        screen.height -= (*pixels)->height - shown.height;
        auto converted = converter.convert(**pixels, shown);
        if (!converted) {
            ++dropped;
            return {};
        }
        double scale = std::max(configuration.scale, 1);
        const PixelRect& content = converted->content;
        RecordingFrameInfo info{
            inPoints(screen, configuration.scale),
            {content.x / scale, content.y / scale, content.width / scale, content.height / scale},
            scale};
        sink(
            ScreenSample{RecordingFrameStatus::complete, dueUs, std::move(converted->frame), info});
        dirty = false;
        return {};
    }

    void tearDown() {
        Display* d = display();
        if (damage != None)
            XDamageDestroy(d, damage);
        if (parts != None)
            XFixesDestroyRegion(d, parts);
        if (pixmap != None)
            XFreePixmap(d, pixmap);
        if (redirected)
            XCompositeUnredirectWindow(d, topLevel, CompositeRedirectAutomatic);
        if (eraser)
            eraser->stop(*lease);
        if (topLevel != None) {
            XSelectInput(d, topLevel, NoEventMask);
            if (topLevel != source.window)
                XSelectInput(d, source.window, NoEventMask);
        }
        // The connection goes back for reuse: no event of this stream may wait in it.
        XSync(d, True);
    }
};

RecordingFrameStream::RecordingFrameStream(std::unique_ptr<Capture> capture)
    : capture_(std::move(capture)) {}

std::expected<std::unique_ptr<RecordingFrameStream>, std::string> RecordingFrameStream::start(
    const RecordingCaptureSource& source, const RecordingStreamConfiguration& configuration,
    std::shared_ptr<RecordingDelegate> delegate, Sink sink) {
    auto lease = x11::connect();
    if (!lease)
        return std::unexpected("X11: " + lease.error());
    auto capture = std::make_unique<Capture>(std::move(*lease), source, configuration,
                                             std::move(delegate), std::move(sink));
    if (auto ready = capture->setUp(); !ready) {
        capture->tearDown();
        return std::unexpected(ready.error());
    }
    auto stream =
        std::unique_ptr<RecordingFrameStream>(new RecordingFrameStream(std::move(capture)));
    stream->thread_ = std::thread([raw = stream.get()] {
        pthread_setname_np(pthread_self(), "rec-stream");
        raw->run();
    });
    return stream;
}

RecordingFrameStream::~RecordingFrameStream() {
    stop();
}

void RecordingFrameStream::stop() {
    stopping_ = true;
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void RecordingFrameStream::run() {
    auto& capture = *capture_;
    const std::int64_t rate = std::max(capture.configuration.frameRate, 1);
    const std::int64_t startUs = hostTimeUs();
    const auto dueAt = [&](std::int64_t n) { return startUs + n * 1'000'000 / rate; };
    // Deadlines are absolute: tick n is due at start + n / rate, so no delay accumulates.
    std::vector<std::int64_t> missedUs;
    for (std::int64_t n = 0; !stopping_;) {
        std::int64_t dueUs = dueAt(n);
        sleepUntil(dueUs);
        if (stopping_)
            break;
        if (auto ticked = capture.tick(dueUs, missedUs, dropped_); !ticked) {
            capture.delegate->fail(ticked.error());
            break;
        }
        // A tick that ran late goes on with the last one due, at once, and skips those before it
        // instead of grabbing them in a burst: a delay under a tick's length loses no frame.
        std::int64_t next = std::max(n + 1, (hostTimeUs() - startUs) * rate / 1'000'000);
        missedUs.clear();
        for (std::int64_t k = n + 1; k < next; ++k)
            missedUs.push_back(dueAt(k));
        n = next;
    }
    capture.tearDown();
}

}  // namespace pimo_capture_native
