#include "platform-linux/native/src/panels/OverlayWindows.hpp"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/src/image/frame_memory.hpp"
#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/capture/Screenshot.hpp"
#include "platform-linux/native/src/panels/KeptCanvas.hpp"
#include "platform-linux/native/src/panels/Toast.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/PopupPlacement.hpp"
#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

namespace {

// A refused keyboard grab (another client holds it for a moment) is tried again this often.
constexpr int kGrabAttempts = 20;
constexpr guint kGrabRetryMs = 25;

// The frozen frame as cairo draws it (in client memory, or on the server), where the frame lies
// in that surface, and the caller's pixels held until it goes.
class BackdropImage {
  public:
    BackdropImage(cairo_surface_t* surface, PixelRect area, const void* pixels, intptr_t length,
                  void* context, ReleasePixels release,
                  std::shared_ptr<const ServerPicture> server = nullptr)
        : surface_(surface),
          area_(area),
          server_(std::move(server)),
          pixels_(pixels),
          length_(length),
          context_(context),
          release_(release) {}
    ~BackdropImage() {
        cairo_surface_finish(surface_);
        // The toolkit's connection has used the pixmap until now; another connection frees it.
        if (server_)
            XSync(cairo_xlib_surface_get_display(surface_), False);
        cairo_surface_destroy(surface_);
        if (release_)
            release_(context_, pixels_, length_);
    }
    BackdropImage(const BackdropImage&) = delete;
    BackdropImage& operator=(const BackdropImage&) = delete;

    cairo_surface_t* surface() const { return surface_; }
    const PixelRect& area() const { return area_; }
    bool isOnServer() const { return server_ != nullptr; }

