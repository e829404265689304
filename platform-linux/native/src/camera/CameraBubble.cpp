/*
 * Shows the camera's latest picture, mirrored, in a round floating panel that the user drags by
 * the image. The feed's watch callback only posts a redraw to the main thread; the draw handler
 * then fetches the newest picture itself, so pictures that arrive faster than they are drawn are
 * skipped. Widgets, feed callback and posted redraws share one View, and closing detaches the feed
 * before the panel is destroyed. The bubble's methods must run on the main thread.
 */
#include "platform-linux/native/src/camera/CameraBubble.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

// Held by shared pointer because a posted redraw can outlive the bubble. The GTK handlers get a
// raw pointer to it, so the area must be destroyed before the bubble lets its View go.
struct CameraBubble::View {
    GtkWidget* area = nullptr;  // absent once the bubble closed; main thread
    std::shared_ptr<CameraFeed> feed;
    // True from the moment a redraw is posted until it runs; pictures arriving in between post
    // nothing more.
    std::atomic<bool> redrawQueued = false;
    // Kept from one draw to the next, so it is rebuilt only when the picture's size or format
    // changes.
    SwsContext* scaler = nullptr;
    // The drag by the image: where the pointer and the panel were when the button went down.
    bool dragging = false;
    // Root coordinates, since positions relative to the area would shift as the panel moves under
    // the pointer.
    double pressRootX = 0;
    double pressRootY = 0;
    int pressPanelX = 0;
    int pressPanelY = 0;

    ~View() { sws_freeContext(scaler); }
};

namespace {

constexpr double kRadius = CameraBubble::diameter / 2.0;

// The circle as the rows of pixels it covers, for the X Shape extension.
cairo_region_t* circleRegion() {
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < CameraBubble::diameter; ++y) {
        // Each row is measured through the middle of its pixels. With a diameter of 100, say, row
        // 0 has dy = -49.5 and half = 7.05, so it covers the pixels from 43 up to, but not
        // including, 57.
        const double dy = y + 0.5 - kRadius;
        const double half = std::sqrt(std::max(0.0, kRadius * kRadius - dy * dy));
        const int left = static_cast<int>(std::lround(kRadius - half));
        const int right = static_cast<int>(std::lround(kRadius + half));
        if (right > left) {
            const cairo_rectangle_int_t row{left, y, right - left, 1};
            cairo_region_union_rectangle(region, &row);
        }
    }
    return region;
}

// Paints `picture` mirrored, scaled to cover the circle and centred.
void paintMirrored(cairo_t* cr, CameraBubble::View& view, const AVFrame& picture) {
    if (picture.width <= 0 || picture.height <= 0 ||
        sws_isSupportedInput(static_cast<AVPixelFormat>(picture.format)) <= 0)
        return;
    // The larger ratio makes the picture cover the circle instead of fitting inside it. For a
    // diameter of 200, say, a 1280 by 720 picture gets the scale 200 / 720 and a width of 356;
    // what sticks out at the sides is clipped.
    const double scale = std::max(double{CameraBubble::diameter} / picture.width,
                                  double{CameraBubble::diameter} / picture.height);
    const int width = std::max(1, static_cast<int>(std::ceil(picture.width * scale)));
    const int height = std::max(1, static_cast<int>(std::ceil(picture.height * scale)));
    view.scaler = sws_getCachedContext(view.scaler, picture.width, picture.height,
                                       static_cast<AVPixelFormat>(picture.format), width, height,
                                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (view.scaler == nullptr)
        return;
    // RGB24 is a 32-bit word whose top byte cairo ignores. On a little-endian machine its bytes
    // lie in BGRA order, so the scaler can write straight into the surface.
    const LayerImage surface = allocateImage(CAIRO_FORMAT_RGB24, width, height);
    if (!surface)
        return;
    // Cairo needs the flush before its pixels are written directly and the dirty mark afterwards,
    // or it may draw from stale contents.
    cairo_surface_flush(surface.get());
    const bool scaled =
        scalePicture(view.scaler, picture, AV_PIX_FMT_BGRA, width, height,
                     cairo_image_surface_get_data(surface.get()),
                     cairo_image_surface_get_stride(surface.get()), isLaidOut(surface.get()));
    cairo_surface_mark_dirty(surface.get());
    if (!scaled)
        return;
    cairo_save(cr);
    // With the origin at the circle's centre, the negative x scale flips the picture in place;
    // around the corner it would land outside the panel. The offset of minus half its size centres
    // it.
    cairo_translate(cr, kRadius, kRadius);
    cairo_scale(cr, -1, 1);
    cairo_set_source_surface(cr, surface.get(), -width / 2.0, -height / 2.0);
    cairo_paint(cr);
    cairo_restore(cr);
}

gboolean draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto& view = *static_cast<CameraBubble::View*>(data);
    // SOURCE replaces what is there, which clears the area to transparent; painting a transparent
    // colour with OVER would change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_arc(cr, kRadius, kRadius, kRadius, 0, 2 * M_PI);
    cairo_clip(cr);
    // The black disc is what remains visible while there is no feed or picture, or when the
    // picture cannot be scaled.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (view.feed)
        if (FramePtr picture = view.feed->latest())
            paintMirrored(cr, view, *picture);
    cairo_reset_clip(cr);
    // The radius is smaller by half the line's width, so the one pixel wide ring stays inside the
    // circle.
    cairo_arc(cr, kRadius, kRadius, kRadius - 0.5, 0, 2 * M_PI);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
    cairo_stroke(cr);
    return TRUE;
}

