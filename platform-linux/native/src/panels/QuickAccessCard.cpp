/*
 * Draws one card and turns pointer events into the intents the shelf acts on. The card object
 * holds the lifetime, the gesture and the signal handlers, while a separate view holds what is
 * needed for painting and is shared with the drawing area, so painting outlives the card. Hover
 * runs through the lifetime first and then through a fade between a resting look with a badge and
 * a hover look with buttons. A press on a button acts on release, and a press on the image becomes
 * either a click or, past a small distance, a drag of the file. Each drag must end in endDrag,
 * which closes the lifetime's dragging phase.
 */
#include "platform-linux/native/src/panels/QuickAccessCard.hpp"

#include <atk/atk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform-linux/native/src/panels/IconSet.hpp"
#include "platform-linux/native/src/panels/PanelAnimation.hpp"
#include "platform-linux/native/src/panels/PanelLook.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

namespace {

constexpr double kCardRadius = 14;  // the panels' radius (12) + 2
// Smaller than the card's radius, 14 - 6 = 8, so that the two curves run roughly parallel.
constexpr double kImageRadius = kCardRadius - 6;
// Pixels the pointer must travel from the press before it counts as a drag and not a click.
constexpr double kDragThreshold = 4;
constexpr double kHoverSeconds = 0.16;
constexpr const char* kViewKey = "pimo-quick-access-view";

// The chrome is dark whatever the theme: light text and icons on a translucent black capsule.
constexpr IconColor kChromeText{1, 1, 1, 1};
constexpr IconColor kCapsuleFill{0, 0, 0, 0.58};
constexpr IconColor kCapsuleRim{1, 1, 1, 0.16};

// A button in the drawing area's coordinates. Its height is a fixed 26, which the hit test and the
// drawing both write out, so a change must reach both.
struct Control {
    LucideIcon icon;
    std::string title;  // empty: icon only, 26 x 26
    std::string label;
    double x = 0, y = 0, width = 26;
    double titleWidth = 0;
    double highlight = 0;  // 0 at rest, 0.16 hovered, 0.28 pressed
    // The left and top edges count as inside, the right and bottom ones do not, so buttons that
    // touch never both take a hit.
    bool inside(double px, double py) const {
        return px >= x && py >= y && px < x + width && py < y + 26;
    }
};

// Half the height as radius gives fully round ends. The fill keeps the path so that the rim can
// stroke the same outline.
void drawCapsule(cairo_t* cr, double x, double y, double width, double height) {
    look::roundedRect(cr, x, y, width, height, height / 2);
    look::setSource(cr, kCapsuleFill);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 0.5);
    look::setSource(cr, kCapsuleRim);
    cairo_stroke(cr);
}

// Centres the text vertically by its logical height: text 14 high in a box of 20 starts 3 below
// the top.
void drawText(cairo_t* cr, GtkWidget* widget, const std::string& text, double pixels, double x,
              double boxY, double boxHeight) {
    PangoLayout* layout = look::textLayout(widget, text, pixels, PANGO_WEIGHT_SEMIBOLD);
    auto size = look::textSize(layout);
    cairo_move_to(cr, x, boxY + (boxHeight - size.height) / 2);
    look::setSource(cr, kChromeText);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Rounded up to a whole pixel, so 31.2 counts as 32 and a capsule sized from it is never too
// narrow. The font size and weight must match those in drawText.
double textWidth(GtkWidget* widget, const std::string& text, double pixels) {
    PangoLayout* layout = look::textLayout(widget, text, pixels, PANGO_WEIGHT_SEMIBOLD);
    double width = std::ceil(look::textSize(layout).width);
    g_object_unref(layout);
    return width;
}

// The caller owns the cursor; it is null when the theme has none by that name.
GdkCursor* namedCursor(GtkWidget* widget, const char* name) {
    return gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
}

void setCursor(GtkWidget* widget, const char* name) {
    GdkWindow* window = gtk_widget_get_window(widget);
    // An area not realized yet has no window to carry a cursor.
    if (!window)
        return;
    GdkCursor* cursor = namedCursor(widget, name);
    gdk_window_set_cursor(window, cursor);
    if (cursor)
        g_object_unref(cursor);
}

}  // namespace

