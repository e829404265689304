/*
 * Builds a GTK top-level window around a WebKit view, and turns the signals of both into window
 * events and calls on the runtime. `build` does all the wiring once, from the constructor; after
 * that GTK calls the static functions in `Signals`, which find their window through the user-data
 * pointer. Closing is decided by the runtime, while destruction ends in `Signals::destroyed`,
 * which clears `window_` and `view_`; the public methods test these pointers, so calls on an ended
 * window do nothing. A page held back until its first paint is revealed by `show_page`, reached
 * either from the paint report or from a timer.
 */
#include "framework/src/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "core/src/log.hpp"
#include "framework/src/page_runtime.hpp"
#include "framework/src/pinch.hpp"
#include "framework/src/runtime.hpp"

namespace pimo_framework::window {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_framework::window";

// The channels go over unscaled, since `GdkRGBA` also counts from 0 to 1.
GdkRGBA to_gdk(Color color) {
    return {color.red, color.green, color.blue, color.alpha};
}

}  // namespace

// Nested in `Window` so that plain C callbacks can reach its private members. Each connection made
// with `this` holds a bare pointer, so it has to be cut before the `Window` is gone.
struct Window::Signals {
    static Window& of(gpointer self) { return *static_cast<Window*>(self); }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
        of(self).runtime_.request_close(of(self));
        return TRUE;  // the close request decides
    }

    // Answering FALSE here and in `focus_out` lets GTK's own focus handling run as well.
    static gboolean focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
        of(self).dispatch(event::Focused{true});
        return FALSE;
    }

    static gboolean focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
        of(self).dispatch(event::Focused{false});
        return FALSE;
    }

    // GTK sends this for resizes as well as moves, so the last position is kept to tell them
    // apart. The first one only records: (10, 10) sets the starting point silently, a resize there
    // changes nothing, and (30, 10) then dispatches `Moved`.
    static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        auto& window = of(self);
        Position now;
        gtk_window_get_position(window.window_, &now.x, &now.y);
        // An empty optional differs from every position, so the first call gets in here even at
        // (0, 0).
        if (window.last_position_ != now) {
            bool first = !window.last_position_;
            window.last_position_ = now;
            if (!first)
                window.dispatch(event::Moved{now});
        }
        return FALSE;
    }

    // The functions are set at this point because the `GdkWindow` they belong to does not exist
    // before the widget is realized.
    static void realize(GtkWidget* widget, gpointer self) {
        // Setting "all" with a function listed takes that function away.
        if (!of(self).options_.maximizable)
            gdk_window_set_functions(gtk_widget_get_window(widget),
                                     GdkWMFunction(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    }

    static void shown(GtkWidget*, gpointer self) {
        auto& window = of(self);
        // GTK focuses the first focusable child when a window first shows.
        if (!window.shown_once_ && !window.options_.web_view_focused)
            gtk_window_set_focus(window.window_, nullptr);
        // Later shows leave the focus alone; without this flag, hiding and showing the window
        // again would clear it each time.
        window.shown_once_ = true;
    }

    // The deadline counts from when the window is on screen, not from its creation. A window can
    // be mapped again after a hide, so a running timer or an already shown page starts no second
    // one. A negative limit becomes 0, as a cast of -1 to `guint` would wait some 49 days.
    static void mapped(GtkWidget*, gpointer self) {
        auto& window = of(self);
        if (!window.page_shown_ && !window.paint_deadline_)
            window.paint_deadline_ =
                g_timeout_add(static_cast<guint>(std::max(window.options_.paint_deadline_ms, 0)),
                              &Signals::paint_overdue, self);
    }

    static gboolean paint_overdue(gpointer self) {
        auto& window = of(self);
        // Cleared before `show_page`, which would otherwise remove the very source that is
        // running; `G_SOURCE_REMOVE` ends it instead.
        window.paint_deadline_ = 0;
        log::warn(kTarget,
                  "{}: the page has not painted {} ms after the window showed; shown as it is",
                  window.label(), window.options_.paint_deadline_ms);
        window.show_page();
        return G_SOURCE_REMOVE;
    }

    // Runs when the GTK window is destroyed from outside the destructor. The order matters: the
    // content manager is reached through `view_`, so handlers go first and the pointers are
    // cleared after. The runtime is told last, when the window already counts as ended.
    static void destroyed(GtkWidget*, gpointer self) {
        auto& window = of(self);
        if (window.paint_deadline_) {
            g_source_remove(window.paint_deadline_);
            window.paint_deadline_ = 0;
        }
        // The view and its content manager may outlive this object; nothing of theirs may
        // reach it any more.
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window.view_),
                                             self);
        g_signal_handlers_disconnect_by_data(window.view_, self);
        g_signal_handlers_disconnect_by_data(window.window_, self);
        window.window_ = nullptr;
        window.view_ = nullptr;
        window.runtime_.window_destroyed(window);
    }

    static void load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self) {
        auto& window = of(self);
        const char* uri = webkit_web_view_get_uri(view);
        if (load == WEBKIT_LOAD_STARTED) {
            // The runtime drops the old page before the handlers hear that a new load has started.
            // The phases between start and finish are not reported.
            window.runtime_.page_gone(window);
            window.dispatch(event::PageLoad{LoadPhase::Started, uri ? uri : ""});
        } else if (load == WEBKIT_LOAD_FINISHED) {
            window.dispatch(event::PageLoad{LoadPhase::Finished, uri ? uri : ""});
        }
    }

    // Responses are left to WebKit's default by answering FALSE. The other two decision types are
    // settled here: a navigation must stay on the application's origin or go to `about:blank`, and
    // a request for a new window is refused whatever its address.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto& window = of(self);
        // The cast holds because both remaining types, navigation and new window, carry a
        // navigation policy decision.
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string_view uri =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            (window.runtime_.is_on_origin(uri) || uri == "about:blank")) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        log::warn(kTarget, "{}: blocked navigation to {:?}", window.label(), uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // For the runtime this is the same as a page being left, but the window stays open. Any reason
    // other than a crash, such as the memory limit, is logged as "terminated".
    static void process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer self) {
        auto& window = of(self);
        log::warn(kTarget, "{}: the page's process ended ({})", window.label(),
                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated");
        window.runtime_.page_gone(window);
    }

    // Only text fields keep a context menu (cut, copy, paste); pages have no reload or back.
    static gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                 WebKitHitTestResult* hit, gpointer) {
        // TRUE suppresses the menu, hence the negation.
        return !webkit_hit_test_result_context_is_editable(hit);
    }

    // Messages that are not strings are dropped without an answer. The text is freed as soon as
    // `page_message` returns, so no pointer into it may be kept beyond that call.
    static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value))
            return;
        char* text = jsc_value_to_string(value);
        of(self).runtime_.page_message(of(self), text);
        g_free(text);
    }
};