  private:
    cairo_surface_t* surface_;
    PixelRect area_;
    std::shared_ptr<const ServerPicture> server_;
    const void* pixels_;
    intptr_t length_;
    void* context_;
    ReleasePixels release_;
};

struct Entry {
    GtkWindow* window = nullptr;    // weak: the entry goes when the window is destroyed
    GtkWidget* webview = nullptr;   // owned by the overlay container
    GtkWidget* backdrop = nullptr;  // the drawing area under the web view
    std::uint32_t displayId = 0;
    std::unique_ptr<BackdropImage> image;
    std::optional<DimColor> dim;
    bool dimShown = false;
    bool revealed = false;
    // The page renders unseen until the capture shows it: its frames repaint one pixel meanwhile.
    bool pageHidden = true;
};

// Main thread only.
struct AdmissionStatics {
    std::vector<std::unique_ptr<Entry>> entries;
    // Own windows made transparent by a live backdrop, with the opacity each had.
    std::vector<std::pair<GtkWindow*, double>> veiled;
    GtkWindow* grabbed = nullptr;  // the overlay holding the keyboard grab
    // Without a compositing manager, the screen grabbed for the live backdrops being set now:
    // one grab serves every overlay, and goes when the main loop next idles.
    std::optional<std::vector<CapturedDisplay>> liveFrames;
    int grabAttempts = 0;
};

AdmissionStatics& statics() {
    static AdmissionStatics value;
    return value;
}

Entry* entryOf(GtkWindow* window) {
    for (auto& entry : statics().entries)
        if (entry->window == window)
            return entry.get();
    return nullptr;
}

// A compositing manager owns `_NET_WM_CM_S<screen>`: only then can a window be see-through, and
// only one made with the alpha visual (an overlay made while none ran stays opaque).
bool isComposited(GtkWindow* window) {
    GdkScreen* screen = gtk_window_get_screen(window);
    return gdk_screen_is_composited(screen) &&
           gtk_widget_get_visual(GTK_WIDGET(window)) == gdk_screen_get_rgba_visual(screen);
}

gboolean forgetLiveFrames(gpointer) {
    statics().liveFrames.reset();
    return G_SOURCE_REMOVE;
}

// The display's pixels as they are under our windows now, packed RGBA; null when the grab fails.
std::unique_ptr<std::uint8_t[]> liveFrame(std::uint32_t displayId, int& width, int& height) {
    auto& s = statics();
    if (!s.liveFrames) {
        auto frames = captureAllDisplays(true, std::stop_token{});
        s.liveFrames = frames ? std::move(*frames) : std::vector<CapturedDisplay>{};
        g_idle_add(&forgetLiveFrames, nullptr);
    }
    for (const auto& frame : *s.liveFrames) {
        if (frame.id != displayId || frame.area.width <= 0 || frame.area.height <= 0)
            continue;
        auto length = static_cast<std::size_t>(frame.area.width) *
                      static_cast<std::size_t>(frame.area.height) * 4;
        // The conversion sets every byte: the buffer is not cleared first.
        auto pixels = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        if (!renderRGBA(frame, pixels.get(), static_cast<std::intptr_t>(length)))
            return nullptr;
        width = frame.area.width;
        height = frame.area.height;
        return pixels;
    }
    return nullptr;
}

void releaseGrab() {
    auto& s = statics();
    if (!s.grabbed)
        return;
    s.grabbed = nullptr;
    s.grabAttempts = 0;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
        gdk_seat_ungrab(seat);
}

gboolean tryGrab(gpointer);

void grabKeyboard(GtkWindow* window) {
    auto& s = statics();
    if (s.grabbed && s.grabbed != window)
        releaseGrab();
    s.grabbed = window;
    s.grabAttempts = 0;
    tryGrab(nullptr);
}

gboolean tryGrab(gpointer) {
    auto& s = statics();
    if (!s.grabbed || !gtk_widget_get_mapped(GTK_WIDGET(s.grabbed)))
        return G_SOURCE_REMOVE;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(s.grabbed));
    if (!seat || !native)
        return G_SOURCE_REMOVE;
    GdkGrabStatus status = gdk_seat_grab(seat, native, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr,
                                         nullptr, nullptr, nullptr);
    if (status == GDK_GRAB_SUCCESS || ++s.grabAttempts >= kGrabAttempts)
        return G_SOURCE_REMOVE;
    g_timeout_add(kGrabRetryMs, &tryGrab, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean drawBackdrop(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    double width = gtk_widget_get_allocated_width(widget);
    double height = gtk_widget_get_allocated_height(widget);
    // The frame covers the window: it replaces what was there, with no clearing first.
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    if (entry->image) {
        const PixelRect& area = entry->image->area();
        cairo_save(cairo);
        // The frame is stretched to the window, whatever its pixel size.
        cairo_scale(cairo, width / area.width, height / area.height);
        cairo_set_source_surface(cairo, entry->image->surface(), -area.x, -area.y);
        cairo_paint(cairo);
        cairo_restore(cairo);
    } else {
        cairo_set_source_rgba(cairo, 0, 0, 0, 0);
        cairo_paint(cairo);
    }
    cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
    if (entry->dimShown && entry->dim) {
        cairo_set_source_rgba(cairo, entry->dim->red, entry->dim->green, entry->dim->blue,
                              entry->dim->alpha);
        cairo_paint(cairo);
    }
    return TRUE;
}

// Until its page shows, an overlay paints its frozen frame and dim straight onto the window: two
// copies within the server, seen through no compositor. Pixels of this process go through the
// kept buffer: cairo's upload of them straight onto the window left it unpainted.
bool paintsDirectly(GtkWindow* window) {
    Entry* entry = entryOf(window);
    return entry && entry->pageHidden && entry->image && entry->image->isOnServer() &&
           !isComposited(window);
}

void onWindowDestroyed(GtkWidget* widget, gpointer) {
    auto& s = statics();
    auto* window = GTK_WINDOW(widget);
    if (s.grabbed == window)
        releaseGrab();
    std::erase_if(s.veiled, [window](const auto& pair) { return pair.first == window; });
    std::erase_if(s.entries, [window](const auto& entry) { return entry->window == window; });
}

bool isWebView(GtkWidget* widget) {
    return g_str_has_suffix(G_OBJECT_TYPE_NAME(widget), "WebView");
}

// A page renders its next frame only once the view has drawn the last one: a hidden page draws
// one pixel, out of sight, so that it keeps rendering without costing a full-screen paint.
constexpr cairo_rectangle_int_t kPagePixel{0, 0, 1, 1};

gboolean drawHiddenPage(GtkWidget* webview, cairo_t* cairo, gpointer data) {
    if (!static_cast<Entry*>(data)->pageHidden)
        return FALSE;
    cairo_save(cairo);
    cairo_rectangle(cairo, kPagePixel.x, kPagePixel.y, kPagePixel.width, kPagePixel.height);
    cairo_clip(cairo);
    cairo_push_group(cairo);
    GTK_WIDGET_GET_CLASS(webview)->draw(webview, cairo);
    cairo_pattern_destroy(cairo_pop_group(cairo));
    cairo_restore(cairo);
    return TRUE;
}

// Each frame of a hidden page repaints that one pixel instead of the backdrop under the frame.
void shrinkHiddenPageDamage(GdkWindow* window, cairo_region_t* region) {
    static constexpr cairo_rectangle_int_t kNothing{0, 0, 0, 0};
    for (const auto& entry : statics().entries)
        if (entry->pageHidden && entry->webview &&
            gtk_widget_get_window(entry->webview) == window && !cairo_region_is_empty(region)) {
            cairo_region_intersect_rectangle(region, &kNothing);
            cairo_region_union_rectangle(region, &kPagePixel);
        }
}

void watchPageDamage(GtkWidget* webview, gpointer) {
    // Only a view with a window of its own: the window's other widgets must still repaint.
    if (gtk_widget_get_has_window(webview))
        gdk_window_set_invalidate_handler(gtk_widget_get_window(webview), &shrinkHiddenPageDamage);
}

void hidePage(Entry& entry) {
    entry.pageHidden = true;
    if (!entry.webview)
        return;
    g_signal_connect(entry.webview, "draw", G_CALLBACK(&drawHiddenPage), &entry);
    g_signal_connect(entry.webview, "realize", G_CALLBACK(&watchPageDamage), nullptr);
    if (gtk_widget_get_realized(entry.webview))
        watchPageDamage(entry.webview, nullptr);
}

// Puts a new backdrop area under the window's web view.
std::unique_ptr<Entry> buildEntry(GtkWindow* window) {
    auto entry = std::make_unique<Entry>();
    entry->window = window;
    entry->backdrop = gtk_drawing_area_new();
    g_signal_connect(entry->backdrop, "draw", G_CALLBACK(&drawBackdrop), entry.get());
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    // The framework's window floats its web view over an empty layer: the backdrop goes between
    // them, lowest of the floating children, so the live web view is never moved.
    if (child && GTK_IS_OVERLAY(child)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* item = children; item; item = item->next)
            if (isWebView(GTK_WIDGET(item->data)))
                entry->webview = GTK_WIDGET(item->data);
        g_list_free(children);
        gtk_overlay_add_overlay(GTK_OVERLAY(child), entry->backdrop);
        gtk_overlay_reorder_overlay(GTK_OVERLAY(child), entry->backdrop, 0);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(child), entry->backdrop, TRUE);
        hidePage(*entry);
        gtk_widget_show(entry->backdrop);
        g_signal_connect(window, "destroy", G_CALLBACK(&onWindowDestroyed), nullptr);
        return entry;
    }
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), entry->backdrop);
    // A window holding just its web view: it moves into a new overlay above the backdrop.
    if (child && isWebView(child)) {
        g_object_ref(child);
        gtk_container_remove(GTK_CONTAINER(window), child);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), child);
        g_object_unref(child);
        entry->webview = child;
        hidePage(*entry);
    } else if (child) {
        gtk_container_remove(GTK_CONTAINER(window), child);
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(overlay);
    g_signal_connect(window, "destroy", G_CALLBACK(&onWindowDestroyed), nullptr);
    return entry;
}