// What the card looks like, apart from the card itself. Both the card and the drawing area hold it
// through a shared pointer, so nothing in here may point back to the card.
struct QuickAccessCard::View {
    GtkWidget* area = nullptr;
    GdkPixbuf* preview = nullptr;
    double imageHeight = 0;
    std::string message;
    double badgeWidth = 0;
    std::vector<Control> controls;  // Dismiss, then Edit for an editable capture

    bool hovered = false;
    // Kept apart from `hovered`, because the buttons must go on being drawn while they fade out
    // after the pointer has left.
    bool controlsShown = false;
    double mix = 0;  // 0 the resting look, 1 the hover look
    double mixFrom = 0, mixTo = 0, seconds = 0;
    // Frame time of the animation's first frame in microseconds, or -1 until that frame comes.
    gint64 start = -1;
    // Id of the running tick callback, 0 when no fade runs.
    guint tick = 0;

    // Releases the reference the card's constructor took for this view.
    ~View() { g_object_unref(preview); }

    double cardHeight() const { return imageHeight + 2 * padding; }
    bool onImage(double x, double y) const {
        return x >= padding && y >= padding && x < padding + imageWidth &&
               y < padding + imageHeight;
    }
    // The visible control under the point, by index; hidden and fully faded ones take no hits.
    int controlAt(double x, double y) const {
        if (!controlsShown || mix <= 0)
            return -1;
        for (std::size_t i = 0; i < controls.size(); ++i)
            if (controls[i].inside(x, y))
                return static_cast<int>(i);
        return -1;
    }
    // A button wins over the image it lies on, matching the order in which a press is resolved.
    const char* cursorAt(double x, double y) const {
        if (controlAt(x, y) >= 0)
            return "pointer";
        return onImage(x, y) ? "grab" : "default";
    }

    void draw(cairo_t* cr) const;
    void animateMix(double target, double duration);
};

