// The core's JSON engine before Xlib, whose macros (Bool) clash with it.
#include "platform-linux/native/src/x11/WorkWindows.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/EditorWindowGeometry.hpp"

namespace pimo_capture_native {

namespace {

spdlog::logger& windowsLog() {
    return log::logger(log::target("windows"));
}

// The doubled braces are fmt escapes: x 10, y 20, width 300, height 200 prints as {{10, 20}, {300,
// 200}}.
std::string rectText(const PointRect& rect) {
    return fmt::format("{{{{{}, {}}}, {{{}, {}}}}}", rect.x, rect.y, rect.width, rect.height);
}

// The monitors' areas that windows may cover: each monitor cut by `_NET_WORKAREA` of the current
// desktop, in points; the primary monitor first.
std::vector<PointRect> visibleFrames() {
    auto connection = x11::connect();
    if (!connection)
        return {};
    auto& x = **connection;
    auto monitors = activeMonitors(x);
    if (!monitors)
        return {};
    int scale = desktopScale(x);
    auto areas = x11::longs(x, x.root(), x.atom("_NET_WORKAREA"), XA_CARDINAL);
    auto desktop = x11::firstLong(x, x.root(), x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
    // The property holds four numbers per desktop: x, y, width, height. Desktop 2 starts at index
    // 8 and needs at least 12 values; an unknown desktop counts as 0, and too short a list leaves
    // the monitors uncut.
    std::size_t at = 4 * desktop.value_or(0);
    std::vector<PointRect> frames;
    for (const auto& monitor : *monitors) {
        PixelRect visible = monitor.bounds;
        if (areas.size() >= at + 4) {
            PixelRect area{static_cast<int>(areas[at]), static_cast<int>(areas[at + 1]),
                           static_cast<int>(areas[at + 2]), static_cast<int>(areas[at + 3])};
            // A monitor that lies wholly outside the work area keeps its full bounds, so no empty
            // frame gets into the list.
            auto cut = monitor.bounds.intersection(area);
            if (!cut.empty())
                visible = cut;
        }
        frames.push_back(toPoints(visible, scale));
    }
    return frames;
}

// Both extents must be positive before they are multiplied, or two negative ones would yield a
// positive area for rectangles that are apart on both axes.
double overlapArea(const PointRect& a, const PointRect& b) {
    double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Reads the same pair of values that gtk_window_move and gtk_window_resize set, so a frame taken
// here can be put back through them.
PointRect frameOf(GtkWindow* window) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return {double(x), double(y), double(width), double(height)};
}

GdkWindowState gdkState(GtkWindow* window) {
    // An unrealized window has no GdkWindow yet and is reported with no state flags, hence as
    // neither full-screen nor minimised.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

bool isFullScreen(GtkWindow* window) {
    return gdkState(window) & GDK_WINDOW_STATE_FULLSCREEN;
}

bool isIconified(GtkWindow* window) {
    return gdkState(window) & GDK_WINDOW_STATE_ICONIFIED;
}

// ---- remembered frames ----

constexpr const char* kFrameName = "pimo-capture-frame-name";
constexpr const char* kFrameTracker = "pimo-capture-frame-tracker";
constexpr guint kSaveDelayMs = 400;

// Follows one named window's normal frame and writes it, coalesced, and at once when it closes.
struct FrameTracker {
    std::string name;
    // Empty until the first configure event in the normal state; flush then has nothing to write.
    std::optional<PointRect> frame;
    // GLib source id of the pending save, 0 when none is pending. Whoever removes the source or
    // lets it end must reset this.
    guint timer = 0;
};

// Writes the latest frame now and cancels the pending timer, so the same change is not saved
// twice.
void flush(FrameTracker& tracker) {
    if (tracker.timer) {
        g_source_remove(tracker.timer);
        tracker.timer = 0;
    }
    if (tracker.frame)
        WindowFrames::save(tracker.name, {tracker.frame->x, tracker.frame->y, tracker.frame->width,
                                          tracker.frame->height});
}

gboolean onSaveTimer(gpointer data) {
    auto* tracker = static_cast<FrameTracker*>(data);
    // Cleared first so that flush does not remove the source that is just firing; the return value
    // ends it.
    tracker->timer = 0;
    flush(*tracker);
    return G_SOURCE_REMOVE;
}

gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* tracker = static_cast<FrameTracker*>(data);
    auto* window = GTK_WINDOW(widget);
    // A maximised or full-screen window keeps the normal frame it will return to.
    constexpr auto kNotNormal = GdkWindowState(
        GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED);
    if (!gtk_widget_get_mapped(widget) || (gdkState(window) & kNotNormal))
        return FALSE;
    // Each event overwrites the frame, but a running timer is not restarted. A long drag is thus
    // saved about every 400 ms with the newest position, instead of only after it stops.
    tracker->frame = frameOf(window);
    if (!tracker->timer)
        tracker->timer = g_timeout_add(kSaveDelayMs, &onSaveTimer, tracker);
    // FALSE lets the event go on to GTK's other handlers.
    return FALSE;
}

void onClosing(GtkWidget*, gpointer data) {
    auto* tracker = static_cast<FrameTracker*>(data);
    // Connected to both unmap and destroy. Without a pending timer there is no unsaved change, so
    // the second signal does not write again.
    if (tracker->timer)
        flush(*tracker);
}

void dropTracker(gpointer data) {
    auto* tracker = static_cast<FrameTracker*>(data);
    // A timer left running would fire with a pointer to the deleted tracker.
    if (tracker->timer)
        g_source_remove(tracker->timer);
    delete tracker;
}

std::string autosaveName(GtkWindow* window) {
    auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kFrameName));
    return name ? name : "";
}

// Names the window's frame, puts it where it was left (within its size limits) and follows it.
void adoptFrameName(GtkWindow* window, const std::string& name) {
    // The window owns the copied name, and autosaveName finds it here later. present relies on
    // that to adopt a window only once: a second adoption would free the first tracker while its
    // signal handlers still point to it.
    g_object_set_data_full(G_OBJECT(window), kFrameName, g_strdup(name.c_str()), g_free);
    auto* tracker = new FrameTracker{name, std::nullopt, 0};
    g_object_set_data_full(G_OBJECT(window), kFrameTracker, tracker, &dropTracker);
    g_signal_connect(window, "configure-event", G_CALLBACK(&onConfigure), tracker);
    g_signal_connect(window, "unmap", G_CALLBACK(&onClosing), tracker);
    g_signal_connect(window, "destroy", G_CALLBACK(&onClosing), tracker);

    auto saved = WindowFrames::load();
    auto found = saved.find(name);
    if (found == saved.end())
        return;
    const WindowFrames::Frame& frame = found->second;
    // The saved size is raised to the window's minimum: a saved width of 200 with a minimum of 320
    // gives 320. A window that is not resizable gets only its position back.
    if (gtk_window_get_resizable(window)) {
        GtkRequisition minimum{};
        gtk_widget_get_preferred_size(GTK_WIDGET(window), &minimum, nullptr);
        int width = std::max(static_cast<int>(frame.width), std::max(minimum.width, 1));
        int height = std::max(static_cast<int>(frame.height), std::max(minimum.height, 1));
        gtk_window_resize(window, width, height);
    }
    gtk_window_move(window, static_cast<int>(frame.x), static_cast<int>(frame.y));
}

}  // namespace

