/*
 * Keeps the cards in one vector, oldest first, and derives their places on screen from it on each
 * layout. A new card enters through show, and a click, a finished drop or the clock ends in
 * dismiss, which reports the card, plays its panel out and re-stacks the rest. A card and its
 * panel part ways there: the card object is freed on an idle turn, while the panel lives on in a
 * second list until its animation ends. Capturing is a mode that hides the panels and holds back
 * layout and expiry until resume.
 */
#include "platform-linux/native/src/panels/QuickAccess.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <map>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/panels/FloatingPanels.hpp"
#include "platform-linux/native/src/panels/PanelAnimation.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"

namespace pimo_capture_native {

namespace {

constexpr guint kClockPeriodMs = 500;
constexpr double kPlacingSeconds = 0.24;
constexpr double kLeavingSeconds = 0.18;
// Logical pixels a leaving panel slides to the left while it fades.
constexpr double kLeavingShift = 24;

// A function-local static, so the override exists before its first use whatever the order of
// static initialisation; an empty function means the real clock.
std::function<QuickAccessInstant()>& clockOverride() {
    static std::function<QuickAccessInstant()> clock;
    return clock;
}

// Strict comparisons: rectangles that merely share an edge do not intersect.
bool intersects(const PointRect& a, const PointRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Window managers announce a moved panel or dock by changing this property on the root window,
// which the screen's own signals need not report. The event is passed on, so GDK still handles it
// as usual.
GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(xevent);
    if (event->type == PropertyNotify &&
        event->xproperty.atom == gdk_x11_get_xatom_by_name("_NET_WORKAREA"))
        static_cast<QuickAccessShelf*>(data)->layout();
    return GDK_FILTER_CONTINUE;
}

}  // namespace

QuickAccessInstant quickAccessNow() {
    auto& clock = clockOverride();
    return clock ? clock() : QuickAccessClock::now();
}

void setQuickAccessClockForTesting(std::function<QuickAccessInstant()> clock) {
    clockOverride() = std::move(clock);
}

QuickAccessShelf& QuickAccessShelf::shared() {
    requireMainThread();
    static QuickAccessShelf* shelf = new QuickAccessShelf;  // never destroyed
    return *shelf;
}

QuickAccessShelf::QuickAccessShelf() {
    // A monitor that comes, goes or changes, or a work area that moves, re-stacks the cards.
    GdkScreen* screen = gdk_screen_get_default();
    auto relayout =
        +[](GdkScreen*, gpointer data) { static_cast<QuickAccessShelf*>(data)->layout(); };
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(relayout), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(relayout), this);
    GdkWindow* root = gdk_screen_get_root_window(screen);
    // The mask is extended, not replaced, because GDK listens for its own events on the root
    // window.
    gdk_window_set_events(
        root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, onRootEvent, this);

    // Only empty hooks are filled, so one that was installed earlier stays in force.
    auto& hooks = Focus::hooks();
    if (!hooks.suspendShelf)
        hooks.suspendShelf = [] { QuickAccessShelf::shared().suspend(); };
    if (!hooks.resumeShelf)
        hooks.resumeShelf = [] { QuickAccessShelf::shared().resume(); };
}

// Checks run before anything changes: a duplicate id or a preview that fails to load costs no card
// its place.
bool QuickAccessShelf::show(QuickAccessSnapshot snapshot) {
    requireMainThread();
    for (const auto& card : cards_)
        if (card->snapshot().id == snapshot.id)
            return false;
    GdkPixbuf* preview = gdk_pixbuf_new_from_file(snapshot.preview.c_str(), nullptr);
    if (!preview)
        return false;
    if (cards_.size() >= mostCards) {
        // The search starts at the oldest card, so the oldest one that may leave makes room; cards
        // that may not leave are passed over.
        auto yielding = std::find_if(cards_.begin(), cards_.end(),
                                     [](const auto& card) { return card->lifetime.canDismiss(); });
        if (yielding == cards_.end()) {
            g_object_unref(preview);
            return false;
        }
        dismiss(**yielding);
    }
    auto card = std::make_unique<QuickAccessCard>(std::move(snapshot), preview);
    // The card's view holds its own reference to the preview by now, so the one from loading is
    // dropped.
    g_object_unref(preview);
    QuickAccessCard* added = card.get();
    // The raw pointer is safe to compare later because onIntent looks it up among the held cards
    // before using it.
    added->intent = [this, added](QuickAccessIntent intent) { onIntent(added, intent); };
    cards_.push_back(std::move(card));
    // Published before the layout, so the flag is already set when the panel first shows.
    publish();
    layout(added);
    // One timer serves all cards and runs only while the shelf holds some; dismiss stops it with
    // the last one.
    if (!clock_)
        clock_ = g_timeout_add(
            kClockPeriodMs,
            +[](gpointer data) -> gboolean {
                static_cast<QuickAccessShelf*>(data)->tick();
                return G_SOURCE_CONTINUE;
            },
            this);
    return true;
}