// Paints from the back to the front: body, thumbnail, badge, buttons, outline. The badge's alpha
// and the buttons' alpha add up to 1, so the two cross-fade.
void QuickAccessCard::View::draw(cairo_t* cr) const {
    GtkWidget* widget = area;
    double h = imageHeight;
    auto body = look::themeColor(widget, "theme_bg_color", {0.95, 0.95, 0.95, 1});
    cairo_save(cr);
    // The source operator replaces pixels and does not blend, so no earlier frame shows through
    // the clear corners or the translucent body.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (look::composited(widget)) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        cairo_paint(cr);
        look::roundedRect(cr, 0, 0, width, cardHeight(), kCardRadius);
        look::setSource(cr, body, 0.94);
        cairo_fill(cr);
    } else {
        // With nothing to blend against, the whole window is filled with an opaque colour; its
        // window shape makes the corners.
        look::setSource(cr, {body.red, body.green, body.blue, 1});
        cairo_paint(cr);
    }
    cairo_restore(cr);

    cairo_save(cr);
    cairo_translate(cr, padding, padding);
    look::roundedRect(cr, 0, 0, imageWidth, h, kImageRadius);
    cairo_clip(cr);
    // The thumbnail fills the area keeping its aspect, cut at the edges.
    double pw = gdk_pixbuf_get_width(preview), ph = gdk_pixbuf_get_height(preview);
    if (pw > 0 && ph > 0) {
        // The larger ratio covers the area. A 400 x 300 preview in an area of 200 x 120 takes
        // max(0.5, 0.4) = 0.5, becomes 200 x 150 and is moved up by 15, so the clip cuts 15 from
        // the top and the bottom.
        double scale = std::max(imageWidth / pw, h / ph);
        cairo_save(cr);
        cairo_translate(cr, (imageWidth - pw * scale) / 2, (h - ph * scale) / 2);
        cairo_scale(cr, scale, scale);
        gdk_cairo_set_source_pixbuf(cr, preview, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);

    // Badge: bottom left of the image, faded out while hovered.
    double badgeAlpha = 1 - mix;
    if (badgeAlpha > 0) {
        // Painted as a group, so capsule, icon and text fade as one picture; fading each alone
        // would let the capsule show through the text.
        cairo_push_group(cr);
        double bx = padding + 6, by = padding + h - 6 - 20;
        drawCapsule(cr, bx, by, badgeWidth, 20);
        // The icon is 11 high in a capsule of 20, so 4.5 lies above and below it. These offsets
        // are the ones the constructor adds up for the badge's width.
        templateImage(LucideIcon::success, 11).draw(cr, bx + 6, by + 4.5, kChromeText);
        drawText(cr, widget, message, 10.5, bx + 6 + 11 + 4, by, 20);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, badgeAlpha);
    }
    if (controlsShown && mix > 0) {
        for (const auto& control : controls) {
            cairo_push_group(cr);
            drawCapsule(cr, control.x, control.y, control.width, 26);
            if (control.highlight > 0) {
                look::roundedRect(cr, control.x, control.y, control.width, 26, 13);
                look::setSource(cr, kChromeText, control.highlight);
                cairo_fill(cr);
            }
            // An icon alone is centred, (26 - 14) / 2 = 6 from the left; beside a title it starts
            // 9 in, as the constructor's width expects.
            double iconX =
                control.title.empty() ? control.x + (control.width - 14) / 2 : control.x + 9;
            templateImage(control.icon, 14).draw(cr, iconX, control.y + 6, kChromeText);
            if (!control.title.empty())
                drawText(cr, widget, control.title, 12, iconX + 14 + 5, control.y, 26);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, mix);
        }
    }

    // Outline over everything; it takes no clicks.
    look::roundedRect(cr, padding + 0.25, padding + 0.25, imageWidth - 0.5, h - 0.5, kImageRadius);
    cairo_set_line_width(cr, 0.5);
    look::setSource(cr, look::themeColor(widget, "borders", {0, 0, 0, 0.2}));
    cairo_stroke(cr);
}

