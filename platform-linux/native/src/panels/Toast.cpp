/*
 * Measures, draws and times a small notice panel, and fades it in and out. A show measures the
 * texts, sizes and shapes the panel, places it transparent just below its resting spot, animates
 * it in and schedules its hide. The draw and pointer handlers work out the same geometry again
 * from the stored style and texts, so what is painted and what can be clicked agree. A generation
 * counter ties the timers together: a delayed hide acts only if nothing newer, such as another
 * show, a hover or a close, has raised the counter since.
 */
#include "platform-linux/native/src/panels/Toast.hpp"

#include <atk/atk.h>
#include <pango/pangocairo.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <glib-unix.h>
#include <algorithm>
#include <cmath>

#include "platform-linux/native/src/panels/DesktopMetrics.hpp"
#include "platform-linux/native/src/panels/FloatingPanels.hpp"
#include "platform-linux/native/src/panels/IconSet.hpp"
#include "platform-linux/native/src/panels/PanelAnimation.hpp"
#include "platform-linux/native/src/panels/PanelLook.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

namespace {

using std::chrono::milliseconds;

// Gap in logical pixels between the panel and the right and bottom edges of the work area.
constexpr double kMargin = 16;
// The panel starts this far below its target and moves up while it fades in.
constexpr double kRise = 8;
constexpr double kEntranceSeconds = 0.2;
constexpr double kFadeSeconds = 0.2;
constexpr double kCloseFadeSeconds = 0.12;
constexpr milliseconds kShortLife{1800};
constexpr milliseconds kLinkLife{8000};
// Once the pointer leaves a link toast, this wait replaces whatever was left of its first eight
// seconds.
constexpr milliseconds kAfterLeaving{2500};
// A wider detail is shortened when drawn. The title has no such limit, so a long one widens the
// panel.
constexpr double kMaxDetailWidth = 420;
constexpr double kLinkMinWidth = 340;

constexpr IconColor kGreen{0.20, 0.78, 0.35, 1};
constexpr IconColor kOrange{1.0, 0.58, 0.0, 1};
constexpr IconColor kWhite{1, 1, 1, 1};

// Empty unless a test sets it, and afterDelay takes an empty hook to mean the real timer.
Toast::Delay& delayOverride() {
    static Toast::Delay delay;
    return delay;
}

// One pending job on a CLOCK_BOOTTIME timer: GLib's own timeouts stop counting in suspend.
struct BootTimer {
    // Owned by this object once the event source is added; the source's destroy callback closes
    // it.
    int fd = -1;
    std::function<void()> job;
};

// Runs the job once from the main loop and hands back nothing to cancel it with. A caller whose
// job may go stale has to check that inside the job, as scheduleHide does with its ticket.
void afterDelay(milliseconds delay, std::function<void()> job) {
    if (auto& hook = delayOverride()) {
        hook(delay, std::move(job));
        return;
    }
    // Non-blocking, so that the read in the callback can't stall the main loop, and close-on-exec,
    // so that child programs don't inherit the timer.
    int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        // Without the timer a hide still comes, on the monotonic clock.
        auto* held = new std::function<void()>(std::move(job));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            +[](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                // The source ends after one run, and its destroy callback then deletes the held
                // job.
                return G_SOURCE_REMOVE;
            },
            held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return;
    }
    itimerspec when{};
    auto ns = std::max<long long>(1, std::chrono::nanoseconds(delay).count());  // 0 disarms
    // The kernel wants whole seconds and a remainder below one second: 1800 ms is 1,800,000,000
    // ns, which gives 1 s and 800,000,000 ns.
    when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    // Flag 0 makes the time relative to now, and the zeroed interval makes the timer fire once.
    timerfd_settime(fd, 0, &when, nullptr);
    auto* timer = new BootTimer{fd, std::move(job)};
    // The event source owns the timer from here on; its destroy callback closes the descriptor and
    // deletes the job with it.
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, G_IO_IN,
        +[](gint, GIOCondition, gpointer data) -> gboolean {
            auto& timer = *static_cast<BootTimer*>(data);
            std::uint64_t expirations = 0;
            (void)!read(timer.fd, &expirations, sizeof expirations);
            // The job runs before the source is removed, so the function object it runs from is
            // still alive.
            timer.job();
            return G_SOURCE_REMOVE;
        },
        timer,
        +[](gpointer data) {
            auto* timer = static_cast<BootTimer*>(data);
            close(timer->fd);
            delete timer;
        });
}

