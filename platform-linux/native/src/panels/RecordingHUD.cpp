/*
 * Shows a recording's floating control panel and the strips around the captured area, and keeps
 * both above other windows. A new state passes the order check in `update`; `apply` then compares
 * its id and phase with what is shown and hides, rebuilds, refreshes, resizes or raises the
 * chrome. One instance holds the model, panel, ring and view, and callbacks that need it reach it
 * through `shared()`, not through their user data. Button codes travel the other way, from the
 * view through `press` to the camera toggle or the installed handler.
 */
#include "platform-linux/native/src/panels/RecordingHUD.hpp"

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"
#include "platform-linux/native/src/panels/DesktopMetrics.hpp"
#include "platform-linux/native/src/panels/RecordingHUDRing.hpp"
#include "platform-linux/native/src/panels/RecordingHUDView.hpp"
#include "platform-linux/native/src/recording/RecordingSession.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

// ---- The controller ----

namespace {

// In microseconds because it is divided into differences of GDK frame times, which use that unit.
constexpr std::int64_t kResizeMicroseconds = 220000;

// Cubic ease-out: 0 and 1 map to themselves, and halfway through the time 0.875 of the distance is
// already covered.
double easeOut(double t) {
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

bool animationsEnabled() {
    gboolean enabled = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

// The rounded rectangle inside the panel's 4-point margin, as rows of whole pixels.
cairo_region_t* roundedRegion(int width, int height) {
    const int inset = 4;
    const double radius = DesktopMetrics::panelRadius;
    // The caller owns the returned region and must destroy it. A panel 8 pixels high or less gives
    // an empty one, since no row is left between the margins.
    cairo_region_t* region = cairo_region_create();
    const int w = width - 2 * inset;
    const int h = height - 2 * inset;
    // `dy` is the vertical distance from the middle of this pixel row to the centre of the nearest
    // corner circle; it stays 0 for rows between the corners, which are not cut.
    for (int row = 0; row < h; ++row) {
        double dy = 0;
        if (row < radius)
            dy = radius - row - 0.5;
        else if (row >= h - radius)
            dy = row - (h - radius) + 0.5;
        // Rounding up leaves out pixels the curve only partly covers. With a radius of 10, row 0
        // has dy 9.5, the circle is about 3.12 wide there on each side, and 6.88 becomes a cut of
        // 7 pixels at both ends.
        const int cut = dy > 0 ? static_cast<int>(std::ceil(
                                     radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))))
                               : 0;
        cairo_rectangle_int_t line{inset + cut, inset + row, std::max(0, w - 2 * cut), 1};
        cairo_region_union_rectangle(region, &line);
    }
    return region;
}

class RecordingHUD final {
  public:
    // Created on first use and never deleted, so a late callback cannot meet a destroyed instance.
    // The constructor must not reach `shared()` itself, because that would re-enter the
    // initialisation of this static.
    static RecordingHUD& shared() {
        static RecordingHUD* instance = new RecordingHUD();
        return *instance;
    }

    RecordingHUDHandler handler = nullptr;
    RecordingHUDModel model;
    GtkWindow* panel = nullptr;
    // The recording the panel was built for. Hiding leaves it set, so a later phase of the same
    // recording reuses the panel.
    std::optional<std::uint32_t> shownId;
    // The last phase applied, including those that only hide the chrome.
    std::optional<std::string> shownPhase;
    RecordingUpdateOrder order;

    void update(const RecordingHUDState& state) {
        if (order.accept(state.snapshot.id, state.snapshot.revision))
            apply(state, false);
    }

    // Puts up the "starting" chrome before the first real update. An older id or the one already
    // shown is ignored, so a late request cannot set the panel back. It goes straight to `apply`
    // and so does not pass through `order`.
    void prepare(std::uint32_t id) {
        if (id < order.id || shownId == id)
            return;
        RecordingHUDState state;
        state.snapshot = {id, 0, "starting", 0, std::nullopt, std::nullopt};
        apply(state, false);
    }