// Fades the look towards 0 or 1. It sets out from the current mix, so a pointer that leaves
// halfway through turns the fade around without a jump. An unmapped area gets no frames, so there
// the end look is set at once.
void QuickAccessCard::View::animateMix(double target, double duration) {
    if (tick) {
        gtk_widget_remove_tick_callback(area, tick);
        tick = 0;
    }
    auto settle = [](View& view) {
        // Controls are hidden only when the card is still at rest once the look has settled.
        if (!view.hovered)
            view.controlsShown = false;
        gtk_widget_queue_draw(view.area);
    };
    if (duration <= 0 || !gtk_widget_get_mapped(area)) {
        mix = target;
        settle(*this);
        return;
    }
    mixFrom = mix;
    mixTo = target;
    seconds = duration;
    // The clock starts with the first frame, so a delay before that frame does not eat into the
    // fade.
    start = -1;
    tick = gtk_widget_add_tick_callback(
        area,
        +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
            auto& view = *static_cast<View*>(data);
            gint64 now = gdk_frame_clock_get_frame_time(clock);
            if (view.start < 0)
                view.start = now;
            // Frame time is in microseconds: 80000 into a fade of 0.16 s is 80000 / 160000 = 0.5.
            // The cap at 1 makes a late last frame land exactly on the target.
            double t = std::min(1.0, static_cast<double>(now - view.start) / (view.seconds * 1e6));
            view.mix = view.mixFrom + (view.mixTo - view.mixFrom) * t;
            gtk_widget_queue_draw(view.area);
            if (t < 1)
                return G_SOURCE_CONTINUE;
            // The id is cleared here because returning G_SOURCE_REMOVE already takes the callback
            // off; a later animateMix must not remove it again.
            view.tick = 0;
            if (!view.hovered)
                view.controlsShown = false;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Builds the bytes for one drag target when the receiving app asks for them. An unknown target, a
// path with no URI form or a file that cannot be read yields nothing.
std::optional<std::string> quickAccessDragData(const std::string& file, const std::string& target) {
    if (target == kUriListTarget) {
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        if (!uri)
            return std::nullopt;
        std::string list = std::string(uri) + "\r\n";
        g_free(uri);
        return list;
    }
    if (target == kPngTarget) {
        gchar* bytes = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(file.c_str(), &bytes, &length, nullptr))
            return std::nullopt;
        // The length is passed on because image data holds zero bytes, at which a plain C string
        // would stop.
        std::string data(bytes, length);
        g_free(bytes);
        return data;
    }
    return std::nullopt;
}

// Scales by the smaller ratio so that all of it shows, then centres it. A size of 400 x 100 in
// bounds of 200 x 120 at the origin takes 0.5 and lands as 200 x 50 at y 35.
FitRect fitted(CardSize size, FitRect bounds) {
    // Written as a negated test so that NaN, like zero or a negative size, gives the full bounds
    // and never a division by zero.
    if (!(size.width > 0) || !(size.height > 0))
        return bounds;
    double scale = std::min(bounds.width / size.width, bounds.height / size.height);
    double w = size.width * scale, h = size.height * scale;
    return {bounds.x + bounds.width / 2 - w / 2, bounds.y + bounds.height / 2 - h / 2, w, h};
}

// The image area has a fixed width, and its height follows the preview's aspect within limits. A
// preview twice as wide as high asks for half the width; very flat or very tall ones are clamped,
// and drawing then crops them.
CardSize QuickAccessCard::size(CardSize preview) {
    if (!(preview.width > 0) || !(preview.height > 0))
        return {imageWidth, minImageHeight};
    double raw = imageWidth * preview.height / preview.width;
    double clamped = std::min(std::max(raw, minImageHeight), maxImageHeight);
    return {imageWidth, std::round(clamped)};
}

// Builds the whole panel while it is still hidden; the shelf positions and shows it afterwards.
QuickAccessCard::QuickAccessCard(QuickAccessSnapshot snapshot, GdkPixbuf* preview)
    : lifetime(quickAccessNow()), snapshot_(std::move(snapshot)) {
    requireMainThread();
    auto image = size({static_cast<double>(gdk_pixbuf_get_width(preview)),
                       static_cast<double>(gdk_pixbuf_get_height(preview))});
    double h = image.height;
    panel_ = floatingPanel({0, 0, width, h + 2 * padding});
    gtk_window_set_resizable(panel_, FALSE);
    // The shelf reads this size request back to stack the cards, so it must be the panel's real
    // size.
    gtk_widget_set_size_request(GTK_WIDGET(panel_), static_cast<int>(width),
                                static_cast<int>(h + 2 * padding));
    area_ = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(panel_), area_);
    // Held until the card goes, so that its handlers can be taken off a panel destroyed first.
    g_object_ref(panel_);
    g_object_ref(area_);

    view_ = std::make_shared<View>();
    view_->area = area_;
    // The view takes its own reference, so the caller may drop the pixbuf after construction.
    view_->preview = GDK_PIXBUF(g_object_ref(preview));
    view_->imageHeight = h;
    view_->message = snapshot_.message;
    // Left inset, icon, space, text, right inset: a message 60 wide gives 6 + 11 + 4 + 60 + 8 =
    // 89.
    view_->badgeWidth = 6 + 11 + 4 + textWidth(area_, snapshot_.message, 10.5) + 8;
    auto button = [&](LucideIcon icon, std::string title, std::string label) {
        Control control{icon, std::move(title), std::move(label)};
        if (!control.title.empty()) {
            control.titleWidth = textWidth(area_, control.title, 12);
            // Inset, icon, space, title, inset: a title 30 wide gives 9 + 14 + 5 + 30 + 11 = 69.
            // Without a title the default 26 stays.
            control.width = 9 + 14 + 5 + control.titleWidth + 11;
        }
        return control;
    };
    auto dismiss = button(LucideIcon::close, "", "Dismiss");
    dismiss.x = padding + 6;
    dismiss.y = padding + 6;
    // Dismiss must stay first: a release on index 0 means dismiss, and one on a later index means
    // edit.
    view_->controls.push_back(dismiss);
    if (snapshot_.editable) {
        auto edit = button(LucideIcon::pen, "Edit", "Edit screenshot");
        // Placed from the right edge, so its measured width has to be known first.
        edit.x = padding + imageWidth - 6 - edit.width;
        edit.y = padding + 6;
        view_->controls.push_back(edit);
    }
    // The panel owns what it draws, so that a card leaving the shelf still shows while it fades.
    auto* held = new std::shared_ptr<View>(view_);
    g_object_set_data_full(G_OBJECT(area_), kViewKey, held,
                           [](gpointer data) { delete static_cast<std::shared_ptr<View>*>(data); });
    // Bound to the view and not to the card, so the destructor's disconnect by data leaves drawing
    // in place for a panel that is still fading.
    g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
                         static_cast<View*>(data)->draw(cr);
                         return TRUE;
                     }),
                     view_.get());

    // A drawing area does not ask for pointer events by itself; without this mask the handlers
    // below would stay silent.
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                     GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(area_, "enter-notify-event", G_CALLBACK(onEnter), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(onLeave), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(onRelease), this);
    g_signal_connect(area_, "drag-begin", G_CALLBACK(onDragBegin), this);
    g_signal_connect(area_, "drag-data-get", G_CALLBACK(onDragDataGet), this);
    g_signal_connect(area_, "drag-failed", G_CALLBACK(onDragFailed), this);
    g_signal_connect(area_, "drag-end", G_CALLBACK(onDragEnd), this);

    // GTK 3's ATK has no announcement call: the panel is a notification named by its message.
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(panel_));
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    atk_object_set_name(
        accessible,
        (snapshot_.message + ". Drag the screenshot to another app to paste it.").c_str());
    atk_object_set_description(accessible, "Screenshot quick access");

    gtk_widget_show(area_);
    // Creates the panel's window without putting it on screen.
    gtk_widget_realize(GTK_WIDGET(panel_));
    look::cutCorners(panel_, static_cast<int>(width), static_cast<int>(h + 2 * padding),
                     kCardRadius);
}