// ---- geometry ----

namespace WorkWindowGeometry {

// The strip always has the full height of 40 points, even when the frame is lower; only the width
// follows a narrow frame.
PointRect titleStrip(const PointRect& frame) {
    return {frame.x, frame.y, std::min(frame.width, kStripWidth), kStripHeight};
}

bool titleBarReachable(const PointRect& frame, const std::vector<PointRect>& visibleFrames) {
    PointRect strip = titleStrip(frame);
    // One visible frame must hold enough of the strip by itself; parts on two monitors are not
    // added up. With a screen from 0 to 1920, a wide window at x 1840 shows 80 points and passes,
    // while at 1850 it shows 70 and fails.
    return std::ranges::any_of(visibleFrames, [&strip](const PointRect& visible) {
        double w = std::min(strip.x + strip.width, visible.x + visible.width) -
                   std::max(strip.x, visible.x);
        double h = std::min(strip.y + strip.height, visible.y + visible.height) -
                   std::max(strip.y, visible.y);
        return w >= kReachableWidth && h >= kReachableHeight;
    });
}

// Each side is cut first and then centred: a 2000 × 500 frame on a 1920 × 1080 area at 0, 0
// becomes 1920 × 500 at 0, 290.
PointRect recentred(const PointRect& frame, const PointRect& visible) {
    double w = std::min(frame.width, visible.width);
    double h = std::min(frame.height, visible.height);
    return {visible.x + visible.width / 2 - w / 2, visible.y + visible.height / 2 - h / 2, w, h};
}

}  // namespace WorkWindowGeometry