// The measures of one style in logical pixels. lookOf fills it by position, so moving a field here
// silently shifts values unless both lists there are changed too.
struct StyleLook {
    LucideIcon icon;
    // Side of the square the icon is centred in; it is painted as a coloured tile only when filled
    // is set.
    double badge;
    bool filled;
    double titlePixels;
    PangoWeight titleWeight;
    bool monospaceDetail;
    double spacing;
    // Padding around the row, in the order lookOf lists it: a link toast has 14 at the top, left
    // and bottom, and 12 at the right.
    double top, left, bottom, right;
    double radius;
};

StyleLook lookOf(ToastStyle style) {
    if (style == ToastStyle::link)
        return {LucideIcon::link,
                36,
                true,
                15,
                PANGO_WEIGHT_SEMIBOLD,
                true,
                12,
                14,
                14,
                14,
                12,
                DesktopMetrics::panelRadius};
    // Success and warning differ here only in the icon; their colours are chosen in onDraw.
    return {style == ToastStyle::success ? LucideIcon::success : LucideIcon::warning,
            18,
            false,
            13,
            PANGO_WEIGHT_MEDIUM,
            false,
            8,
            12,
            14,
            12,
            18,
            10};
}

}  // namespace

// Where everything of one toast lies, in the panel's logical pixels.
struct Toast::Geometry {
    StyleLook look;
    double width = 0, height = 0;
    double badgeX = 0, badgeY = 0;
    double textX = 0, titleY = 0, detailY = 0, detailWidth = 0;
    double closeX = 0, closeY = 0;
    bool hasDetail = false;
    bool hasClose = false;

    // Lays out one row of badge, text column and optional close button, each centred on the
    // tallest of them. A success title 100 wide and 17 high without a detail gives a width of 14 +
    // 18 + 8 + 100 + 18 = 158, a height of 12 + 18 + 12 = 42 and a titleY of 12 + (18 - 17) / 2 =
    // 12.5.
    static Geometry of(GtkWidget* widget, ToastStyle style, const std::string& title,
                       const std::string& detail) {
        Geometry g;
        g.look = lookOf(style);
        g.hasDetail = !detail.empty();
        g.hasClose = style == ToastStyle::link;
        PangoLayout* titleLayout =
            look::textLayout(widget, title, g.look.titlePixels, g.look.titleWeight);
        auto titleSize = look::textSize(titleLayout);
        g_object_unref(titleLayout);
        look::TextSize detailSize;
        if (g.hasDetail) {
            PangoLayout* detailLayout =
                look::textLayout(widget, detail, 12, PANGO_WEIGHT_NORMAL, g.look.monospaceDetail);
            detailSize = look::textSize(detailLayout);
            g_object_unref(detailLayout);
            // Rounded up, so that a detail below the limit isn't shortened for want of a fraction
            // of a pixel when onDraw sets this as the layout's width.
            g.detailWidth = std::min(std::ceil(detailSize.width), kMaxDetailWidth);
        }
        double textWidth = std::max(std::ceil(titleSize.width), g.detailWidth);
        // The gap of 2 between title and detail counts only with a detail; detailY below has to
        // use the same gap.
        double textHeight = titleSize.height + (g.hasDetail ? 2 + detailSize.height : 0);
        double close = g.hasClose ? DesktopMetrics::control : 0;
        double content = std::max({g.look.badge, textHeight, close});
        g.width = g.look.left + g.look.badge + g.look.spacing + textWidth +
                  (g.hasClose ? g.look.spacing + close : 0) + g.look.right;
        // The minimum is applied before closeX is worked out, which keeps the close button at the
        // right edge of a widened panel.
        if (style == ToastStyle::link)
            g.width = std::max(g.width, kLinkMinWidth);
        // Whole pixels, so that the conversion to int in show() loses nothing.
        g.width = std::ceil(g.width);
        g.height = std::ceil(g.look.top + content + g.look.bottom);
        g.badgeX = g.look.left;
        g.badgeY = g.look.top + (content - g.look.badge) / 2;
        g.textX = g.look.left + g.look.badge + g.look.spacing;
        g.titleY = g.look.top + (content - textHeight) / 2;
        g.detailY = g.titleY + titleSize.height + 2;
        g.closeX = g.width - g.look.right - close;
        g.closeY = g.look.top + (content - close) / 2;
        return g;
    }