QuickAccessCard::~QuickAccessCard() {
    // The panel may outlive the card while it leaves; only the card's own handlers go.
    g_signal_handlers_disconnect_by_data(area_, this);
    g_object_unref(area_);
    g_object_unref(panel_);
}

void QuickAccessCard::raise(QuickAccessIntent wanted) {
    if (intent)
        intent(wanted);  // may end this card: the shelf frees it later, on an idle turn
}

// Changes only the look; the lifetime is told separately in hover. Nothing happens when the state
// is already the wanted one, so repeated events do not restart the fade.
void QuickAccessCard::setHovered(bool hovered, bool animated) {
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    view_->hovered = hovered;
    // Switched on before the fade so the buttons fade in; they are switched off only once a fade
    // has settled at rest.
    if (hovered)
        view_->controlsShown = true;
    double duration = animated && !reduceMotion() ? kHoverSeconds : 0;
    view_->animateMix(hovered ? 1 : 0, duration);
}

// The lifetime hears of each change, but during a drag the look is frozen; endDrag calls this
// again to bring it up to date.
void QuickAccessCard::hover(bool inside) {
    lifetime.hover(inside, quickAccessNow());
    if (lifetime.phase.kind != QuickAccessLifetime::Kind::dragging)
        setHovered(inside, true);
}

// Asks the pointer device for its position, since the crossing events around a drag's grab do not
// tell where the pointer is. Both positions are in root coordinates, and a hidden panel counts as
// not containing the pointer.
bool QuickAccessCard::pointerInside() const {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(panel_));
    if (!window || !gtk_widget_get_mapped(GTK_WIDGET(panel_)))
        return false;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(panel_)));
    int px = 0, py = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &px, &py);
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    return px >= x && py >= y && px < x + gdk_window_get_width(window) &&
           py < y + gdk_window_get_height(window);
}

