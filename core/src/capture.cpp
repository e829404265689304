/*
 * Runs one capture session at a time, from a screenshot or recording request until its windows
 * have closed. `admit` moves the phase from `Idle` to `Reserved`, a `Reservation` guards it while
 * displays and windows are gathered, and `install` makes the finished session `Active`. Queries
 * then find the session by its id under the state's lock. `begin_close` puts the phase in
 * `Closing`, and a matching `finish_close` makes it `Idle` again, after which the next capture is
 * admitted.
 */
#include "core/src/capture.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/capture/state.hpp"
#include "core/src/capture/timeline.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_core::capture {
namespace {

constexpr std::string_view kTarget = "pimo_capture_core::capture";

using geometry::Display;
using geometry::DisplayId;
using geometry::Rect;
using window::WindowInfo;

bool contains(const Rect& r, double x, double y) {
    // The left and top edges belong to the rectangle, the right and bottom ones do not. With
    // displays at 0 to 1920 and 1920 to 3840, x = 1920 lies on the second only.
    return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

// The display under the pointer if it is one of `displays`, else the one holding the global
// origin (the main display), else the first. `displays` is never empty.
DisplayId pick_display(ports::DisplayProvider& provider, std::span<const Display> displays) {
    // A failed query, a pointer on no display and a display outside the list all fall through to
    // the main display.
    if (auto under = provider.display_under_cursor(); under && *under) {
        for (const Display& d : displays) {
            if (d.id == **under)
                return d.id;
        }
    }
    for (const Display& d : displays) {
        if (contains(d.bounds, 0, 0))
            return d.id;
    }
    return displays.front().id;
}

// The front window clipped to the display holding its centre, in that display's local points.
std::optional<InitialSelection> active_window_selection(std::span<const Display> displays,
                                                        const WindowInfo& window) {
    const Rect& w = window.bounds;
    // A window at x = 1800, 400 wide, has its centre at 2000 and so belongs to a display spanning
    // 1920 to 3840. It is clipped to 1920 to 2200, which gives a local x of 0 and a width of 280.
    const double cx = w.x + w.width * 0.5;
    const double cy = w.y + w.height * 0.5;
    for (const Display& d : displays) {
        const Rect& b = d.bounds;
        if (!contains(b, cx, cy))
            continue;
        // fmin and fmax pass over a non-number; a clip that is not positive selects nothing.
        const double left = std::fmax(w.x, b.x);
        const double right = std::fmin(w.x + w.width, b.x + b.width);
        const double top = std::fmax(w.y, b.y);
        const double bottom = std::fmin(w.y + w.height, b.y + b.height);
        if (!(right - left > 0) || !(bottom - top > 0))
            return std::nullopt;
        return InitialSelection{d.id, Rect{left - b.x, top - b.y, right - left, bottom - top}};
    }
    return std::nullopt;
}

// Points times scale in whole pixels: halves away from zero, saturated to u32.
std::uint32_t pixels(double points, double scale) {
    // 1707 points at scale 1.5 are 2560.5, which becomes 2561.
    const double rounded = std::round(points * scale);
    // Written as a negated test so that a non-number also gives 0.
    if (!(rounded > 0))
        return 0;
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // The limit is tested before the conversion, because converting a double that does not fit the
    // integer type is undefined behaviour.
    return rounded >= double(kMax) ? kMax : std::uint32_t(rounded);
}

// What the listing thread hands back: none when a fault escaped the port call.
using Listing = std::optional<Result<std::vector<WindowInfo>>>;

struct Frozen {
    std::vector<ports::DisplayFrame> frames;
    Listing listing;
};

// Captures the displays on this thread while the windows are listed on a second one, so the
// freeze takes the longer of the two rather than their sum.
Result<Frozen> freeze_displays(ports::CapturePlatform& platform, bool exclude_own_windows) {
    Listing listing;
    Result<std::vector<ports::DisplayFrame>> captured{};
    {
        // Declared after `listing`, which the thread writes to, and inside its own block, so the
        // thread has ended before `listing` is read below.
        std::jthread lister;
        try {
            lister = std::jthread([&platform, &listing] {
                try {
                    listing = platform.visible_windows();
                } catch (...) {
                    // An exception that left the thread's function would terminate the process; an
                    // empty `listing` reports the fault to `begin` instead.
                    listing.reset();
                }
            });
        } catch (const std::system_error& e) {
            return std::unexpected(
                Error::platform(fmt::format("could not start the window listing: {}", e.what())));
        }
        // The listing thread is joined before this block is left, also when the capture throws.
        captured = platform.capture_all_displays(exclude_own_windows);
    }
    if (!captured)
        return std::unexpected(std::move(captured.error()));
    return Frozen{std::move(*captured), std::move(listing)};
}

}  // namespace

// Holds the phase `Reserved` for a begin; dropped armed (a failure or a fault), it returns the
// phase to `Idle`, dropping a session if one was installed.
class CaptureService::Reservation {
  public:
    explicit Reservation(detail::State& state) : state_(&state) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() {
        if (!state_)
            return;
        // Declared before the guard and therefore destroyed after it, so a session's frames are
        // freed once the lock is released.
        detail::Phase dropped;
        std::lock_guard guard(state_->lock);
        dropped = std::exchange(state_->phase, detail::Idle{});
    }