    // The whole control square counts, not just the icon in it. The right and bottom edges are
    // outside, and without a close button the answer is false.
    bool onClose(double x, double y) const {
        return hasClose && x >= closeX && y >= closeY && x < closeX + DesktopMetrics::control &&
               y < closeY + DesktopMetrics::control;
    }
};

Toast& Toast::shared() {
    requireMainThread();
    static Toast* toast = new Toast;  // never destroyed
    return *toast;
}

void Toast::setDelayForTesting(Delay delay) {
    // An empty delay brings the real timer back. Jobs already handed to a clock stay with it.
    delayOverride() = std::move(delay);
}

Toast::Toast() {
    // A placeholder size and place; show() sets both for each toast.
    panel_ = floatingPanel({0, 0, 1, 1});
    gtk_window_set_resizable(panel_, FALSE);
    area_ = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(panel_), area_);
    // A drawing area gets no pointer events unless it asks for them.
    gtk_widget_add_events(area_, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK);
    // The handlers get a plain pointer to this object, which holds because the toast is never
    // destroyed.
    g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(area_, "enter-notify-event", G_CALLBACK(onCrossing), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(onCrossing), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(onRelease), this);
    // Presses are taken, so that a click on the body of a link toast goes nowhere.
    g_signal_connect(area_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer) { return TRUE; }),
                     nullptr);
    gtk_widget_show(area_);
    // Unmanaged, so that no window manager's frame takes the clicks its empty input shape lets
    // through; it stays above every managed window and on every desktop all the same.
    gtk_widget_realize(GTK_WIDGET(panel_));
    // The GDK window exists only after realizing, and the flag has to be set before the window is
    // first mapped.
    gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(panel_)), TRUE);
    // GTK 3's ATK has no announcement call: the panel is a notification named by its title.
    atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(panel_)), ATK_ROLE_NOTIFICATION);
}

// Has to run on each show, because the same panel changes between styles. A null region removes
// the shape, so a link toast takes the pointer over its whole area; an empty region lets all of it
// through.
void Toast::applyInputShape() {
    GtkWidget* panel = GTK_WIDGET(panel_);
    if (style_ == ToastStyle::link) {
        gtk_widget_input_shape_combine_region(panel, nullptr);
    } else {
        cairo_region_t* none = cairo_region_create();
        gtk_widget_input_shape_combine_region(panel, none);
        cairo_region_destroy(none);
    }
}

void Toast::setVisible(bool visible) {
    visible_ = visible;
    // Mirrors the flag outside the object, which lets raiseIfShown ask without creating the toast.
    panels::toastShown.store(visible);
}

void Toast::show(std::string title, std::string detail, ToastStyle style) {
    requireMainThread();
    ++generation_;  // an entrance or fade still running ends without taking the panel away
    style_ = style;
    title_ = std::move(title);
    detail_ = std::move(detail);
    // Both flags describe the pointer on the previous toast, and a leftover highlight would be
    // drawn on the new one.
    closeHovered_ = false;
    hovered_ = false;
    auto geometry = Geometry::of(area_, style_, title_, detail_);
    int width = static_cast<int>(geometry.width), height = static_cast<int>(geometry.height);
    GtkWidget* panel = GTK_WIDGET(panel_);
    // The panel can't be resized by the user, so GTK takes its size from what the child requests.
    gtk_widget_set_size_request(area_, width, height);
    gtk_window_resize(panel_, width, height);
    look::cutCorners(panel_, width, height, geometry.look.radius);
    applyInputShape();
    atk_object_set_name(gtk_widget_get_accessible(panel), title_.c_str());

    auto visible = visibleFrameUnderPointer();
    // In a work area of 1920 by 1040 at the origin, a toast of 340 by 80 rests at x = 1920 - 16 -
    // 340 = 1564 and y = 1040 - 16 - 80 = 944, and starts at y = 952.
    PanelPose target{visible.x + visible.width - kMargin - width,
                     visible.y + visible.height - kMargin - height, 1};
    // Set before the panel is shown, so that it doesn't flash opaque or at the last toast's place.
    setPanelPose(panel_, {target.x, target.y + kRise, 0});
    gtk_widget_show(panel);
    if (GdkWindow* window = gtk_widget_get_window(panel))
        gdk_window_raise(window);
    gtk_widget_queue_draw(area_);
    setVisible(true);
    animatePanel(panel_, target, kEntranceSeconds, PanelCurve::easeOut);
    // The life counts from the start of the entrance, so 1800 ms include the 200 ms of fading in.
    scheduleHide(style_ == ToastStyle::link ? kLinkLife : kShortLife, kFadeSeconds);
}