// The single end of a drag, dropped or not.
void QuickAccessCard::endDrag(bool accepted) {
    gesture_ = Gesture::idle;
    bool inside = pointerInside();
    // Must come before the intent is raised: the shelf refuses to dismiss a card that is still
    // being dragged.
    lifetime.finish(inside, quickAccessNow());
    if (accepted)
        raise(QuickAccessIntent::dropped);
    else
        hover(pointerInside());
}

gboolean QuickAccessCard::onEnter(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    // An inferior crossing is one to or from a child window, so the pointer never left the card.
    if (event->detail != GDK_NOTIFY_INFERIOR) {
        card.hover(true);
        setCursor(widget, card.view_->cursorAt(event->x, event->y));
    }
    return FALSE;
}

gboolean QuickAccessCard::onLeave(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    // A press holds the pointer: its crossing events come with the grab, not with the pointer.
    if (event->detail == GDK_NOTIFY_INFERIOR || event->mode != GDK_CROSSING_NORMAL)
        return FALSE;
    card.hover(false);
    setCursor(widget, "default");
    // No motion event follows once the pointer is outside, so a highlight would stay lit.
    for (auto& control : card.view_->controls)
        control.highlight = 0;
    gtk_widget_queue_draw(widget);
    return FALSE;
}

gboolean QuickAccessCard::onPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    // GTK sends extra double and triple press events after the plain ones; those are skipped so a
    // quick second click is not counted twice.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    int control = card.view_->controlAt(event->x, event->y);
    if (control >= 0) {
        // Only remembered here; the button acts on release, which lets the user slide off it to
        // cancel.
        card.pressedControl_ = control;
        card.view_->controls[static_cast<std::size_t>(control)].highlight = 0.28;
        gtk_widget_queue_draw(widget);
        return TRUE;
    }
    if (card.view_->onImage(event->x, event->y)) {
        card.gesture_ = Gesture::pressed;
        // The press point serves three times: for the drag distance, as the drag's start, and as
        // the spot where the drag image is held.
        card.pressX_ = event->x;
        card.pressY_ = event->y;
        setCursor(widget, "grabbing");
    }
    return TRUE;
}

gboolean QuickAccessCard::onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    auto& view = *card.view_;
    if (card.gesture_ == Gesture::pressed) {
        // Moving 3 right and 2 down is about 3.6 and stays a click; 3 and 3 is about 4.2 and
        // starts a drag.
        if (std::hypot(event->x - card.pressX_, event->y - card.pressY_) < kDragThreshold)
            return TRUE;
        // If the lifetime refuses the dragging phase, the gesture stays pressed and can still end
        // as a click.
        if (!card.lifetime.begin({QuickAccessLifetime::Kind::dragging, {}}))
            return TRUE;
        // Set before GTK is called, because the drag-begin handler runs within that call.
        card.gesture_ = Gesture::dragging;
        card.dragFailed_ = false;
        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        // The receiver picks one of these two forms. The data handler goes by the target's name,
        // so the numbers passed here are not read.
        gtk_target_list_add(targets, gdk_atom_intern_static_string(kUriListTarget), 0, 0);
        gtk_target_list_add(targets, gdk_atom_intern_static_string(kPngTarget), 0, 1);
        gtk_drag_begin_with_coordinates(
            widget, targets, GDK_ACTION_COPY, 1, reinterpret_cast<GdkEvent*>(event),
            static_cast<int>(card.pressX_), static_cast<int>(card.pressY_));
        gtk_target_list_unref(targets);
        return TRUE;
    }
    if (card.gesture_ == Gesture::idle) {
        int over = view.controlAt(event->x, event->y);
        bool changed = false;
        for (std::size_t i = 0; i < view.controls.size(); ++i) {
            double wanted =
                static_cast<int>(i) == over ? (card.pressedControl_ == over ? 0.28 : 0.16) : 0;
            changed = changed || view.controls[i].highlight != wanted;
            view.controls[i].highlight = wanted;
        }
        if (changed)
            gtk_widget_queue_draw(widget);
        // While a button is held the cursor stays as it was at the press.
        if (card.pressedControl_ < 0)
            setCursor(widget, view.cursorAt(event->x, event->y));
    }
    return TRUE;
}