    bool chromeIsVisible() const {
        if (panel && gtk_widget_get_visible(GTK_WIDGET(panel)))
            return true;
        return std::ranges::any_of(ring_.strips(), [](GtkWindow* strip) {
            return strip && gtk_widget_get_visible(GTK_WIDGET(strip));
        });
    }

    // Three cases go into `cameraOff`: empty for no bubble, false for a running camera, true for
    // one switched off. Before the first state only the model changes; afterwards the last state
    // is applied again, since the camera can alter the panel's size.
    void syncCamera() {
        auto& preview = RecordingCameraPreview::shared();
        model.cameraOff = preview.hasBubble() ? std::optional(preview.cameraOff()) : std::nullopt;
        if (model.state)
            apply(*model.state, false);
    }

    // The ring's strip of `edge` and the button of `code` on screen, for tests.
    GtkWindow* strip(int edge) const { return ring_.strips().at(static_cast<std::size_t>(edge)); }
    GtkWidget* button(std::uint32_t code) const { return view_.button(code); }
    std::string statusText() const { return view_.statusText(); }

    // Brings the chrome in line with `state`, which may be `*model.state` itself when `syncCamera`
    // calls. Hiding phases return early and keep the panel built; other phases go on through
    // building, refreshing, sizing and showing, in that order.
    void apply(const RecordingHUDState& state, bool reveal) {
        const auto id = state.snapshot.id;
        const auto& phase = state.snapshot.phase;
        // Must be worked out before `shownPhase` is overwritten below, or a phase change would go
        // unnoticed.
        const bool changed = shownId != id || shownPhase != phase;
        const bool present = reveal || changed;
        shownPhase = phase;
        model.state = state;
        // The close waits for the main loop, so a camera change it reports through `onChange`
        // cannot re-enter this method halfway. For the shown recording, a repeated update in the
        // same phase queues nothing more.
        if (changed && (phase == "idle" || phase == "completed" || phase == "failed"))
            g_idle_add(
                [](gpointer) -> gboolean {
                    RecordingCameraPreview::shared().close();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        // "failed" is not in this list: its panel stays up, while the ring is hidden at the end
        // because it is no border phase either.
        if (phase == "idle" || phase == "selecting" || phase == "completed") {
            hidePanel();
            ring_.hide();
            return;
        }
        const bool failed = phase == "failed";
        // A new recording gets a new panel, placed afresh near the pointer, and does not inherit
        // the place the last one was dragged to or its camera slot.
        if (shownId != id) {
            hidePanel();
            ring_.hide();
            dropPanel();
            shownId = id;
            model.cameraSlot = false;
        }
        // Tests whether `cameraOff` is present, not its value. Once a bubble has been seen the
        // slot stays reserved after the bubble goes, so the panel does not shrink in
        // mid-recording; a failure without a bubble or a new id clears it.
        const bool slot = model.cameraOff ? true : (failed ? false : model.cameraSlot);
        model.cameraSlot = slot;
        if (!panel)
            createPanel();
        view_.refresh(model);
        auto [width, height] = targetSize(failed, model.cameraSlot);
        // `frame_` already holds the end of a running resize, so further updates asking for the
        // same size do not restart the animation.
        if (frame_.width != width || frame_.height != height)
            resizePanel(width, height);
        // Only a new id or phase shows and raises the panel here; updates within a phase just
        // refresh its content.
        if (present) {
            gtk_widget_show(GTK_WIDGET(panel));
            if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(panel)))
                gdk_window_raise(native);
        }
        const bool borderPhase = phase == "countdown" || phase == "starting" ||
                                 phase == "recording" || phase == "pausing" || phase == "paused" ||
                                 phase == "resuming";
        if (borderPhase && state.bounds)
            ring_.show(*state.bounds);
        else
            ring_.hide();
    }