void Toast::raiseIfShown() {
    requireMainThread();
    // Before the first toast there is nothing to raise, and nothing is made for it.
    if (!panels::toastShown.load())
        return;
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shared().panel_)))
        gdk_window_raise(window);
}

// Takes a new ticket, which also voids any hide scheduled earlier. A first show raises the counter
// to 1 and its hide holds 2; a second show makes it 3 and then 4, so the first job finds 4 instead
// of 2 and does nothing.
void Toast::scheduleHide(milliseconds after, double fadeSeconds) {
    std::int64_t ticket = ++generation_;
    afterDelay(after, [this, ticket, fadeSeconds] {
        if (generation_ != ticket)
            return;
        // Fades from wherever the panel is now, so a close during the entrance doesn't make it
        // jump.
        auto pose = panelPose(panel_);
        animatePanel(panel_, {pose.x, pose.y, 0}, fadeSeconds, PanelCurve::easeIn, [this, ticket] {
            // Checked again at the end of the fade: a show or a hover in the meantime has claimed
            // the panel, and hiding it would take that toast away.
            if (generation_ != ticket)
                return;
            gtk_widget_hide(GTK_WIDGET(panel_));
            setVisible(false);
        });
    });
}

void Toast::hover(bool inside) {
    if (style_ != ToastStyle::link || !visible_)
        return;
    hovered_ = inside;
    if (inside) {
        // Voids the pending hide without scheduling another, so the toast stays until the pointer
        // leaves.
        ++generation_;
        auto pose = panelPose(panel_);
        // Brings the panel back to full opacity if a fade had already begun.
        animatePanel(panel_, {pose.x, pose.y, 1}, 0.2, PanelCurve::standard);
    } else {
        scheduleHide(kAfterLeaving, kFadeSeconds);
    }
}

void Toast::closeClicked() {
    // With the real timer, a delay of zero still waits for a later turn of the main loop, so the
    // fade doesn't start inside the click handler.
    scheduleHide(milliseconds(0), kCloseFadeSeconds);
}