gboolean QuickAccessCard::onRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    auto& view = *card.view_;
    if (event->button != 1)
        return FALSE;
    if (card.pressedControl_ >= 0) {
        // Reset before the intent is raised, so the card holds no stale press while the shelf acts
        // on it.
        auto index = static_cast<std::size_t>(std::exchange(card.pressedControl_, -1));
        bool inside = view.controls[index].inside(event->x, event->y);
        view.controls[index].highlight = inside ? 0.16 : 0;
        gtk_widget_queue_draw(widget);
        // A release outside the button it was pressed on does nothing.
        if (inside)
            card.raise(index == 0 ? QuickAccessIntent::dismiss : QuickAccessIntent::edit);
        return TRUE;
    }
    // After a drag has begun the gesture is no longer pressed, so its release never counts as a
    // click.
    if (card.gesture_ != Gesture::pressed)
        return TRUE;
    card.gesture_ = Gesture::idle;
    setCursor(widget, "grab");
    // Any point of the drawing area counts here, its padding included, though the press had to
    // start on the image.
    bool inside = event->x >= 0 && event->y >= 0 &&
                  event->x < gtk_widget_get_allocated_width(widget) &&
                  event->y < gtk_widget_get_allocated_height(widget);
    if (inside && card.snapshot_.editable)
        card.raise(QuickAccessIntent::edit);
    return TRUE;
}

void QuickAccessCard::onDragBegin(GtkWidget*, GdkDragContext* context, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    auto& view = *card.view_;
    // The drag image is the whole capture fitted inside the thumbnail.
    double pw = gdk_pixbuf_get_width(view.preview), ph = gdk_pixbuf_get_height(view.preview);
    auto frame = fitted({pw, ph}, {padding, padding, imageWidth, view.imageHeight});
    // At least one pixel each way, so an extremely thin capture still gets a valid surface.
    int w = std::max(1, static_cast<int>(std::lround(frame.width)));
    int h = std::max(1, static_cast<int>(std::lround(frame.height)));
    cairo_surface_t* icon = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(icon);
    // Scales by the rounded size and not by the exact ratio, so the picture fills the surface to
    // its edges.
    cairo_scale(cr, w / pw, h / ph);
    gdk_cairo_set_source_pixbuf(cr, view.preview, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The negative offset puts the pointer on the spot that was pressed: a press at (60, 40) on a
    // frame at (10, 20) gives (-50, -20), so the image does not jump when the drag starts.
    cairo_surface_set_device_offset(icon, -(card.pressX_ - frame.x), -(card.pressY_ - frame.y));
    gtk_drag_set_icon_surface(context, icon);
    cairo_surface_destroy(icon);
}

void QuickAccessCard::onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint,
                                    guint, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
    auto bytes = quickAccessDragData(card.snapshot_.file, target);
    // When the file cannot be read the selection is left unset, and the receiver gets no data. The
    // 8 says the data is a sequence of bytes.
    if (bytes)
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                               reinterpret_cast<const guchar*>(bytes->data()),
                               static_cast<gint>(bytes->size()));
    g_free(target);
}

gboolean QuickAccessCard::onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
    // Only noted here; the drag-end signal follows a failure too and reads the flag.
    static_cast<QuickAccessCard*>(data)->dragFailed_ = true;
    return FALSE;  // GTK slides the image back to the thumbnail
}

void QuickAccessCard::onDragEnd(GtkWidget*, GdkDragContext*, gpointer data) {
    auto& card = *static_cast<QuickAccessCard*>(data);
    // No recorded failure means the drop was accepted. The flag is cleared in the same step for
    // the next drag.
    card.endDrag(!std::exchange(card.dragFailed_, false));
}

}  // namespace pimo_capture_native