  private:
    RecordingHUD() {
        // This hook reports later changes only, which is why the current camera state is also read
        // once below.
        RecordingCameraPreview::shared().onChange = [] { RecordingHUD::shared().syncCamera(); };
        setRecordingHudPreparer([](std::uint32_t id) {
            // Moves the request to the main thread, where the GTK work in `prepare` has to run.
            onMainThreadAsync([id] { RecordingHUD::shared().prepare(id); });
        });
        auto& preview = RecordingCameraPreview::shared();
        model.cameraOff = preview.hasBubble() ? std::optional(preview.cameraOff()) : std::nullopt;
    }

    void press(std::uint32_t code) {
        // The camera button is settled here with the current recording and never reaches the
        // handler; without a recording the press does nothing.
        if (code == kRecordingHUDCameraCode) {
            if (auto recording = NativeRecording::current())
                recording->toggleCamera();
            return;
        }
        if (handler && model.state)
            handler(model.state->snapshot.id, code);
    }

    // Builds the panel hidden, at a first frame in the work area under the pointer. `apply` then
    // sets the real size, which happens without animation because the panel is not yet visible.
    void createPanel() {
        const auto visible = visibleFrameUnderPointer();
        frame_ = newPanelFrame({visible.x, visible.y, visible.width, visible.height});
        panel = floatingPanel({frame_.x, frame_.y, frame_.width, frame_.height});
        aboveEveryWindow(panel);
        gtk_window_set_title(panel, "Recording");
        gtk_window_resize(panel, static_cast<int>(frame_.width), static_cast<int>(frame_.height));
        gtk_widget_add_events(GTK_WIDGET(panel), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                     GDK_POINTER_MOTION_MASK);
        // A press that no button took drags the panel; the window manager cannot move a window
        // it does not manage, so the panel follows the pointer itself.
        g_signal_connect(panel, "button-press-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) {
                             // GTK also sends separate double and triple press events, which must
                             // not restart the drag.
                             if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
                                 return FALSE;
                             auto& drag = RecordingHUD::shared().drag_;
                             drag.active = true;
                             drag.pointerX = event->x_root;
                             drag.pointerY = event->y_root;
                             gtk_window_get_position(GTK_WINDOW(widget), &drag.windowX,
                                                     &drag.windowY);
                             return FALSE;
                         }),
                         nullptr);
        g_signal_connect(
            panel, "motion-notify-event",
            G_CALLBACK(+[](GtkWidget* widget, GdkEventMotion* event, gpointer) {
                auto& drag = RecordingHUD::shared().drag_;
                if (!drag.active)
                    return FALSE;
                // Each position is worked out from the start of the drag, so rounding never adds
                // up: a press at x 500 on a window at 300, with the pointer now at 512.4, gives
                // 312. Root coordinates are needed because the window itself moves under the
                // pointer.
                gtk_window_move(
                    GTK_WINDOW(widget),
                    drag.windowX + static_cast<int>(std::lround(event->x_root - drag.pointerX)),
                    drag.windowY + static_cast<int>(std::lround(event->y_root - drag.pointerY)));
                return FALSE;
            }),
            nullptr);
        g_signal_connect(panel, "button-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) {
                             if (event->button == 1)
                                 RecordingHUD::shared().drag_.active = false;
                             return FALSE;
                         }),
                         nullptr);
        g_signal_connect(panel, "size-allocate",
                         G_CALLBACK(+[](GtkWidget* widget, GdkRectangle* area, gpointer) {
                             // Runs at each new allocation, so the rounded shape follows every
                             // step of an animated resize. The widget keeps its own copy, and this
                             // region is freed here.
                             cairo_region_t* shape = roundedRegion(area->width, area->height);
                             gtk_widget_shape_combine_region(widget, shape);
                             cairo_region_destroy(shape);
                         }),
                         nullptr);
        view_.create(panel);
    }

    void dropPanel() {
        if (!panel)
            return;
        // The tick is removed while its widget still exists; `tick_` must be 0 afterwards, or the
        // next panel would be asked to remove an id it never had.
        if (tick_)
            gtk_widget_remove_tick_callback(GTK_WIDGET(panel), tick_);
        tick_ = 0;
        gtk_widget_destroy(GTK_WIDGET(panel));
        panel = nullptr;
        view_.drop();
    }

    void hidePanel() {
        if (panel)
            gtk_widget_hide(GTK_WIDGET(panel));
    }

    // The panel's frame now: where the window manager put it (the user may have dragged it) at
    // the size last asked.
    HUDFrame currentFrame() const {
        if (panel && gtk_widget_get_visible(GTK_WIDGET(panel))) {
            int x = 0, y = 0;
            gtk_window_get_position(panel, &x, &y);
            return {double(x), double(y), frame_.width, frame_.height};
        }
        return frame_;
    }

    void setFrame(const HUDFrame& frame) {
        gtk_window_move(panel, static_cast<int>(std::lround(frame.x)),
                        static_cast<int>(std::lround(frame.y)));
        // The size request acts as the window's minimum, so it has to be lowered before
        // `gtk_window_resize` can shrink the panel.
        gtk_widget_set_size_request(GTK_WIDGET(panel), static_cast<int>(std::lround(frame.width)),
                                    static_cast<int>(std::lround(frame.height)));
        gtk_window_resize(panel, static_cast<int>(std::lround(frame.width)),
                          static_cast<int>(std::lround(frame.height)));
    }

    // Stores the target in `frame_` at once, then either jumps there or animates from `from_`. The
    // tick callback reads both fields on every frame, so the previous tick must be gone before
    // they serve a new resize.
    void resizePanel(double width, double height) {
        const auto from = currentFrame();
        const auto to = resizedKeepingCentreAndBottom(from, width, height);
        frame_ = to;
        if (tick_) {
            gtk_widget_remove_tick_callback(GTK_WIDGET(panel), tick_);
            tick_ = 0;
        }
        if (!gtk_widget_get_visible(GTK_WIDGET(panel)) || !animationsEnabled()) {
            setFrame(to);
            return;
        }
        from_ = from;
        // Zero means not started: the first frame sets the start time, so a delay before that
        // frame does not cut the animation short.
        startUs_ = 0;
        tick_ = gtk_widget_add_tick_callback(
            GTK_WIDGET(panel),
            +[](GtkWidget*, GdkFrameClock* clock, gpointer) -> gboolean {
                auto& hud = RecordingHUD::shared();
                const auto now = gdk_frame_clock_get_frame_time(clock);
                if (hud.startUs_ == 0)
                    hud.startUs_ = now;
                // 110000 microseconds after the start `t` is 0.5 and the eased value 0.875, so a
                // width going from 200 to 280 stands at 270. The clamp makes a late last frame
                // land exactly on the target.
                const double t =
                    std::clamp(double(now - hud.startUs_) / kResizeMicroseconds, 0.0, 1.0);
                const double e = easeOut(t);
                const auto& a = hud.from_;
                const auto& b = hud.frame_;
                hud.setFrame({a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e,
                              a.width + (b.width - a.width) * e,
                              a.height + (b.height - a.height) * e});
                if (t < 1)
                    return G_SOURCE_CONTINUE;
                // GTK removes the callback on this return, so the stored id is cleared first and
                // nobody tries to remove it again.
                hud.tick_ = 0;
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }

    // Keep-above is not enough: a window manager stacks a focused full-screen window above
    // keep-above ones (openbox counts an undecorated window the size of its monitor as one).
    // The chrome is left unmanaged instead, and raised again whenever another window is mapped
    // or restacked, so nothing covers it while a recording is shown.
    void aboveEveryWindow(GtkWindow* window) {
        // Realizing creates the X window without mapping it. The override-redirect flag has to be
        // set in between, as the window manager looks at it when the window is mapped.
        gtk_widget_realize(GTK_WIDGET(window));
        gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window)), TRUE);
        // The root filter below skips the chrome's own windows, so their mapping is handled here;
        // otherwise a strip mapped after the panel would stay above it.
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                             RecordingHUD::shared().raiseChrome();
                             return FALSE;
                         }),
                         nullptr);
        // The root filter serves every chrome window and is never removed, so it is installed once
        // although panels are built again and again.
        if (watchingRoot_)
            return;
        watchingRoot_ = true;
        GdkWindow* root = gdk_get_default_root_window();
        // Adds to the mask already set on the root window, so events selected elsewhere keep
        // arriving.
        gdk_window_set_events(root,
                              GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(
            root,
            +[](GdkXEvent* native, GdkEvent*, gpointer) {
                const auto* event = static_cast<XEvent*>(native);
                Window changed = 0;
                if (event->type == ConfigureNotify)
                    changed = event->xconfigure.window;
                else if (event->type == MapNotify)
                    changed = event->xmap.window;
                auto& hud = RecordingHUD::shared();
                // Raising a window itself causes a ConfigureNotify. Without the `isOwn` test the
                // chrome would answer its own raises without end.
                if (changed && !hud.isOwn(changed) && hud.chromeIsVisible())
                    hud.raiseChrome();
                return GDK_FILTER_CONTINUE;
            },
            nullptr);
    }

    // A window that is absent or not yet realized counts as 0, which cannot match because the
    // filter passes on only non-zero ids.
    bool isOwn(Window window) const {
        auto xidOf = [](GtkWindow* own) -> Window {
            GdkWindow* native = own ? gtk_widget_get_window(GTK_WIDGET(own)) : nullptr;
            return native ? gdk_x11_window_get_xid(native) : 0;
        };
        return window == xidOf(panel) || std::ranges::any_of(ring_.strips(), [&](GtkWindow* strip) {
                   return window == xidOf(strip);
               });
    }

    // Raises the shown chrome, the panel on top.
    void raiseChrome() {
        auto raise = [](GtkWindow* own) {
            if (own && gtk_widget_get_mapped(GTK_WIDGET(own)))
                gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(own)));
        };
        // Each raise puts a window on top of the last, so the panel has to come after the strips.
        for (auto* strip : ring_.strips())
            raise(strip);
        raise(panel);
    }

    // Pointer and window positions at the moment of the press; they stay fixed until the next one
    // and mean something only while `active` is set.
    struct Drag {
        bool active = false;
        double pointerX = 0, pointerY = 0;
        int windowX = 0, windowY = 0;
    };
    Drag drag_;
    bool watchingRoot_ = false;

    RecordingHUDRing ring_{
        [](GtkWindow* strip) { RecordingHUD::shared().aboveEveryWindow(strip); }};
    RecordingHUDView view_{[](std::uint32_t code) { RecordingHUD::shared().press(code); }};
    HUDFrame frame_;  // the frame last asked for the panel
    HUDFrame from_;   // where the running resize began
    std::int64_t startUs_ = 0;
    // Id of the running resize callback, 0 when none runs.
    guint tick_ = 0;
};

}  // namespace

bool recordingChromeIsVisible() {
    requireMainThread();
    return RecordingHUD::shared().chromeIsVisible();
}

// Null until a first panel is built. A new recording destroys the old panel, so the pointer should
// be fetched again, not kept.
GtkWindow* recordingHUDPanel() {
    return RecordingHUD::shared().panel;
}

// -1 turns into a huge index in the cast, so it fails the range check of `at` just like an edge
// that is too large.
GtkWindow* recordingHUDStrip(int edge) {
    return RecordingHUD::shared().strip(edge);
}

GtkWidget* recordingHUDButton(std::uint32_t code) {
    return RecordingHUD::shared().button(code);
}

std::string recordingHUDStatusText() {
    return RecordingHUD::shared().statusText();
}

// Replaces the previous handler; with null, presses other than the camera's are dropped. Like the
// other functions here, a first call also creates the controller and with it installs the camera
// and preparer hooks.
void setRecordingHUDHandler(RecordingHUDHandler handler) {
    RecordingHUD::shared().handler = handler;
}

void updateRecordingHUD(const RecordingHUDState& state) {
    RecordingHUD::shared().update(state);
}

}  // namespace pimo_capture_native