void fitToDisplay(GtkWindow* window, std::uint32_t displayId) {
    auto monitor = displayShowing(displayId);
    if (!monitor)
        return;
    GdkDisplay* display = gdk_display_get_default();
    int scale = 1;
    if (GdkMonitor* first = gdk_display_get_monitor(display, 0))
        scale = std::max(1, gdk_monitor_get_scale_factor(first));
    int x = monitor->bounds.x / scale, y = monitor->bounds.y / scale;
    int width = monitor->bounds.width / scale, height = monitor->bounds.height / scale;
    gtk_window_move(window, x, y);
    gtk_window_resize(window, width, height);
    gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)))
        gdk_window_move_resize(native, x, y, width, height);
}

// An overlay goes to the top of the stack, under the menus and select lists its page has open and
// a toast that is on screen: what they show is meant to be used during the capture too.
void raiseOverlay(GdkWindow* native) {
    gdk_window_raise(native);
    PopupPlacement::raiseOpen();
    Toast::raiseIfShown();
}

void setClickThrough(GtkWindow* window, bool clickThrough) {
    if (!clickThrough) {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(window), nullptr);
        return;
    }
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window), empty);
    cairo_region_destroy(empty);
}

void restoreVeiled() {
    auto& s = statics();
    for (const auto& entry : s.entries)
        if (gtk_widget_get_visible(GTK_WIDGET(entry->window)))
            return;
    for (auto [window, opacity] : s.veiled)
        if (gtk_widget_get_opacity(GTK_WIDGET(window)) == 0)
            gtk_widget_set_opacity(GTK_WIDGET(window), opacity);
    s.veiled.clear();
}