Window::Window(Runtime& runtime, Options options)
    : runtime_(runtime), options_(std::move(options)) {
    build();
}

// Handlers are disconnected before the widget is destroyed, so `destroyed` does not run on a
// half-ended object and the runtime gets no `window_destroyed` from here. If the window was
// destroyed earlier, `window_` is null and only the timer check and the CSS provider remain.
Window::~Window() {
    if (paint_deadline_)
        g_source_remove(paint_deadline_);
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (css_)
        g_object_unref(css_);
}

void Window::build() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string channel(page_runtime::kChannel);
    // The channel is registered and the script added before the view exists, so the first page
    // already finds both. The signal's detail, the part after `::`, limits the callback to this
    // channel.
    webkit_user_content_manager_register_script_message_handler(manager, channel.c_str());
    g_signal_connect(manager, ("script-message-received::" + channel).c_str(),
                     G_CALLBACK(&Signals::message), this);
    // Injected at document start, the script runs ahead of the page's own scripts; only the top
    // frame gets it.
    auto source = page_runtime::script(label(), label());
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    if (runtime_.content_filter())
        webkit_user_content_manager_add_filter(manager, runtime_.content_filter());

    // The context and the content manager can only be given while the view is constructed. The
    // view takes its own reference to the manager, so the one held here is released right after.
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime_.web_context(),
                                     "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Signals::load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Signals::decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Signals::process_terminated),
                     this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&Signals::context_menu), this);
    pinch::forward_as_zoom_wheel(view_);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (runtime_.application())
        gtk_window_set_application(window_, runtime_.application());
    gtk_window_set_title(window_, options_.title.c_str());
    // The page floats over an empty layer where native views (the editor's video) can be placed
    // under it without ever reparenting the live web view.
    GtkWidget* layers = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(layers), gtk_fixed_new());
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), GTK_WIDGET(view_));
    gtk_window_set_resizable(window_, options_.resizable);
    // A window that cannot be resized takes its size from its content.
    if (options_.resizable)
        gtk_window_set_default_size(window_, options_.size.width, options_.size.height);
    else
        gtk_widget_set_size_request(layers, options_.size.width, options_.size.height);
    // GTK reads only the fields whose flag is set. With a minimum of 400 by 300 and no maximum,
    // the zeros left in `max_width` and `max_height` are therefore ignored.
    GdkGeometry geometry{};
    int hints = 0;
    if (options_.min_size) {
        geometry.min_width = options_.min_size->width;
        geometry.min_height = options_.min_size->height;
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (options_.max_size) {
        geometry.max_width = options_.max_size->width;
        geometry.max_height = options_.max_size->height;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints)
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GdkWindowHints(hints));
    // An explicit position wins over `centered`.
    if (options_.position)
        gtk_window_move(window_, options_.position->x, options_.position->y);
    else if (options_.centered)
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, options_.decorations);
    gtk_window_set_keep_above(window_, options_.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
    gtk_window_set_focus_on_map(window_, options_.focused);
    // The visual has to be chosen before the window is realized, so this comes ahead of `show`.
    // Where the screen offers no visual with alpha, the default one stays.
    if (options_.transparent) {
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_window_get_screen(window_));
        if (visual)
            gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        set_web_view_background({0, 0, 0, 0});
    }
    // Applied after the transparent setup, so that a colour given for the web view replaces the
    // clear one set above.
    if (options_.background)
        set_background(*options_.background);
    if (options_.web_view_background)
        set_web_view_background(*options_.web_view_background);

    // Connected before anything can show the window, as `realize`, `map` and the first `show`
    // would otherwise be missed. `shown` is connected to run after GTK's own handler, which does
    // the showing.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&Signals::delete_event), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&Signals::focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&Signals::focus_out), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&Signals::configure), this);
    g_signal_connect(window_, "realize", G_CALLBACK(&Signals::realize), this);
    g_signal_connect_after(window_, "show", G_CALLBACK(&Signals::shown), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&Signals::destroyed), this);
    // WebKit paints nothing until its view is on screen: the window shows at once with its own
    // background, and the page over it once its first frame is there.
    if (options_.hidden_until_painted) {
        // Opacity 0 rather than hiding: a hidden view would not be on screen and so would never
        // paint the frame being waited for.
        page_shown_ = false;
        gtk_widget_set_opacity(GTK_WIDGET(view_), 0);
        g_signal_connect(window_, "map", G_CALLBACK(&Signals::mapped), this);
    }

    gtk_container_add(GTK_CONTAINER(window_), layers);
    // Only the content is shown here, so the window itself stays hidden when `visible` is false;
    // the page loads either way.
    gtk_widget_show_all(layers);
    webkit_web_view_load_uri(view_, options_.url.c_str());
    if (options_.web_view_focused)
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (options_.visible)
        show();
}