// Places newest first, adding up the used height per monitor, so cards from different monitors
// form separate stacks. Calling it again is harmless: cards already in place animate to where they
// are. While capturing it does nothing, and resume calls it again.
void QuickAccessShelf::layout(QuickAccessCard* entering) {
    if (presentation_ != Presentation::visible || cards_.empty())
        return;
    auto areas = displayAreas();
    std::map<std::uint32_t, double> stacked;
    for (auto it = cards_.rbegin(); it != cards_.rend(); ++it) {
        QuickAccessCard& card = **it;
        if (areas.empty())
            continue;  // no monitor: the next layout places it
        const auto& snapshot = card.snapshot();
        auto area = std::find_if(areas.begin(), areas.end(), [&](const DisplayArea& candidate) {
            return candidate.monitor.id == snapshot.display;
        });
        if (area == areas.end())
            area = areas.begin();  // the primary monitor comes first
        double width = 0, height = 0;
        {
            int w = 0, h = 0;
            gtk_widget_get_size_request(GTK_WIDGET(card.panel()), &w, &h);
            width = w;
            height = h;
        }
        // Two cards 150 high on one monitor: the newest has its top 16 + 150 = 166 above the work
        // area's bottom, then the offset grows by 160 and the older one sits at 326.
        double& offset = stacked[area->monitor.id];
        PointRect slot{area->visible.x + margin,
                       area->visible.y + area->visible.height - margin - offset - height, width,
                       height};
        offset += height + gap;

        GtkWidget* panel = GTK_WIDGET(card.panel());
        if (&card == entering && !reduceMotion()) {
            const auto& selection = snapshot.selection;
            // Centres the card on the captured area, which is relative to the monitor: a selection
            // at x 100, 400 wide, and a card 200 wide start at 100 + 200 - 100 = 200 from the
            // monitor's left edge.
            PointRect start{area->frame.x + selection.x + selection.width / 2 - width / 2,
                            area->frame.y + selection.y + selection.height / 2 - height / 2, width,
                            height};
            // A start wholly off the monitor is replaced by the slot, so the card just fades in
            // there.
            if (!intersects(start, area->frame))
                start = slot;
            setPanelPose(card.panel(), {start.x, start.y, 0});
        } else if (!gtk_widget_get_mapped(panel)) {
            // A panel coming on screen without a flight, such as after a capture, is put in its
            // slot first, or it would slide in from its old place.
            setPanelPose(card.panel(), {slot.x, slot.y, 1});
        }
        gtk_widget_show(panel);
        if (GdkWindow* window = gtk_widget_get_window(panel))
            gdk_window_raise(window);
        animatePanel(card.panel(), {slot.x, slot.y, 1}, kPlacingSeconds, PanelCurve::easeOut);
    }
}

// Does nothing for a card that may not leave or is no longer held, so a second call cannot report
// it twice.
void QuickAccessShelf::dismiss(QuickAccessCard& card) {
    requireMainThread();
    if (!card.lifetime.canDismiss())
        return;
    auto found = std::find_if(cards_.begin(), cards_.end(),
                              [&](const auto& held) { return held.get() == &card; });
    if (found == cards_.end())
        return;
    // Ownership moves out before the handler runs, so a handler that looks at the shelf no longer
    // finds the card.
    std::unique_ptr<QuickAccessCard> gone = std::move(*found);
    cards_.erase(found);
    if (handler)
        handler(gone->snapshot().id, kCardGone);
    if (cards_.empty() && clock_) {
        // This may run inside the clock's own callback; GLib lets a source be removed there and
        // then ignores its returned value.
        g_source_remove(clock_);
        clock_ = 0;
    }
    GtkWindow* panel = gone->panel();
    GtkWidget* widget = GTK_WIDGET(panel);
    if (presentation_ == Presentation::visible && gtk_widget_get_mapped(widget) &&
        !reduceMotion()) {
        // An empty input shape lets clicks fall through to what lies beneath while the panel
        // fades.
        cairo_region_t* none = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, none);
        cairo_region_destroy(none);
        leaving_.push_back(GTK_WINDOW(g_object_ref(panel)));
        auto pose = panelPose(panel);
        animatePanel(panel, {pose.x - kLeavingShift, pose.y, 0}, kLeavingSeconds,
                     PanelCurve::easeIn, [this, panel] {
                         // Finding the panel in the list decides who closes it: if it was taken
                         // out already, its reference has been dropped elsewhere and must not be
                         // dropped again.
                         auto held = std::find(leaving_.begin(), leaving_.end(), panel);
                         if (held == leaving_.end())
                             return;
                         leaving_.erase(held);
                         closePanel(panel);
                         g_object_unref(panel);
                         publish();
                     });
    } else {
        closePanel(panel);
    }
    // The card's own signal handler may still be on the stack, so it must not be freed here.
    retire(std::move(gone));
    publish();
    layout();
}