gboolean pressed(GtkWidget* area, GdkEventButton* event, gpointer data) {
    auto& view = *static_cast<CameraBubble::View*>(data);
    if (event->button != 1)
        return FALSE;
    view.dragging = true;
    view.pressRootX = event->x_root;
    view.pressRootY = event->y_root;
    gtk_window_get_position(GTK_WINDOW(gtk_widget_get_toplevel(area)), &view.pressPanelX,
                            &view.pressPanelY);
    return TRUE;
}

gboolean released(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == 1)
        static_cast<CameraBubble::View*>(data)->dragging = false;
    return TRUE;
}

// Our own move: an override-redirect panel has no window manager to drag it.
gboolean moved(GtkWidget* area, GdkEventMotion* event, gpointer data) {
    auto& view = *static_cast<CameraBubble::View*>(data);
    if (!view.dragging)
        return FALSE;
    // Worked out from the press, not from the previous motion, so rounding never adds up. A press
    // at x 500 on a panel at 300 puts the panel at 320 once the pointer reaches 520.4.
    gtk_window_move(
        GTK_WINDOW(gtk_widget_get_toplevel(area)),
        view.pressPanelX + static_cast<int>(std::lround(event->x_root - view.pressRootX)),
        view.pressPanelY + static_cast<int>(std::lround(event->y_root - view.pressRootY)));
    return TRUE;
}

// The shape limits both what is shown and what takes clicks, so the corners around the circle let
// the pointer through. GTK keeps its own copy of the region, which is why it is freed here.
void applyCircle(GtkWidget* panel) {
    cairo_region_t* region = circleRegion();
    gtk_widget_shape_combine_region(panel, region);
    cairo_region_destroy(region);
}

}  // namespace

CameraBubble::CameraBubble() : view_(std::make_shared<View>()) {
    requireMainThread();
    const PointRect visible = visibleFrameUnderPointer();
    // X's y grows downward: the bottom edge of the visible area is its largest y.
    const PointRect frame{visible.x + inset, visible.y + visible.height - inset - diameter,
                          diameter, diameter};
    panel_ = floatingPanel(frame);
    gtk_window_set_resizable(panel_, FALSE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, diameter, diameter);
    // Motion is asked for only while button 1 is down, which is all a drag needs.
    gtk_widget_add_events(
        area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(area, "draw", G_CALLBACK(draw), view_.get());
    g_signal_connect(area, "button-press-event", G_CALLBACK(pressed), view_.get());
    g_signal_connect(area, "button-release-event", G_CALLBACK(released), view_.get());
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(moved), view_.get());
    gtk_container_add(GTK_CONTAINER(panel_), area);
    gtk_widget_show(area);
    view_->area = area;
    applyCircle(GTK_WIDGET(panel_));
}

CameraBubble::~CameraBubble() {
    close();
}

void CameraBubble::raise(bool aboveOverlay) {
    requireMainThread();
    if (panel_ != nullptr)
        applyLevel(panel_, aboveOverlay ? WindowLevel::aboveOverlay : WindowLevel::floating);
}

void CameraBubble::attach(std::shared_ptr<CameraFeed> feed) {
    requireMainThread();
    if (feed == feed_)
        return;
    // The watch belongs to the old feed, so it has to be ended before that feed is replaced.
    if (feed_)
        feed_->unwatch(watch_);
    feed_ = std::move(feed);
    view_->feed = feed_;
    if (feed_) {
        // Redraws are coalesced: one waits on the main thread at a time.
        std::weak_ptr<View> weak = view_;
        // The weak reference keeps the feed from holding the view alive. The posted task takes a
        // strong one, so the view lasts until that task has run.
        watch_ = feed_->watch([weak] {
            auto view = weak.lock();
            if (!view || view->redrawQueued.exchange(true))
                return;
            detail::postToMain([view] {
                // Cleared before the redraw is requested, so a picture that arrives from here on
                // can post again and is not lost.
                view->redrawQueued = false;
                // The bubble may have closed between the post and this task.
                if (view->area != nullptr)
                    gtk_widget_queue_draw(view->area);
            });
        });
    }
    // Redraws at once, so a detached feed's last picture does not stay until something else causes
    // a draw.
    if (view_->area != nullptr)
        gtk_widget_queue_draw(view_->area);
}

void CameraBubble::show() {
    requireMainThread();
    if (panel_ == nullptr)
        return;
    if (!gtk_widget_get_visible(GTK_WIDGET(panel_)))
        gtk_widget_show(GTK_WIDGET(panel_));
    // The shape is kept with the window; set again in case the window was realised anew.
    applyCircle(GTK_WIDGET(panel_));
}

void CameraBubble::hide() {
    requireMainThread();
    if (panel_ != nullptr)
        gtk_widget_hide(GTK_WIDGET(panel_));
}

// May run again, as the destructor does after an explicit close: by then feed and panel are null
// and nothing is left to undo. The area is cleared before the panel is destroyed, so a redraw
// still waiting finds null instead of a dead widget.
void CameraBubble::close() {
    requireMainThread();
    attach(nullptr);
    view_->area = nullptr;
    if (panel_ != nullptr)
        gtk_widget_destroy(GTK_WIDGET(panel_));
    panel_ = nullptr;
}

}  // namespace pimo_capture_native