void veilOwnWindows() {
    auto& s = statics();
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        GtkWidget* widget = GTK_WIDGET(window);
        GdkWindow* native = gtk_widget_get_window(widget);
        // Override-redirect windows sit at the overlay levels: never veiled.
        if (!gtk_widget_get_visible(widget) || gtk_widget_get_opacity(widget) <= 0 ||
            entryOf(window) ||
            (native && gdk_window_get_type_hint(native) == GDK_WINDOW_TYPE_HINT_DOCK) ||
            gtk_window_get_window_type(window) == GTK_WINDOW_POPUP)
            continue;
        if (native && GDK_IS_X11_WINDOW(native)) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native),
                                     &attributes) &&
                attributes.override_redirect)
                continue;
        }
        s.veiled.emplace_back(window, gtk_widget_get_opacity(widget));
        gtk_widget_set_opacity(widget, 0);
    }
    g_list_free(windows);
}

void hideEntry(Entry& entry) {
    if (statics().grabbed == entry.window)
        releaseGrab();
    gtk_widget_hide(GTK_WIDGET(entry.window));
    dropKeptCanvas(entry.window);
    entry.image.reset();
    entry.dimShown = false;
    entry.pageHidden = true;
    restoreVeiled();
}

}  // namespace

std::optional<DimColor> dimColor(double red, double green, double blue, double alpha) {
    if (!(alpha > 0))
        return std::nullopt;
    return DimColor{red, green, blue, alpha};
}

void CaptureWindowAdmission::configure(GtkWindow* window, std::uint32_t displayId) {
    requireMainThread();
    GtkWidget* widget = GTK_WIDGET(window);
    if (!entryOf(window)) {
        // The visual is chosen before the window is first realised. Without a compositor
        // nothing shows through the window, and the screen's own depth spares the X server a
        // conversion of every frozen pixel painted into it.
        if (!gtk_widget_get_realized(widget)) {
            GdkScreen* screen = gtk_window_get_screen(window);
            GdkVisual* visual = gdk_screen_is_composited(screen)
                                    ? gdk_screen_get_rgba_visual(screen)
                                    : gdk_screen_get_system_visual(screen);
            if (visual)
                gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
        gtk_window_set_skip_taskbar_hint(window, TRUE);
        gtk_window_set_skip_pager_hint(window, TRUE);
        gtk_window_set_resizable(window, TRUE);
        statics().entries.push_back(buildEntry(window));
        paintThroughKeptCanvas(window, &paintsDirectly);
    }
    entryOf(window)->displayId = displayId;
    applyLevel(window, WindowLevel::overlay);
    fitToDisplay(window, displayId);
}

bool CaptureWindowAdmission::contains(GtkWindow* window) {
    return entryOf(window) != nullptr;
}

bool CaptureWindowAdmission::hasKey() {
    Window focused = None;
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
        int revert = 0;
        XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focused, &revert);
    }
    for (const auto& entry : statics().entries) {
        GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(entry->window));
        if (gtk_window_is_active(entry->window) ||
            (native && focused != None && GDK_WINDOW_XID(native) == focused))
            return true;
    }
    return false;
}

