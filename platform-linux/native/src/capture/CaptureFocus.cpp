#include "platform-linux/native/src/capture/CaptureFocus.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>

#include "platform-linux/native/src/capture/Screenshot.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/AppObservers.hpp"

namespace pimo_capture_native {

namespace {

constexpr std::uint32_t kAbandoned = 0;
constexpr std::uint32_t kBecameActive = 1;

// Main thread only, but `currentToken`.
struct FocusStatics {
    CaptureFocusState state;
    std::atomic<std::uint64_t> currentToken{0};
    Window origin = None;  // the other client's top-level that was active at the reservation
    GtkWindow* priorKeyWindow = nullptr;  // weak: cleared when the window goes
    bool keyboardTaken = false;           // this capture's own windows have had the keyboard
    // When a window of ours that had the keyboard went away and the window manager has not yet
    // named the one it gives the focus to: whatever it names then was caused before, not by the
    // user.
    std::optional<std::chrono::steady_clock::time_point> handOverOwedSince;
    std::optional<std::uint64_t> pendingEngagement;
    WindowLifecycle::Handler handler = nullptr;
    FocusHooks hooks;
};

FocusStatics& statics() {
    static FocusStatics value;
    return value;
}

// A window manager that names no window after ours went (nothing else to focus) never answers:
// past this, a focus change is the user's again, so a later capture still ends when they leave.
constexpr auto kHandOverPatience = std::chrono::seconds(3);

bool handOverOwed() {
    auto& since = statics().handOverOwedSince;
    if (since && std::chrono::steady_clock::now() - *since > kHandOverPatience)
        since.reset();
    return since.has_value();
}

spdlog::logger& focusLog() {
    return log::logger(log::target("focus"));
}

Display* xdisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

// Every operation on the state is followed by this: the token is published for other threads.
void observe() {
    auto owner = statics().state.owner();
    statics().currentToken.store(owner ? owner->token : 0, std::memory_order_release);
}

void setPriorKeyWindow(GtkWindow* window) {
    auto& prior = statics().priorKeyWindow;
    if (prior)
        g_object_remove_weak_pointer(G_OBJECT(prior), reinterpret_cast<gpointer*>(&prior));
    prior = window;
    if (prior)
        g_object_add_weak_pointer(G_OBJECT(prior), reinterpret_cast<gpointer*>(&prior));
}

void clearReturnPlace() {
    statics().origin = None;
    statics().keyboardTaken = false;
    setPriorKeyWindow(nullptr);
}

bool isPopup(GtkWindow* window) {
    return gtk_window_get_window_type(window) == GTK_WINDOW_POPUP;
}

// With `popups`, a menu or tooltip of ours counts too.
GtkWindow* activeOwnWindow(bool popups = true) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* item = windows; item && !active; item = item->next)
        if (gtk_window_is_active(GTK_WINDOW(item->data)) &&
            (popups || !isPopup(GTK_WINDOW(item->data))))
            active = GTK_WINDOW(item->data);
    g_list_free(windows);
    return active;
}

// The bits of a resource id that name it within its client: the same mask for every client.
XID resourceMask() {
    static std::optional<XID> mask;
    if (mask)
        return *mask;
    Display* display = xdisplay();
    int clients = 0;
    XResClient* ranges = nullptr;
    if (display && XResQueryClients(display, &clients, &ranges) != 0 && ranges && clients > 0)
        mask = ranges[0].resource_mask;
    if (ranges)
        XFree(ranges);
    return mask.value_or(0x1fffff);
}

// Whether `window` was made by GTK's connection, the one every window of ours comes from.
bool isOwnClient(Window window) {
    GdkDisplay* display = gdk_display_get_default();
    if (window == None || !display || !GDK_IS_X11_DISPLAY(display))
        return false;
    GdkWindow* leader = gdk_display_get_default_group(display);
    return leader && Focus::clientOf(window) == Focus::clientOf(gdk_x11_window_get_xid(leader));
}

