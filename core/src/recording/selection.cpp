/*
 * Turns a chosen target into the area to record, or into the error that says why it does not fit
 * the session. The session must first prove to belong to a recording; then std::visit picks the
 * bounds_of overload for a region, a display or a window, and the first two look their display up
 * among the session's frames. No state is kept between calls, and the result holds copies.
 */
#include "core/src/recording/selection.hpp"

#include <algorithm>

namespace pimo_capture_core::recording::selection {

namespace {

// A region may end up to half a point past its display's right and bottom edges, which rounding
// of the overlay's logical points can produce.
constexpr double kEdgeSlack = 0.5;

// The bounds of the first frame in list order that shows `display`.
const geometry::Rect* display_bounds(const capture::SessionInfo& session,
                                     geometry::DisplayId display) {
    auto frame = std::ranges::find(session.frames, display,
                                   [](const capture::FrameInfo& f) { return f.display.id; });
    // The pointer leads into the session's own frame list, so it must not outlive the session;
    // null means that no frame shows the display.
    return frame == session.frames.end() ? nullptr : &frame->display.bounds;
}

Error display_not_in_session() {
    return Error::invalid_request("display not in selection session");
}

Result<std::optional<geometry::Rect>> bounds_of(const capture::SessionInfo& session,
                                                const RegionTarget& region) {
    if (auto shape = validate_region(region.rect); !shape)
        return std::unexpected(shape.error());
    const geometry::Rect* display = display_bounds(session, region.display);
    if (!display)
        return std::unexpected(display_not_in_session());
    const geometry::Rect& rect = region.rect;
    // The rectangle counts from the display's own corner. On a display 1920 wide, x 1720.25 with
    // width 200 ends at 1920.25 and passes, while x 1721 ends at 1921 and fails. An accepted
    // overhang is kept, not clipped.
    if (rect.x + rect.width > display->width + kEdgeSlack ||
        rect.y + rect.height > display->height + kEdgeSlack)
        return std::unexpected(Error::invalid_request("recording region outside display"));
    // On a display whose origin is at x 1440, a region at x 100 becomes x 1540.
    return geometry::Rect{display->x + rect.x, display->y + rect.y, rect.width, rect.height};
}

Result<std::optional<geometry::Rect>> bounds_of(const capture::SessionInfo& session,
                                                const DisplayTarget& whole) {
    const geometry::Rect* display = display_bounds(session, whole.display);
    if (!display)
        return std::unexpected(display_not_in_session());
    return *display;
}

Result<std::optional<geometry::Rect>> bounds_of(const capture::SessionInfo& session,
                                                const WindowTarget& window) {
    if (std::ranges::find(session.windows, window.window, &window::WindowInfo::id) ==
        session.windows.end())
        return std::unexpected(Error::invalid_request("window not in selection session"));
    return std::nullopt;
}

}  // namespace

Result<ResolvedSelection> resolve_selection(const capture::SessionInfo& session,
                                            const RecordingTarget& target) {
    if (!session.recording)
        return std::unexpected(Error::invalid_request("not a recording selection"));
    auto bounds = std::visit([&](const auto& chosen) { return bounds_of(session, chosen); },
                             static_cast<const RecordingTarget::variant&>(target));
    // Only an error stops here; a window's empty bounds are a success and go on as none.
    if (!bounds)
        return std::unexpected(std::move(bounds.error()));
    return ResolvedSelection{*bounds, *session.recording};
}

}  // namespace pimo_capture_core::recording::selection