bool CaptureWindowAdmission::hasRevealedWindow() {
    for (const auto& entry : statics().entries)
        if (entry->revealed && gtk_widget_get_visible(GTK_WIDGET(entry->window)))
            return true;
    return false;
}

void CaptureWindowAdmission::hide() {
    requireMainThread();
    for (auto& entry : statics().entries)
        hideEntry(*entry);
}

void CaptureWindowAdmission::hide(GtkWindow* window) {
    requireMainThread();
    if (Entry* entry = entryOf(window))
        hideEntry(*entry);
    else
        gtk_widget_hide(GTK_WIDGET(window));
}

void CaptureWindowAdmission::stage(GtkWindow* window) {
    requireMainThread();
    gtk_widget_set_opacity(GTK_WIDGET(window), 1);
    setClickThrough(window, true);
    if (Entry* entry = entryOf(window))
        entry->revealed = false;
    gtk_widget_show(GTK_WIDGET(window));
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)))
        raiseOverlay(native);
}

void CaptureWindowAdmission::setRevealed(GtkWindow* window, bool revealed) {
    requireMainThread();
    gtk_widget_set_opacity(GTK_WIDGET(window), 1);
    setClickThrough(window, !revealed);
    if (Entry* entry = entryOf(window))
        entry->revealed = revealed;
}

bool CaptureWindowAdmission::focus(GtkWindow* window, std::uint32_t session) {
    requireMainThread();
    // The keyboard lent to the save sheet comes back when the sheet closes: a pointer that moves
    // over the overlay meanwhile must not raise it over the sheet and take the keys from it.
    if (!Focus::owns(session) || Focus::hasDialogHandoff())
        return false;
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!native || !gtk_widget_get_mapped(widget) || !GDK_IS_X11_WINDOW(native))
        return false;
    raiseOverlay(native);
    Display* display = GDK_WINDOW_XDISPLAY(native);
    GdkDisplay* gdk = gdk_window_get_display(native);
    gdk_x11_display_error_trap_push(gdk);
    XSetInputFocus(display, GDK_WINDOW_XID(native), RevertToParent, CurrentTime);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk);
    grabKeyboard(window);
    if (Entry* entry = entryOf(window); entry && entry->webview)
        gtk_widget_grab_focus(entry->webview);
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display, &focused, &revert);
    return focused == GDK_WINDOW_XID(native);
}

namespace {

// A backdrop's surface in memory kept from the last capture's, so drawing into it faults in no
// fresh pages; null when cairo refuses it.
cairo_surface_t* backdropSurface(int width, int height) {
    static cairo_user_data_key_t memoryKey;
    auto& memory = pimo_capture_core::image::frame_memory();
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    if (stride <= 0)
        return nullptr;
    std::uint8_t* data = memory.take(static_cast<std::size_t>(stride) * height);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, width, height, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &memoryKey, data, [](void* block) {
            pimo_capture_core::image::frame_memory().give_back(static_cast<std::uint8_t*>(block));
        }) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        memory.give_back(data);
        return nullptr;
    }
    return surface;
}

