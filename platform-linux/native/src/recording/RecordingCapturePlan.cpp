/*
 * Works out what a recording captures and how large its frames are, from the request and the
 * screen layout at the time of the call. A window is taken by its bounds; anything else starts
 * from a monitor, which a region request then narrows. Both branches leave a source and a size in
 * points, and the shared end turns that size into the stream's configuration.
 */
#include "platform-linux/native/src/recording/RecordingCapturePlan.hpp"

#include <algorithm>
#include <cmath>

#include "platform-linux/native/src/x11/OwnWindows.hpp"
#include "platform-linux/native/src/x11/WindowList.hpp"
#include "platform-linux/native/src/x11/XConnection.hpp"

namespace pimo_capture_native {

std::expected<RecordingCapturePlan, RecordingError> recordingCapturePlan(
    const NativeRecordingRequest& request) {
    auto lease = x11::connect();
    if (!lease)
        return std::unexpected(RecordingError("X11: " + lease.error()));
    auto& connection = **lease;
    // At least 1, because pixel sizes are divided by it below.
    const int scale = std::max(desktopScale(connection), 1);
    RecordingCapturePlan plan;
    double widthPt = 0;
    double heightPt = 0;
    if (request.kind == 2) {
        auto own = OwnWindows::read(connection);
        if (request.window == 0 || own.owns(connection, request.window))
            return std::unexpected(RecordingError(kWindowGone));
        auto bounds = windowBounds(connection, request.window);
        if (!bounds || bounds->width <= 0 || bounds->height <= 0)
            return std::unexpected(RecordingError(kWindowGone));
        plan.source = {RecordingCaptureSource::Kind::window, {}, request.window};
        widthPt = bounds->width / static_cast<double>(scale);
        heightPt = bounds->height / static_cast<double>(scale);
    } else {
        auto monitors = activeMonitors(connection);
        // Points into `monitors`, which has to stay alive while it is used. The first monitor with
        // the id wins.
        const Monitor* monitor = nullptr;
        if (monitors)
            for (const auto& m : *monitors)
                if (m.id == request.display && !monitor)
                    monitor = &m;
        if (!monitor)
            return std::unexpected(RecordingError(kDisplayGone));
        const PixelRect& display = monitor->bounds;
        const double W = display.width / static_cast<double>(scale);
        const double H = display.height / static_cast<double>(scale);
        PixelRect area = display;
        widthPt = W;
        heightPt = H;
        if (request.kind == 0) {
            const PointRect& r = request.rect;
            // The display grown by half a point on every side must hold the region.
            bool inside = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
                          std::isfinite(r.height) && r.x >= -0.5 && r.y >= -0.5 &&
                          r.x + r.width <= W + 0.5 && r.y + r.height <= H + 0.5;
            if (!inside || r.width < 2 || r.height < 2)
                return std::unexpected(RecordingError(kRegionOutside));
            // Cuts off the half point of tolerance: on a display 1920 points wide, x = -0.4 with
            // width 1920.6 ends at 1920.2, is accepted, and becomes 0 to 1920.
            double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
            double x1 = std::min(r.x + r.width, W), y1 = std::min(r.y + r.height, H);
            widthPt = x1 - x0;
            heightPt = y1 - y0;
            auto px = [scale](double points) {
                return static_cast<int>(std::lround(points * scale));
            };
            // The edges are rounded, not the width, so regions that share an edge in points share
            // it in pixels. At scale 1, edges 10.4 and 20.6 become 10 and 21, a width of 11,
            // although 10.2 points lie between them.
            area =
                PixelRect{display.x + px(x0), display.y + px(y0), px(x1) - px(x0), px(y1) - px(y0)}
                    .intersection(display);
            if (area.empty())
                return std::unexpected(RecordingError(kRegionOutside));
        }
        plan.source = {RecordingCaptureSource::Kind::area, area, 0};
    }
    // Takes the size in points before rounding, 10.2 in the case above, not the width of the pixel
    // area.
    plan.configuration = recordingConfiguration(widthPt, heightPt, scale, request.quality);
    return plan;
}

}  // namespace pimo_capture_native