// Hides at once and destroys later; the idle callback has its own reference, so the caller may
// drop its own straight away.
void QuickAccessShelf::closePanel(GtkWindow* panel) {
    gtk_widget_hide(GTK_WIDGET(panel));
    // Destroyed on an idle turn: this may run inside the panel's own signal handlers.
    g_idle_add(
        +[](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            g_object_unref(data);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(panel));
}

void QuickAccessShelf::retire(std::unique_ptr<QuickAccessCard> card) {
    retired_.push_back(std::move(card));
    if (!retireSource_)
        retireSource_ = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto& shelf = *static_cast<QuickAccessShelf*>(data);
                // Cleared first, so a card retired from now on schedules a new turn.
                shelf.retireSource_ = 0;
                shelf.retired_.clear();
                return G_SOURCE_REMOVE;
            },
            this);
}

void QuickAccessShelf::onIntent(QuickAccessCard* card, QuickAccessIntent intent) {
    auto found = std::find_if(cards_.begin(), cards_.end(),
                              [&](const auto& held) { return held.get() == card; });
    if (found == cards_.end())
        return;  // the card has left already
    switch (intent) {
        case QuickAccessIntent::dismiss:
        case QuickAccessIntent::dropped:
            dismiss(*card);
            break;
        case QuickAccessIntent::edit:
            if (!card->snapshot().editable)
                return;
            // An edit gives two reports for the same id: edit here, then gone from dismiss.
            if (handler)
                handler(card->snapshot().id, kCardEdit);
            // Ends whatever the lifetime is in, so that dismiss does not turn the card down.
            card->lifetime.finish(false, quickAccessNow());
            dismiss(*card);
            break;
    }
}

void QuickAccessShelf::tick() {
    if (presentation_ != Presentation::visible)
        return;
    // Works on a copy, since dismiss erases from the held cards. The pointers stay valid meanwhile
    // because dismissed cards are freed on a later turn, and each is looked up again before use.
    std::vector<QuickAccessCard*> current;
    for (const auto& card : cards_)
        current.push_back(card.get());
    for (QuickAccessCard* card : current) {
        bool present = std::any_of(cards_.begin(), cards_.end(),
                                   [&](const auto& held) { return held.get() == card; });
        if (present && card->lifetime.expired(quickAccessNow()))
            dismiss(*card);
    }
}

void QuickAccessShelf::suspend() {
    requireMainThread();
    // Set before any panel is hidden, so a layout or dismissal set off along the way brings
    // nothing back on screen.
    presentation_ = Presentation::capturing;
    for (const auto& card : cards_) {
        card->setHovered(false, false);
        gtk_widget_hide(GTK_WIDGET(card->panel()));
    }
    // Iterates a copy because hiding a panel ends its animation, whose callback erases it from the
    // list.
    for (GtkWindow* panel : std::vector<GtkWindow*>(leaving_))
        gtk_widget_hide(GTK_WIDGET(panel));  // its animation ends and closes it
    // The grab that follows must find the panels gone from the server.
    gdk_display_sync(gdk_display_get_default());
}

void QuickAccessShelf::resume() {
    requireMainThread();
    presentation_ = Presentation::visible;
    // A card that may not leave, as during a drag, keeps its lifetime untouched.
    for (const auto& card : cards_)
        if (card->lifetime.canDismiss())
            card->lifetime.finish(false, quickAccessNow());
    layout();
}

bool QuickAccessShelf::isVisible() const {
    return std::any_of(cards_.begin(), cards_.end(), [](const auto& card) {
        return gtk_widget_get_mapped(GTK_WIDGET(card->panel()));
    });
}

void QuickAccessShelf::publish() {
    // Counts leaving panels too, so the flag drops only after the last one has closed.
    panels::shelfMayAppear.store(mayAppearInCapture());
}

void QuickAccessShelf::resetForTesting() {
    handler = nullptr;
    presentation_ = Presentation::visible;
    for (auto& card : cards_) {
        closePanel(card->panel());
        retire(std::move(card));
    }
    cards_.clear();
    // The list is emptied first, so the animation callbacks set off by hiding find nothing and
    // leave the unref to this loop.
    for (GtkWindow* panel : std::exchange(leaving_, {})) {
        closePanel(panel);
        g_object_unref(panel);
    }
    if (clock_) {
        g_source_remove(clock_);
        clock_ = 0;
    }
    publish();
}

}  // namespace pimo_capture_native