// ---- the controller ----

WindowPresentation::Entry::Entry() {
    // A GWeakRef must be initialised before g_weak_ref_set and must stay at its address, because
    // GObject keeps track of its location. That is why entries cannot be copied and are held by
    // pointer.
    g_weak_ref_init(&window, nullptr);
}

WindowPresentation::Entry::~Entry() {
    g_weak_ref_clear(&window);
}

WindowPresentation::~WindowPresentation() = default;

WindowPresentation& WindowPresentation::shared() {
    requireMainThread();
    // Built once, on the first call. A shared_ptr is used so that the same instance can also be
    // handed to AppObservers. The capture hook calls shared() again, but only later, when the
    // static is already set.
    static std::shared_ptr<WindowPresentation> instance = [] {
        auto made = std::make_shared<WindowPresentation>();
        AppObservers::install();
        AppObservers::setWorkWindows(made);
        Focus::hooks().captureBegan = [] { WindowPresentation::shared().captureBegan(); };
        return made;
    }();
    return *instance;
}

// First half of a presentation: the caller keeps the id, gets its window ready and passes both to
// present. A foreground request advances the epoch at once, so earlier requests lose the focus
// before this window even exists.
std::uint64_t WindowPresentation::begin(const std::string& key, bool foreground) {
    auto request = state_.begin(key, foreground);
    if (foreground)
        Focus::abandon(fmt::format("the window {} was asked to the front", key));
    windowsLog().debug("open {} request={} foreground={} epoch={} active={}", key, request.id,
                       foreground, request.epoch.value_or(0), Focus::applicationIsActive());
    return request.id;
}

bool WindowPresentation::isPending(std::uint64_t request) const {
    return state_.pending.contains(request);
}

void WindowPresentation::cancel(std::uint64_t request) {
    state_.cancel(request);
}

bool WindowPresentation::isCurrent(std::uint64_t request) const {
    return state_.isCurrent(request);
}

bool WindowPresentation::present(GtkWindow* window, std::uint64_t id) {
    // An id works once. A cancelled id, one replaced by a newer begin for the same key, or one
    // whose key was closed ends here, with the window untouched.
    auto request = state_.commit(id);
    if (!request)
        return false;
    GtkWidget* widget = GTK_WIDGET(window);
    bool visibleBefore = gtk_widget_get_visible(widget);
    bool isNew = true;
    auto& entry = windows_[request->key];
    if (entry) {
        // g_weak_ref_get returns a strong reference or null, so the reference is dropped right
        // after the comparison. Showing the same window again is not new; a different window under
        // the same key is.
        if (auto* held = static_cast<GtkWindow*>(g_weak_ref_get(&entry->window))) {
            isNew = held != window;
            g_object_unref(held);
        }
    }
    // Taken before adoptFrameName can move or resize the window, since the editor placement below
    // works from the original frame.
    PointRect initialFrame = frameOf(window);
    entry = std::make_unique<Entry>();
    g_weak_ref_set(&entry->window, window);

    gtk_window_set_keep_above(window, FALSE);
    // A window that already carries a frame name keeps it, so a repeated presentation neither
    // moves it back to the saved place nor connects the handlers again.
    if (autosaveName(window).empty() && request->key != "main")
        adoptFrameName(window, "PimoCapture-" + request->key);

    // Realizing creates the GdkWindow without showing it; the monitor lookup here and the server
    // time below both need it.
    gtk_widget_realize(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget));
    // Falls back to the primary monitor, then to the first one. With no monitor at all, the editor
    // takes the ordinary path too.
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (isNew && request->key == "video-editor" && !isFullScreen(window) && monitor)
        EditorWindowGeometry::open(window, monitor, initialFrame);
    else
        keepTitleBarReachable(window);

    // Tested only now, after commit: if a capture or another foreground request came since begin,
    // the window may still be shown, but without the focus.
    if (state_.canFocus(*request)) {
        if (isIconified(window))
            gtk_window_deiconify(window);
        AppObservers::noteOwnPresentation(window);
        // Undoes the FALSE that an earlier background presentation may have left on this window.
        gtk_window_set_focus_on_map(window, TRUE);
        // Shown first, so the present below asks the window manager to activate it
        // (`_NET_ACTIVE_WINDOW`) even where new windows are not focused on their own; with the
        // server's time, so it counts as the newest user action.
        gtk_widget_show(widget);
        gtk_window_present_with_time(window,
                                     gdk_x11_get_server_time(gtk_widget_get_window(widget)));
    } else if (!visibleBefore && !isIconified(window)) {
        // Shown, never activated: the window manager leaves the focus where it is.
        gtk_window_set_focus_on_map(window, FALSE);
        // A window that was already visible, or is minimised, does not get here: a request without
        // the right to the focus neither raises nor restores it.
        gtk_widget_show(widget);
    }

    windowsLog().debug(
        "present {} request={} requestEpoch={} epoch={} visibleBefore={} active={} key={} "
        "minimized={} frame={}",
        request->key, request->id, request->epoch.value_or(0), state_.focusEpoch(), visibleBefore,
        Focus::applicationIsActive(), bool(gtk_window_is_active(window)), isIconified(window),
        rectText(frameOf(window)));
    return true;
}