// The server's picture as a surface of the toolkit's connection, so that painting it is a copy
// within the server; null when the window is not on that server's screen.
cairo_surface_t* serverSurface(GtkWindow* window, const ServerFrame& server) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!server.picture || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int screen = DefaultScreen(xdisplay);
    const ServerPicture& picture = *server.picture;
    PixelRect whole{0, 0, picture.width(), picture.height()};
    if (whole.intersection(server.area) != server.area)
        return nullptr;
    cairo_surface_t* surface =
        cairo_xlib_surface_create(xdisplay, picture.pixmap(), DefaultVisual(xdisplay, screen),
                                  picture.width(), picture.height());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

}  // namespace

void CaptureWindowAdmission::setBackdrop(GtkWindow* window, const std::uint8_t* pixels,
                                         intptr_t width, intptr_t height,
                                         std::optional<ServerFrame> server, void* context,
                                         ReleasePixels release, std::optional<DimColor> dim) {
    requireMainThread();
    intptr_t length = 0;
    if (width > 0 && height > 0 && __builtin_mul_overflow(width, height * 4, &length))
        std::abort();
    Entry* entry = entryOf(window);
    if (!entry || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        if (release)
            release(context, pixels, length);
        return;
    }
    entry->dim = dim;
    entry->dimShown = dim.has_value();
    if (server && server->area.width == width && server->area.height == height)
        if (cairo_surface_t* kept = serverSurface(window, *server)) {
            entry->image = std::make_unique<BackdropImage>(kept, server->area, pixels, length,
                                                           context, release, server->picture);
            gtk_widget_queue_draw(entry->backdrop);
            return;
        }
    cairo_surface_t* surface = backdropSurface(static_cast<int>(width), static_cast<int>(height));
    if (!surface) {
        if (release)
            release(context, pixels, length);
        return;
    }
    // Cairo has no RGBA form: one conversion per backdrop, none per paint.
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (intptr_t row = 0; row < height; ++row) {
        const std::uint8_t* from = pixels + row * width * 4;
        auto* to = reinterpret_cast<std::uint32_t*>(target + row * stride);
        for (intptr_t column = 0; column < width; ++column, from += 4)
            to[column] = 0xff000000u | (std::uint32_t{from[0]} << 16) |
                         (std::uint32_t{from[1]} << 8) | from[2];
    }
    cairo_surface_mark_dirty(surface);
    entry->image = std::make_unique<BackdropImage>(
        surface, PixelRect{0, 0, static_cast<int>(width), static_cast<int>(height)}, pixels, length,
        context, release);
    gtk_widget_queue_draw(entry->backdrop);
}

void CaptureWindowAdmission::setLiveBackdrop(GtkWindow* window, std::optional<DimColor> dim) {
    requireMainThread();
    Entry* entry = entryOf(window);
    if (entry && !isComposited(window)) {
        // Nothing shows through an opaque window: the screen under ours, grabbed now, stands in.
        int width = 0;
        int height = 0;
        if (auto pixels = liveFrame(entry->displayId, width, height)) {
            auto* owned = pixels.release();
            setBackdrop(
                window, owned, width, height, std::nullopt, owned,
                [](void* context, const void*, intptr_t) {
                    delete[] static_cast<std::uint8_t*>(context);
                },
                dim);
            return;
        }
    }
    if (entry) {
        entry->image.reset();
        entry->dim = dim;
        entry->dimShown = dim.has_value();
        gtk_widget_queue_draw(entry->backdrop);
    }
    if (isComposited(window))
        veilOwnWindows();
}

void CaptureWindowAdmission::showContent(GtkWindow* window) {
    requireMainThread();
    Entry* entry = entryOf(window);
    if (!entry)
        return;
    entry->dimShown = false;
    entry->pageHidden = false;
    gtk_widget_queue_draw(entry->backdrop);
    if (entry->webview)
        gtk_widget_queue_draw(entry->webview);
}

void CaptureWindowAdmission::lendKeyboard() {
    requireMainThread();
    releaseGrab();
}

void CaptureWindowAdmission::takeKeyboardBack() {
    requireMainThread();
    for (const auto& entry : statics().entries)
        if (gtk_widget_get_mapped(GTK_WIDGET(entry->window)) && hasKey()) {
            grabKeyboard(entry->window);
            return;
        }
}

}  // namespace pimo_capture_native