// A capture that began just as one of our windows closed finds no other client in front: the
// window manager puts one there a moment later. Until the capture has had the keyboard, that
// window is where it began, not a place the user went to.
bool adoptOrigin(Window front) {
    auto& s = statics();
    if (((s.origin != None || s.keyboardTaken) && !handOverOwed()) || front == None ||
        isOwnClient(front))
        return false;
    s.origin = front;
    focusLog().debug("origin adopted {:#x}", front);
    return true;
}

// The window that holds the X input focus right now, None for none or the pointer root.
Window inputFocus() {
    Display* display = xdisplay();
    if (!display)
        return None;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == PointerRoot ? None : focus;
}

// Our top-level that holds the X input focus: the window under a menu of ours while the menu's
// grab has taken GTK's focus from it.
GtkWindow* focusedOwnWindow() {
    Window focus = inputFocus();
    GdkDisplay* display = gdk_display_get_default();
    if (focus == None || !display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    GdkWindow* native = gdk_x11_window_lookup_for_display(display, focus);
    gpointer widget = nullptr;
    if (native)
        gdk_window_get_user_data(gdk_window_get_toplevel(native), &widget);
    if (!widget || !GTK_IS_WINDOW(widget) || isPopup(GTK_WINDOW(widget)) ||
        CaptureWindowAdmission::contains(GTK_WINDOW(widget)) ||
        !gtk_widget_get_visible(GTK_WIDGET(widget)))
        return nullptr;
    return GTK_WINDOW(widget);
}

// How `window` is mapped, none when it no longer exists.
std::optional<int> mapStateOf(Window window) {
    Display* display = xdisplay();
    if (!display || window == None)
        return std::nullopt;
    GdkDisplay* gdk = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes;
    Status found = XGetWindowAttributes(display, window, &attributes);
    bool failed = gdk_x11_display_error_trap_pop(gdk) != 0;
    if (found == 0 || failed)
        return std::nullopt;
    return attributes.map_state;
}

bool windowExists(Window window) {
    return mapStateOf(window).has_value();
}

// Asks the window manager to activate `window` (as a pager would), and sets the input focus
// there too: a window manager that still counts it active would otherwise do nothing.
void giveFocusBack(Window window) {
    Display* display = xdisplay();
    GdkDisplay* gdk = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    if (gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(root),
                                            gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
        event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(root));
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

}  // namespace

FocusHooks& Focus::hooks() {
    return statics().hooks;
}

void Focus::setHandler(WindowLifecycle::Handler handler) {
    statics().handler = handler;
}

XID Focus::clientOf(Window window) {
    return window & ~resourceMask();
}

Window Focus::frontTopLevel() {
    Display* display = xdisplay();
    if (!display)
        return None;
    GdkDisplay* gdk = gdk_display_get_default();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = None;
    gdk_x11_display_error_trap_push(gdk);
    if (XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && type == XA_WINDOW && format == 32 && count == 1)
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    // A window manager left with nothing to focus can keep naming the window that just closed
    // (ours, after a work window's close): nothing is in front then, and the input focus it
    // parks meanwhile is not a place the user went to.
    if (active != None && mapStateOf(active) != IsViewable)
        return None;
    return active != None ? active : inputFocus();
}

bool Focus::applicationIsActive() {
    // GTK learns of a focus change only when its event arrives: the server is asked too.
    return activeOwnWindow() != nullptr || isOwnClient(inputFocus());
}

Focus::Reservation Focus::reserve() {
    requireMainThread();
    auto& s = statics();
    if (s.hooks.suspendShelf)
        s.hooks.suspendShelf();
    AppObservers::install();
    auto previous = s.state.owner();
    auto owner = s.state.begin();
    observe();
    if (!(previous && *previous == owner)) {
        if (previous && previous->session && s.hooks.cancelSaveSheet)
            s.hooks.cancelSaveSheet(previous->session);
        if (s.hooks.captureBegan)
            s.hooks.captureBegan();
        clearReturnPlace();
        // A menu of ours (the tray's) holds the focus only for as long as its grab: the keyboard
        // then goes back to the window under it, which is the one to return to.
        GtkWindow* active = activeOwnWindow(false);
        if (!active)
            active = focusedOwnWindow();
        if (active) {
            setPriorKeyWindow(active);
        } else if (Window front = frontTopLevel(); front != None && !isOwnClient(front)) {
            s.origin = front;
        }
        s.pendingEngagement = owner.token;
    }
    return {owner.token, ownWindowsMayAppear()};
}

void Focus::engage(std::uint64_t token) {
    requireMainThread();
    auto& s = statics();
    auto owner = s.state.owner();
    if (s.pendingEngagement != token || !owner || owner->token != token)
        return;
    s.pendingEngagement.reset();
    // An X11 application is never hidden: there is nothing to unhide.
    focusLog().debug("engage token={} active={} origin={:#x}", token, applicationIsActive(),
                     s.origin);
}

bool Focus::bind(std::uint64_t token, std::uint32_t session) {
    requireMainThread();
    bool accepted = statics().state.bind(token, session);
    observe();
    focusLog().debug("bind token={} session={} accepted={} keyboard={}", token, session, accepted,
                     ownsKeyboard());
    return accepted;
}

bool Focus::isCurrent(std::uint64_t token) {
    auto owner = statics().state.owner();
    return owner && owner->token == token;
}

bool Focus::isCurrentAnyThread(std::uint64_t token) {
    return statics().currentToken.load(std::memory_order_acquire) == token;
}

std::uint64_t Focus::token() {
    auto owner = statics().state.owner();
    return owner ? owner->token : 0;
}

bool Focus::hasBoundSession() {
    auto owner = statics().state.owner();
    return owner && owner->session;
}

bool Focus::hasDialogHandoff() {
    return statics().state.hasDialogHandoff();
}

bool Focus::ownsKeyboard() {
    auto& s = statics();
    if (!s.state.owner())
        return false;
    if (applicationIsActive() || CaptureWindowAdmission::hasKey()) {
        s.keyboardTaken = true;
        return true;
    }
    if (!hasBoundSession())
        return false;
    Window front = frontTopLevel();
    adoptOrigin(front);
    if (s.origin == None || front == None)
        return s.origin == front;
    return clientOf(s.origin) == clientOf(front);
}

bool Focus::owns(std::uint32_t session) {
    requireMainThread();
    auto& s = statics();
    auto owner = s.state.owner();
    bool result = owner && owner->session == session && ownsKeyboard();
    if (!result)
        focusLog().debug(
            "refused session={} owner={} active={} hidden=false panelKey={} origin={:#x} "
            "front={:#x}",
            session, owner && owner->session ? *owner->session : 0, applicationIsActive(),
            CaptureWindowAdmission::hasKey(), s.origin, frontTopLevel());
    return result;
}

bool Focus::prepareDialog(std::uint32_t session) {
    requireMainThread();
    if (!owns(session))
        return false;
    bool accepted = statics().state.prepareDialog(session);
    observe();
    if (accepted)
        CaptureWindowAdmission::lendKeyboard();
    return accepted;
}

bool Focus::resumeDialog(std::uint32_t session) {
    requireMainThread();
    bool accepted = statics().state.resumeDialog(session);
    observe();
    if (accepted)
        CaptureWindowAdmission::takeKeyboardBack();
    return accepted;
}

void Focus::yield(std::uint32_t session) {
    requireMainThread();
    auto& s = statics();
    // Hiding the overlays drops the input focus they held: whether we had it is read first.
    bool wasActive = applicationIsActive();
    bool released = s.state.release(session);
    observe();
    if (!released)
        return;
    if (s.hooks.resumeShelf)
        s.hooks.resumeShelf();
    if (s.hooks.cancelSaveSheet)
        s.hooks.cancelSaveSheet(session);
    CaptureWindowAdmission::hide();
    if (wasActive) {
        GtkWindow* prior = s.priorKeyWindow;
        GdkWindow* priorNative = prior ? gtk_widget_get_window(GTK_WIDGET(prior)) : nullptr;
        if (prior && gtk_widget_get_visible(GTK_WIDGET(prior)) && priorNative &&
            !(gdk_window_get_state(priorNative) & GDK_WINDOW_STATE_ICONIFIED)) {
            AppObservers::noteOwnPresentation(prior);
            gtk_window_present_with_time(prior, gdk_x11_get_server_time(priorNative));
        } else if (s.origin != None && windowExists(s.origin)) {
            giveFocusBack(s.origin);
        }
        focusLog().debug("yield session={}", session);
    }
    clearReturnPlace();
}

void Focus::cancel(std::uint64_t token) {
    requireMainThread();
    if (isCurrent(token) && !hasBoundSession())
        dismissPanel();
}

void Focus::dismissPanel() {
    auto owner = statics().state.owner();
    if (!owner || owner->session)
        return;
    bind(owner->token, 0);
    yield(0);
}

void Focus::abandon(std::string_view why) {
    requireMainThread();
    auto& s = statics();
    auto previous = s.state.abandon();
    observe();
    if (!previous)
        return;
    if (previous->session)
        focusLog().info("session {}: the capture gives up the keyboard: {}", *previous->session,
                        why);
    else
        focusLog().info("the capture being opened gives up the keyboard: {}", why);
    if (s.hooks.resumeShelf)
        s.hooks.resumeShelf();
    if (s.hooks.cancelSaveSheet)
        s.hooks.cancelSaveSheet(std::nullopt);
    clearReturnPlace();
    CaptureWindowAdmission::hide();
    if (s.handler)
        s.handler(kAbandoned, previous->token);
    focusLog().debug("abandon token={}", previous->token);
}

void Focus::activated(Window topLevel) {
    requireMainThread();
    auto& s = statics();
    if (topLevel == None)
        return;
    // The window manager's answer to a window of ours going away: a capture opening meanwhile
    // began there.
    if (handOverOwed() && mapStateOf(topLevel) == IsViewable) {
        s.handOverOwedSince.reset();
        if (s.state.owner() && !isOwnClient(topLevel)) {
            s.origin = topLevel;
            focusLog().debug("origin handed over {:#x}", topLevel);
        }
        return;
    }
    if (isOwnClient(topLevel))
        return;
    if (s.state.owner())
        adoptOrigin(topLevel);
    if (s.origin != None && clientOf(s.origin) == clientOf(topLevel))
        return;
    abandon(fmt::format("another application's window {:#x} became active", topLevel));
}

void Focus::resigned() {
    requireMainThread();
    auto& s = statics();
    if (s.state.owner()) {
        // One of our windows closed under the capture and the window manager has not named the
        // next one yet, or nothing is in front: the one it names is adopted when it comes. The
        // keyboard may also have gone to where the capture began.
        if (handOverOwed())
            return;
        Window front = frontTopLevel();
        if (front == None || adoptOrigin(front) ||
            (s.origin != None && clientOf(front) == clientOf(s.origin)))
            return;
    }
    abandon("the application lost the keyboard");
}

void Focus::ownWindowWithdrawn() {
    requireMainThread();
    statics().handOverOwedSince = std::chrono::steady_clock::now();
}

bool Focus::awaitsHandOver() {
    return handOverOwed();
}

void Focus::becameActive() {
    requireMainThread();
    if (statics().state.owner())
        statics().keyboardTaken = true;
    if (auto handler = statics().handler)
        handler(kBecameActive, token());
}

void Focus::displaysChanged() {
    requireMainThread();
    auto owner = statics().state.owner();
    if (!owner || !owner->session)
        return;
    yield(*owner->session);
    if (auto handler = statics().handler)
        handler(kAbandoned, owner->token);
    focusLog().info("session {}: the capture ends: the displays changed", *owner->session);
}

void Focus::resetForTesting() {
    auto& s = statics();
    s.state = CaptureFocusState{};
    observe();
    clearReturnPlace();
    s.handOverOwedSince.reset();
    s.pendingEngagement.reset();
    s.handler = nullptr;
    s.hooks = FocusHooks{};
}

}  // namespace pimo_capture_native