// Empty once the window is destroyed, or while the view has no address.
std::string Window::url() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void Window::show() {
    if (window_)
        gtk_widget_show(GTK_WIDGET(window_));
}

void Window::hide() {
    if (window_)
        gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::focus() {
    if (!window_)
        return;
    // Overrides a `focused` option of false, which would let a hidden window appear without taking
    // the focus.
    gtk_window_set_focus_on_map(window_, TRUE);
    gtk_window_present(window_);
}

bool Window::is_visible() const {
    return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

void Window::set_title(std::string_view title) {
    if (window_)
        gtk_window_set_title(window_, std::string(title).c_str());
}

// The provider is attached once and reloaded on later calls, so a new colour replaces the old
// rule. CSS counts colour channels to 255 but alpha to 1: `Color::rgb(51, 102, 0)` gives
// `rgba(51.000,102.000,0.000,1.000)`.
void Window::set_background(Color color) {
    if (!window_)
        return;
    if (!css_) {
        css_ = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css_),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    auto css = fmt::format("window {{ background-color: rgba({:.3f},{:.3f},{:.3f},{:.3f}); }}",
                           color.red * 255, color.green * 255, color.blue * 255, color.alpha);
    gtk_css_provider_load_from_data(GTK_CSS_PROVIDER(css_), css.c_str(), -1, nullptr);
}

void Window::set_web_view_background(Color color) {
    if (!view_)
        return;
    GdkRGBA rgba = to_gdk(color);
    webkit_web_view_set_background_color(view_, &rgba);
}

void Window::toggle_maximize() {
    if (!window_ || !options_.resizable || !options_.maximizable)
        return;
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

// No button event is passed in, so the pointer's present position is asked of its device and the
// current time stands for the event's.
void Window::start_dragging() {
    if (!window_)
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

// Takes the same path as the close button in `delete_event`.
void Window::close() {
    if (window_)
        runtime_.request_close(*this);
}

// Asks nobody; GTK's destroy signal leads to `Signals::destroyed`, which clears the pointers, so a
// second call does nothing.
void Window::destroy() {
    if (window_)
        gtk_widget_destroy(GTK_WIDGET(window_));
}

Appearance Window::appearance() const {
    return runtime_.appearance().current();
}

void Window::page_painted() {
    if (!page_shown_)
        log::debug(kTarget, "{}: the page painted its first frame", label());
    show_page();
}

// The timer is cancelled even if the page is already visible. Repeated calls are harmless, because
// the opacity changes only on the first.
void Window::show_page() {
    if (paint_deadline_) {
        g_source_remove(paint_deadline_);
        paint_deadline_ = 0;
    }
    if (page_shown_ || !view_)
        return;
    page_shown_ = true;
    gtk_widget_set_opacity(GTK_WIDGET(view_), 1);
}

void Window::on_event(EventHandler handler) {
    handlers_.push_back(std::move(handler));
}

void Window::dispatch(const Event& event) {
    // Adding to `handlers_` during the loop could move its storage. A handler added now hears the
    // next event, not this one.
    auto handlers = handlers_;  // a handler may add another
    for (auto& handler : handlers)
        handler(*this, event);
}

}  // namespace pimo_framework::window