void WindowPresentation::keepTitleBarReachable(GtkWindow* window) {
    if (isFullScreen(window))
        return;
    PointRect frame = frameOf(window);
    auto visibles = visibleFrames();
    // With no monitor list there is nothing to measure against, so the window stays where it is.
    if (visibles.empty() || WorkWindowGeometry::titleBarReachable(frame, visibles))
        return;
    // The window's own screen (the one it overlaps most), else the primary one.
    const PointRect* screen = &visibles.front();
    // Only a strictly larger overlap replaces the choice. A window off every screen keeps the
    // first frame, and of two equal overlaps the earlier wins.
    double best = 0;
    for (const auto& visible : visibles) {
        double area = overlapArea(frame, visible);
        if (area > best) {
            best = area;
            screen = &visible;
        }
    }
    PointRect moved = WorkWindowGeometry::recentred(frame, *screen);
    // Resized only when the frame had to be cut to fit the screen, and never below 1 point, which
    // GTK requires.
    if (moved.width != frame.width || moved.height != frame.height)
        gtk_window_resize(window, std::max(1, int(moved.width)), std::max(1, int(moved.height)));
    gtk_window_move(window, int(moved.x), int(moved.y));
}

bool WindowPresentation::reopen() {
    // Goes from the most recently focused window back, skipping keys whose window is gone. The
    // first live one is presented through the usual begin and present pair, so it follows the same
    // focus rules.
    for (const auto& key : state_.recent) {
        auto found = windows_.find(key);
        if (found == windows_.end() || !found->second)
            continue;
        auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&found->second->window));
        if (!window)
            continue;
        std::string chosen = key;  // `begin` may reorder `recent`
        auto id = begin(chosen, true);
        // The strong reference from g_weak_ref_get keeps the window alive during this call.
        // Committing moves the key to the front of recent, which invalidates the loop's iterator,
        // so the method has to return afterwards.
        bool shown = present(window, id);
        g_object_unref(window);
        return shown;
    }
    return false;
}

void WindowPresentation::captureBegan() {
    // Only the epoch moves: requests still waiting stay valid and can show their windows, but no
    // longer activate them.
    state_.leaveForeground();
}

std::optional<std::string> WindowPresentation::registeredKey(GtkWindow* window) {
    for (const auto& [key, entry] : windows_) {
        if (!entry)
            continue;
        auto* held = static_cast<GtkWindow*>(g_weak_ref_get(&entry->window));
        // Dead entries give null and are skipped, so a new window that happens to reuse a freed
        // address is not mistaken for the old one.
        if (!held)
            continue;
        bool same = held == window;
        g_object_unref(held);
        if (same)
            return key;
    }
    return std::nullopt;
}

void WindowPresentation::touch(const std::string& key) {
    state_.touch(key);
}

void WindowPresentation::leaveForeground() {
    state_.leaveForeground();
}

void WindowPresentation::close(const std::string& key) {
    // Forgets the registration only; the GTK window is not destroyed here. The state drops the
    // key's pending request as well, so a late present with that id returns false.
    windows_.erase(key);
    state_.close(key);
}

}  // namespace pimo_capture_native
