/*
 * Draws the picture of the shown player and swaps in the waiting one when it has something to
 * show. A frame delivered on the decode thread is posted to the main thread, where it either
 * redraws the area or completes a pending reveal. The usual order is to stage a player and then
 * reveal it; showing one directly skips the wait. The slots, the reveal flag and the timer live in
 * a shared state that posted work refers to weakly, so it can arrive after the view is gone.
 */
#include "platform-linux/native/src/preview/PreviewVideoView.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "platform-linux/native/src/media/LayerGeometry.hpp"
#include "platform-linux/native/src/panels/DesktopMetrics.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

constexpr guint kFallbackMs = 1000;

}  // namespace

// Owned by the view; pending work holds it weakly, so a view that went away is left alone.
struct PreviewVideoView::State : std::enable_shared_from_this<State> {
    GtkWidget* area = nullptr;
    Player shown;
    Player waiting;
    bool readiness = false;  // a reveal waits for the waiting player's first frame
    guint fallback = 0;      // the GLib source of the pending fallback, 0 without one

    void attach(const Player& player) {
        if (!player)
            return;
        // Both references are weak. The player stores this listener, so a strong reference to it
        // would keep the player alive through itself.
        std::weak_ptr<State> self = weak_from_this();
        std::weak_ptr<PreviewVideoOutput> source = player;
        // Runs on the decode thread: only posts.
        player->setListener([self, source] {
            onMainThreadAsync([self, source] {
                if (auto state = self.lock())
                    state->frameArrived(source.lock());
            });
        });
    }

    static void detach(const Player& player) {
        if (player)
            player->setListener(nullptr);
    }

    void frameArrived(const Player& player) {
        // The player may have been released between the post and this call.
        if (!player)
            return;
        // A frame posted before its player left both slots matches neither branch and is ignored.
        if (player == shown)
            gtk_widget_queue_draw(area);
        else if (player == waiting && readiness)
            promote();
    }

    void cancelReveal() {
        readiness = false;
        if (fallback != 0) {
            g_source_remove(fallback);
            fallback = 0;
        }
    }

    // The promoted player keeps the listener it got when staged, so its later frames redraw the
    // area without attaching again.
    void promote() {
        if (!waiting)
            return;
        cancelReveal();
        detach(shown);
        shown = std::exchange(waiting, nullptr);
        gtk_widget_queue_draw(area);
    }

    void startFallback() {
        // The timer owns this heap copy; its destroy function frees it both when the timer fires
        // and when it is removed early.
        auto* self = new std::weak_ptr<State>(weak_from_this());
        fallback = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kFallbackMs,
            [](gpointer data) -> gboolean {
                if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) {
                    // Cleared first, so that `cancelReveal` inside `promote` does not remove the
                    // source now running; the return value ends it.
                    state->fallback = 0;
                    // Swaps even without a frame; nothing is drawn until the new player delivers
                    // one.
                    state->promote();
                }
                return G_SOURCE_REMOVE;
            },
            self, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
    }

    // The shown picture fills the allocation, clipped to rounded corners; nothing elsewhere.
    void draw(cairo_t* cr) const {
        const auto picture = shown ? shown->picture() : nullptr;
        if (!picture)
            return;
        const double width = gtk_widget_get_allocated_width(area);
        const double height = gtk_widget_get_allocated_height(area);
        const int pictureWidth = cairo_image_surface_get_width(picture.get());
        const int pictureHeight = cairo_image_surface_get_height(picture.get());
        if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
            return;
        // Clipped before scaling, so the corner radius stays in widget units whatever the picture
        // size.
        roundedRectPath(cr, width, height, DesktopMetrics::controlRadius);
        cairo_clip(cr);
        // The axes scale separately, so the picture is stretched if the proportions differ. A 1920
        // × 1080 picture in a 960 × 540 area is scaled by 0.5 on both.
        cairo_scale(cr, width / pictureWidth, height / pictureHeight);
        cairo_set_source_surface(cr, picture.get(), 0, 0);
        // Repeats the edge pixels, so that scaling does not blend the border with transparency.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
    }
};

PreviewVideoView::PreviewVideoView() : state_(std::make_shared<State>()) {
    // A new widget has a floating reference; sinking it makes the view an owner, independent of
    // the container.
    state_->area = GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new()));
    g_signal_connect(state_->area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
                         static_cast<const State*>(data)->draw(cr);
                         return FALSE;
                     }),
                     state_.get());
}

PreviewVideoView::~PreviewVideoView() {
    state_->cancelReveal();
    State::detach(state_->shown);
    State::detach(state_->waiting);
    // The draw handler holds a raw pointer to the state, so it must be gone before the state is,
    // in case the widget lives on elsewhere.
    g_signal_handlers_disconnect_by_data(state_->area, state_.get());
    // Out of the window too, or the layer would keep an empty widget.
    if (GtkWidget* parent = gtk_widget_get_parent(state_->area))
        gtk_container_remove(GTK_CONTAINER(parent), state_->area);
    g_object_unref(state_->area);
}

GtkWidget* PreviewVideoView::widget() const {
    return state_->area;
}

void PreviewVideoView::show(Player player) {
    state_->cancelReveal();
    State::detach(state_->waiting);
    state_->waiting = nullptr;
    // The same player needs no detaching, since attaching replaces its listener.
    if (state_->shown != player)
        State::detach(state_->shown);
    state_->shown = std::move(player);
    state_->attach(state_->shown);
    gtk_widget_queue_draw(state_->area);
}

void PreviewVideoView::stage(Player player) {
    state_->cancelReveal();
    if (state_->waiting != player)
        State::detach(state_->waiting);
    state_->waiting = std::move(player);
    state_->attach(state_->waiting);
}

void PreviewVideoView::reveal() {
    if (!state_->waiting)
        return;
    if (state_->waiting->isReadyForDisplay()) {
        state_->promote();
        return;
    }
    // A repeated call drops the earlier timer and starts the full second again.
    state_->cancelReveal();
    state_->readiness = true;
    state_->startFallback();
}

void PreviewVideoView::ensure(const Player& player) {
    if (player != state_->shown && player != state_->waiting)
        show(player);
}

const PreviewVideoView::Player& PreviewVideoView::shownPlayer() const {
    return state_->shown;
}

const PreviewVideoView::Player& PreviewVideoView::waitingPlayer() const {
    return state_->waiting;
}

bool PreviewVideoView::isRevealPending() const {
    return state_->readiness || state_->fallback != 0;
}

}  // namespace pimo_capture_native
