#include "platform-linux/native/src/x11/AppObservers.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/PopupPlacement.hpp"

namespace pimo_capture_native {

namespace {

// Main thread only.
struct ObserverStatics {
    bool installed = false;
    std::weak_ptr<WorkWindowEvents> controller;
    GtkWindow* ownPresentation = nullptr;  // weak
    // The capture-focus token when that presentation was asked for.
    std::uint64_t presentationToken = 0;
    std::optional<bool> wasActive;
    bool activeCheckQueued = false;
    // The capture-focus token when the queued check was asked for: a reservation made since
    // then is not the one the user left.
    std::uint64_t tokenAtChange = 0;
};

ObserverStatics& statics() {
    static ObserverStatics value;
    return value;
}

spdlog::logger& windowsLog() {
    return log::logger(log::target("windows"));
}

// 1: a registered window closes.
void onDestroy(GtkWindow* window) {
    auto controller = statics().controller.lock();
    if (!controller)
        return;
    if (auto key = controller->registeredKey(window))
        controller->close(*key);
}

// 2: a registered window became key.
void onBecameKey(GtkWindow* window) {
    auto& s = statics();
    bool restored = s.ownPresentation == window;
    if (restored) {
        g_object_remove_weak_pointer(G_OBJECT(window),
                                     reinterpret_cast<gpointer*>(&s.ownPresentation));
        s.ownPresentation = nullptr;
    }
    // During a capture, a window of ours takes the keyboard before any overlay has shown when the
    // window manager hands it back: after the shortcut's own key grab, a menu's grab, or another
    // client's window closing. The user has seen nothing to leave yet.
    if (!restored && Focus::token() != 0 &&
        (!CaptureWindowAdmission::hasRevealedWindow() || Focus::awaitsHandOver()))
        return;
    // A window presented before this capture began (the launcher at start-up) that the window
    // manager focuses only now is that earlier request finishing, not the user leaving.
    if (restored && Focus::token() != 0 && s.presentationToken != Focus::token())
        return;
    auto controller = s.controller.lock();
    auto key = controller ? controller->registeredKey(window) : std::nullopt;
    if (!key)
        return;
    controller->touch(*key);
    if (!restored)
        controller->leaveForeground();
    windowsLog().debug("became key {} restored={} active={} epoch={}", *key, restored,
                       Focus::applicationIsActive(), controller->focusEpoch());
    // Without an application-activated event, every focus change we did not ask for is the
    // user's: a click, a key or a window switch.
    if ((CaptureWindowAdmission::hasRevealedWindow() && !Focus::hasDialogHandoff()) || !restored)
        Focus::abandon(fmt::format("our window {} took the keyboard", *key));
}

// 3 and 5: whether any of our windows has the focus, read once the focus has settled (between
// two of our windows it passes through none).
gboolean checkActive(gpointer) {
    auto& s = statics();
    s.activeCheckQueued = false;
    bool active = Focus::applicationIsActive();
    if (s.wasActive == active)
        return G_SOURCE_REMOVE;
    bool first = !s.wasActive;
    s.wasActive = active;
    if (active) {
        Focus::becameActive();
        return G_SOURCE_REMOVE;
    }
    if (first)
        return G_SOURCE_REMOVE;
    auto controller = s.controller.lock();
    if (controller)
        controller->leaveForeground();
    windowsLog().debug("resigned active epoch={}", controller ? controller->focusEpoch() : 0);
    if (Focus::token() == s.tokenAtChange)
        Focus::resigned();
    return G_SOURCE_REMOVE;
}

void queueActiveCheck() {
    auto& s = statics();
    if (s.activeCheckQueued)
        return;
    s.activeCheckQueued = true;
    s.tokenAtChange = Focus::token();
    g_idle_add_full(G_PRIORITY_DEFAULT, &checkActive, nullptr, nullptr);
}

// 7, second half: the overlay lost the focus to another application for good.
struct ResignedKey {
    std::uint64_t token;
};

gboolean checkOverlayResigned(gpointer data) {
    std::unique_ptr<ResignedKey> resigned(static_cast<ResignedKey*>(data));
    if (Focus::token() != resigned->token || !Focus::hasBoundSession() || Focus::hasDialogHandoff())
        return G_SOURCE_REMOVE;
    if (!Focus::applicationIsActive() && !CaptureWindowAdmission::hasKey())
        Focus::abandon("the overlay lost the keyboard to another application");
    return G_SOURCE_REMOVE;
}

void onActiveChanged(GtkWindow* window) {
    bool active = gtk_window_is_active(window);
    if (active)
        onBecameKey(window);
    if (!active && CaptureWindowAdmission::contains(window) && Focus::hasBoundSession()) {
        g_idle_add_full(G_PRIORITY_DEFAULT, &checkOverlayResigned, new ResignedKey{Focus::token()},
                        nullptr);
    }
    queueActiveCheck();
}

void onIsActive(GObject* object, GParamSpec*, gpointer) {
    onActiveChanged(GTK_WINDOW(object));
}

void onWindowDestroy(GtkWidget* widget, gpointer) {
    onDestroy(GTK_WINDOW(widget));
}

// A window of ours with the keyboard going: the window manager gives the focus to another. A menu
// only grabs the keyboard: its end moves no focus.
void onUnmap(GtkWidget* widget, gpointer) {
    auto* window = GTK_WINDOW(widget);
    if (gtk_window_is_active(window) && gtk_window_get_window_type(window) != GTK_WINDOW_POPUP)
        Focus::ownWindowWithdrawn();
}

// Follows a window's focus and its end, once per window.
void watch(GtkWindow* window) {
    static const GQuark kWatched = g_quark_from_static_string("pimo-capture-observed");
    if (g_object_get_qdata(G_OBJECT(window), kWatched))
        return;
    g_object_set_qdata(G_OBJECT(window), kWatched, GINT_TO_POINTER(1));
    g_signal_connect(window, "notify::is-active", G_CALLBACK(&onIsActive), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(&onWindowDestroy), nullptr);
    g_signal_connect(window, "unmap", G_CALLBACK(&onUnmap), nullptr);
}

// Every widget mapped passes here: a window is watched from its first map on.
gboolean mapHook(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 1)
        return TRUE;
    GObject* object = G_OBJECT(g_value_get_object(&values[0]));
    if (object && GTK_IS_WINDOW(object))
        watch(GTK_WINDOW(object));
    return TRUE;
}

int randrEventBase = -1;

// 8: the window manager made another top-level active; and a display added or removed, which
// ends the capture whose frames no longer match the screen.
GdkFilterReturn rootFilter(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* event = static_cast<XEvent*>(xevent);
    if (randrEventBase >= 0 && (event->type == randrEventBase + RRScreenChangeNotify ||
                                event->type == randrEventBase + RRNotify)) {
        Focus::displaysChanged();
        return GDK_FILTER_CONTINUE;
    }
    if (event->type != PropertyNotify || event->xproperty.state != PropertyNewValue)
        return GDK_FILTER_CONTINUE;
    Display* display = event->xproperty.display;
    if (event->xproperty.atom != XInternAtom(display, "_NET_ACTIVE_WINDOW", False))
        return GDK_FILTER_CONTINUE;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(display, event->xproperty.window, event->xproperty.atom, 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && items == 1)
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    if (active != None)
        Focus::activated(active);
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void AppObservers::install() {
    requireMainThread();
    auto& s = statics();
    if (s.installed)
        return;
    s.installed = true;
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &mapHook, nullptr,
                               nullptr);
    PopupPlacement::install();
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        watch(GTK_WINDOW(item->data));
    g_list_free(windows);
    GdkWindow* root = gdk_get_default_root_window();
    if (root && GDK_IS_X11_WINDOW(root)) {
        gdk_window_set_events(root,
                              GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, &rootFilter, nullptr);
        Display* display = GDK_WINDOW_XDISPLAY(root);
        int errorBase = 0;
        if (XRRQueryExtension(display, &randrEventBase, &errorBase))
            XRRSelectInput(
                display, GDK_WINDOW_XID(root),
                RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        else
            randrEventBase = -1;
    }
    s.wasActive = Focus::applicationIsActive();
}

void AppObservers::setWorkWindows(std::weak_ptr<WorkWindowEvents> controller) {
    requireMainThread();
    statics().controller = std::move(controller);
}

void AppObservers::noteOwnPresentation(GtkWindow* window) {
    requireMainThread();
    auto& s = statics();
    if (s.ownPresentation)
        g_object_remove_weak_pointer(G_OBJECT(s.ownPresentation),
                                     reinterpret_cast<gpointer*>(&s.ownPresentation));
    s.ownPresentation = window;
    s.presentationToken = Focus::token();
    if (window)
        g_object_add_weak_pointer(G_OBJECT(window),
                                  reinterpret_cast<gpointer*>(&s.ownPresentation));
}

}  // namespace pimo_capture_native