gboolean Toast::onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto& toast = *static_cast<Toast*>(data);
    auto g = Geometry::of(widget, toast.style_, toast.title_, toast.detail_);
    auto body = look::themeColor(widget, "theme_bg_color", {0.96, 0.96, 0.96, 1});
    auto text = look::themeColor(widget, "theme_fg_color", {0.1, 0.1, 0.1, 1});
    cairo_save(cr);
    // Replaces the old pixels with transparent ones; the default operator would blend a clear
    // colour over them and change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    if (look::composited(widget)) {
        look::roundedRect(cr, 0, 0, g.width, g.height, g.look.radius);
        look::setSource(cr, body);
        cairo_fill(cr);
    } else {
        look::setSource(cr, body);
        cairo_paint(cr);  // the window's shape cuts the corners
    }
    // Inset by half the line width, so that the stroke's outer edge falls on the panel's edge
    // instead of being cut off.
    look::roundedRect(cr, 0.25, 0.25, g.width - 0.5, g.height - 0.5, g.look.radius);
    cairo_set_line_width(cr, 0.5);
    look::setSource(cr, look::themeColor(widget, "borders", {0, 0, 0, 0.2}));
    cairo_stroke(cr);

    // White is for the link icon on its filled tile; the other two icons are drawn straight on the
    // panel's background.
    IconColor tint = toast.style_ == ToastStyle::success   ? kGreen
                     : toast.style_ == ToastStyle::warning ? kOrange
                                                           : kWhite;
    if (g.look.filled) {
        look::roundedRect(cr, g.badgeX, g.badgeY, g.look.badge, g.look.badge, 9);
        look::setSource(cr, look::themeColor(widget, "theme_selected_bg_color", {0, 0.48, 1, 1}));
        cairo_fill(cr);
    }
    double icon = DesktopMetrics::icon;
    templateImage(g.look.icon, icon)
        .draw(cr, g.badgeX + (g.look.badge - icon) / 2, g.badgeY + (g.look.badge - icon) / 2, tint);

    PangoLayout* title =
        look::textLayout(widget, toast.title_, g.look.titlePixels, g.look.titleWeight);
    cairo_move_to(cr, g.textX, g.titleY);
    look::setSource(cr, text);
    pango_cairo_show_layout(cr, title);
    g_object_unref(title);
    if (g.hasDetail) {
        PangoLayout* detail = look::textLayout(widget, toast.detail_, 12, PANGO_WEIGHT_NORMAL,
                                               g.look.monospaceDetail);
        // Pango counts in units of 1/PANGO_SCALE. Geometry measured the text without a width, so
        // this one shortens only a detail above the limit, in the middle, which leaves its start
        // and end readable.
        pango_layout_set_width(detail, static_cast<int>(g.detailWidth * PANGO_SCALE));
        pango_layout_set_ellipsize(detail, PANGO_ELLIPSIZE_MIDDLE);
        pango_layout_set_single_paragraph_mode(detail, TRUE);
        cairo_move_to(cr, g.textX, g.detailY);
        look::setSource(cr, text, 0.65);
        pango_cairo_show_layout(cr, detail);
        g_object_unref(detail);
    }
    if (g.hasClose) {
        double side = DesktopMetrics::control;
        if (toast.closeHovered_) {
            look::roundedRect(cr, g.closeX, g.closeY, side, side, DesktopMetrics::controlRadius);
            look::setSource(cr, text, 0.1);
            cairo_fill(cr);
        }
        templateImage(LucideIcon::close, icon)
            .draw(cr, g.closeX + (side - icon) / 2, g.closeY + (side - icon) / 2,
                  toast.closeHovered_ ? text : IconColor{text.red, text.green, text.blue, 0.65});
    }
    return TRUE;
}

gboolean Toast::onCrossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
    auto& toast = *static_cast<Toast*>(data);
    // The pointer only moved between this window and a child of it, so it hasn't really entered or
    // left.
    if (event->detail == GDK_NOTIFY_INFERIOR)
        return FALSE;
    bool inside = event->type == GDK_ENTER_NOTIFY;
    // No motion event follows once the pointer is outside, so the close button's highlight has to
    // be cleared here.
    if (!inside && toast.closeHovered_) {
        toast.closeHovered_ = false;
        gtk_widget_queue_draw(widget);
    }
    toast.hover(inside);
    return FALSE;
}

gboolean Toast::onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto& toast = *static_cast<Toast*>(data);
    auto g = Geometry::of(widget, toast.style_, toast.title_, toast.detail_);
    bool over = g.onClose(event->x, event->y);
    // Redraws only when the pointer crosses the close button's edge, not on each motion event.
    if (over != toast.closeHovered_) {
        toast.closeHovered_ = over;
        gtk_widget_queue_draw(widget);
    }
    return FALSE;
}

gboolean Toast::onRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& toast = *static_cast<Toast*>(data);
    // The place of the release decides, not that of the press; other buttons and other places do
    // nothing.
    if (event->button == 1 &&
        Geometry::of(widget, toast.style_, toast.title_, toast.detail_).onClose(event->x, event->y))
        toast.closeClicked();
    return TRUE;
}

bool toastIsVisible() {
    return Toast::shared().isVisible();
}

}  // namespace pimo_capture_native