    // Makes `session` the active one and disarms the reservation.
    void install(detail::Session session) {
        detail::Phase dropped;
        {
            std::lock_guard guard(state_->lock);
            dropped = std::exchange(state_->phase, detail::Active{std::move(session)});
        }
        // With no state to point at, the destructor leaves the installed session alone.
        state_ = nullptr;
    }

  private:
    detail::State* state_;
};

CaptureService::CaptureService(std::shared_ptr<ports::CapturePlatform> platform)
    : platform_(std::move(platform)), state_(std::make_shared<detail::State>()) {}

CaptureService::~CaptureService() = default;

std::optional<Error> CaptureService::admit() {
    if (!platform_->screen_capture_granted())
        return Error::permission_denied();
    // The test and the change to `Reserved` share one lock, so of two captures started together
    // one is refused. After a success the caller must create a `Reservation` at once, or the phase
    // would stay reserved.
    std::lock_guard guard(state_->lock);
    if (!std::holds_alternative<detail::Idle>(state_->phase))
        return Error::capture_in_progress();
    state_->phase = detail::Reserved{};
    return std::nullopt;
}

Result<SessionInfo> CaptureService::begin(time::ZonedTime captured_at, CaptureMode mode,
                                          bool exclude_own_windows) {
    if (auto refused = admit())
        return std::unexpected(std::move(*refused));
    // From here until `install`, each early return or exception puts the phase back to `Idle`.
    Reservation reservation(*state_);
    const auto started = std::chrono::steady_clock::now();
    timeline::mark("admitted");

    auto frozen = freeze_displays(*platform_, exclude_own_windows);
    timeline::mark("windows");
    if (!frozen)
        return std::unexpected(std::move(frozen.error()));
    if (frozen->frames.empty())
        return std::unexpected(Error::no_displays());

    // Stays empty when the listing failed. The capture goes on without window selection rather
    // than being lost.
    std::vector<WindowInfo> windows;
    if (!frozen->listing)
        log::error(kTarget, "window list panicked, window selection disabled");
    else if (!*frozen->listing)
        log::warn(kTarget, "window list unavailable, window selection disabled: {}",
                  frozen->listing->error());
    else
        windows = std::move(**frozen->listing);

    std::vector<Display> displays;
    for (const auto& frame : frozen->frames)
        displays.push_back(frame.display);

    std::optional<InitialSelection> selection;
    if (mode == CaptureMode::FullScreen) {
        const DisplayId id = pick_display(*platform_, displays);
        for (const Display& d : displays) {
            if (d.id == id) {
                // Selections are in the display's own points, so the whole display starts at 0, 0
                // wherever it lies in the global space.
                selection = InitialSelection{id, Rect{0, 0, d.bounds.width, d.bounds.height}};
                break;
            }
        }
    } else if (mode == CaptureMode::ActiveWindow && !windows.empty()) {
        // The first entry is taken as the front window.
        selection = active_window_selection(displays, windows.front());
    }
    // The display with the selection is revealed first, so the user sees what was chosen. The
    // check for empty frames above gives `pick_display` the non-empty list it needs.
    const DisplayId reveal = selection ? selection->display : pick_display(*platform_, displays);

    detail::Session session;
    for (auto& frame : frozen->frames) {
        session.info.frames.push_back(
            FrameInfo{frame.display, frame.image.width(), frame.image.height()});
        // Copied before the frame is moved into shared ownership below; the image sizes above are
        // read before the move for the same reason.
        const DisplayId id = frame.display.id;
        // A display number met twice keeps its later frame.
        session.frames.insert_or_assign(
            id, std::make_shared<const ports::DisplayFrame>(std::move(frame)));
    }
    session.info.id = SessionId{next_id_.fetch_add(1)};
    session.info.windows = std::move(windows);
    session.info.selection = selection;
    session.captured_at = std::move(captured_at);
    session.reveal_display = reveal;

    // The caller's copy is made before `install` takes the session.
    SessionInfo result = session.info;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log::info(kTarget, "session {}: captured {} display(s), {} window(s) in {} ms", result.id,
              result.frames.size(), result.windows.size(), elapsed.count());
    reservation.install(std::move(session));
    return result;
}

Result<SessionInfo> CaptureService::begin_recording(time::ZonedTime captured_at,
                                                    recording::RecordingId recording,
                                                    CaptureMode mode) {
    if (auto refused = admit())
        return std::unexpected(std::move(*refused));
    Reservation reservation(*state_);

    auto displays = platform_->displays();
    if (!displays)
        return std::unexpected(std::move(displays.error()));
    if (displays->empty())
        return std::unexpected(Error::no_displays());
    auto windows = platform_->visible_windows();
    if (!windows) {
        log::warn(kTarget, "window list unavailable, window sources disabled: {}", windows.error());
        // Puts an empty list in place of the error, so the move further down has a value to take.
        windows.emplace();
    }

    detail::Session session;
    for (const Display& d : *displays) {
        // No image is taken for a recording, so the pixel size is worked out from points and
        // scale. `session.frames` stays empty, and `frame` gives null for such a session.
        session.info.frames.push_back(
            FrameInfo{d, pixels(d.bounds.width, d.scale), pixels(d.bounds.height, d.scale)});
    }
    session.reveal_display = pick_display(*platform_, *displays);
    session.info.recording = recording;
    session.info.recording_mode = mode;
    session.info.id = SessionId{next_id_.fetch_add(1)};
    session.info.windows = std::move(*windows);
    session.captured_at = std::move(captured_at);

    SessionInfo result = session.info;
    reservation.install(std::move(session));
    return result;
}

std::optional<SessionInfo> CaptureService::active_session() const {
    std::lock_guard guard(state_->lock);
    if (const auto* active = std::get_if<detail::Active>(&state_->phase))
        return active->session.info;
    return std::nullopt;
}

bool CaptureService::is_active(SessionId id) const {
    std::lock_guard guard(state_->lock);
    return state_->active(id) != nullptr;
}

std::shared_ptr<const ports::DisplayFrame> CaptureService::frame(SessionId id,
                                                                 DisplayId display) const {
    std::lock_guard guard(state_->lock);
    const detail::Session* session = state_->active(id);
    if (!session)
        return nullptr;
    const auto found = session->frames.find(display);
    // The caller shares ownership, so the image outlives a session that closes while it is in use.
    return found == session->frames.end() ? nullptr : found->second;
}

namespace {

const FrameInfo* find_frame(const detail::Session& session, DisplayId display) {
    // Searches the descriptions rather than the stored images, so it also finds the displays of a
    // recording session.
    for (const FrameInfo& frame : session.info.frames) {
        if (frame.display.id == display)
            return &frame;
    }
    return nullptr;
}

}  // namespace

std::optional<bool> CaptureService::mark_presented(SessionId id, DisplayId display) {
    std::lock_guard guard(state_->lock);
    detail::Session* session = state_->active(id);
    if (!session || !find_frame(*session, display))
        return std::nullopt;
    // A display other than the one to reveal is a normal answer, `false`; no value means the
    // session or the display is unknown.
    if (display != session->reveal_display)
        return false;
    if (!session->revealed) {
        // Set once, so a repeated report still gives `true` without a second timeline mark. From
        // now on `begin_close` refuses the reason `Unrevealed`.
        session->revealed = true;
        timeline::mark("revealed");
    }
    return true;
}

Result<capture_info::CaptureInfo> CaptureService::info(SessionId id, DisplayId display,
                                                       const Rect& rect) const {
    std::lock_guard guard(state_->lock);
    const detail::Session* session = state_->active(id);
    if (!session)
        return std::unexpected(Error::session_ended());
    if (session->info.recording)
        return std::unexpected(
            Error::invalid_request("a recording selection has nothing to export"));
    const FrameInfo* frame = find_frame(*session, display);
    if (!frame)
        return std::unexpected(Error::invalid_request(
            fmt::format("display {} is not in this session", display.value)));
    // Window bounds are global and `rect` is local: a selection at 10, 20 on a display whose
    // origin is 1920, 0 becomes 1930, 20.
    const Rect global{rect.x + frame->display.bounds.x, rect.y + frame->display.bounds.y,
                      rect.width, rect.height};
    const WindowInfo* window = capture_info::window_under(global, session->info.windows);
    return capture_info::CaptureInfo{capture_info::app_name_of(window), session->captured_at};
}

Result<CaptureExportLease> CaptureService::reserve_export(SessionId id) {
    std::lock_guard guard(state_->lock);
    detail::Session* session = state_->active(id);
    if (!session)
        return std::unexpected(Error::session_ended());
    // The flag is tested and set under the same lock, so two outputs cannot both get a lease for
    // this capture.
    if (session->output_reserved)
        return std::unexpected(
            Error::invalid_request("Another output is already running for this capture"));
    session->output_reserved = true;
    return CaptureExportLease(state_, id);
}

bool CaptureService::begin_close(SessionId id, CloseReason reason) {
    // The frozen frames are released after the lock, once no output holds them.
    detail::Phase dropped;
    std::lock_guard guard(state_->lock);
    const detail::Session* session = state_->active(id);
    // A close meant for a session that did not appear in time loses to a reveal that came first,
    // and the session stays open.
    if (!session || (reason == CloseReason::Unrevealed && session->revealed))
        return false;
    // `Closing` is not `Idle`, so `admit` refuses new captures until `finish_close` is called with
    // this id.
    dropped = std::exchange(state_->phase, detail::Closing{id});
    return true;
}

void CaptureService::finish_close(SessionId id) {
    std::lock_guard guard(state_->lock);
    const auto* closing = std::get_if<detail::Closing>(&state_->phase);
    // A late call for session 4 while session 5 is closing changes nothing, nor does a call in
    // another phase.
    if (closing && closing->id == id)
        state_->phase = detail::Idle{};
}

}  // namespace pimo_capture_core::capture
