/*
 * Builds and updates the widgets inside the HUD panel, as either the bar or the failure card, and
 * reports each button press by its code. The panel must go through create before the first
 * refresh, because both builders pack their content into the frame made there. A refresh derives
 * the bar from the model, rebuilds the content only if its layout changed, and then writes texts,
 * style classes and enabling into the widgets. The widget pointers only borrow from the GTK tree,
 * so they have to be cleared whenever that tree goes.
 */
#include "platform-linux/native/src/panels/RecordingHUDView.hpp"

#include "platform-linux/native/src/panels/DesktopMetrics.hpp"

namespace pimo_capture_native {

namespace {

// The class names here are also spelled out in the code below that adds and removes them, so both
// must change together.
constexpr const char* kStyle = R"(
.pimo-hud-frame { background-color: rgba(28, 28, 30, 0.92); border-radius: 12px;
                  border: 1px solid rgba(255, 255, 255, 0.1); color: #f5f5f7; }
.pimo-hud-frame.opaque { background-color: rgb(28, 28, 30); }
.pimo-hud-frame label { color: #f5f5f7; }
.pimo-hud-frame label.secondary { color: rgba(235, 235, 245, 0.6); }
.pimo-hud-frame label.red { color: #ff453a; }
.pimo-hud-frame label.error { color: rgba(235, 235, 245, 0.6); }
.pimo-hud-frame button { background-image: none; background-color: rgba(255, 255, 255, 0.08);
                         border: none; border-radius: 6px; box-shadow: none; padding: 0;
                         min-width: 32px; min-height: 32px; color: #f5f5f7; outline: none; }
.pimo-hud-frame button.stop { background-color: #ff453a; }
.pimo-hud-frame button.plain { background-color: transparent; }
.pimo-hud-frame button.secondary { color: rgba(235, 235, 245, 0.6); }
.pimo-hud-frame button:disabled { opacity: 0.4; }
.pimo-hud-frame spinner { color: #f5f5f7; }
)";

// Pango attributes: size in points of the desktop's logical pixels (a typographic point at 96 dpi
// is a third larger, and a long error's two lines then outgrow the 84-point card), weight, and
// figures of equal width.
PangoAttrList* textAttributes(double points, PangoWeight weight, bool tabular) {
    // The list takes over each attribute inserted, and the caller has to release the list. Pango
    // counts sizes in units of 1/1024, so 11 points become 11264.
    PangoAttrList* list = pango_attr_list_new();
    pango_attr_list_insert(list,
                           pango_attr_size_new_absolute(static_cast<int>(points * PANGO_SCALE)));
    pango_attr_list_insert(list, pango_attr_weight_new(weight));
    if (tabular)
        pango_attr_list_insert(list, pango_attr_font_features_new("tnum 1"));
    return list;
}

GtkWidget* label(const std::string& text, double points, PangoWeight weight, bool tabular) {
    GtkWidget* widget = gtk_label_new(text.c_str());
    PangoAttrList* attributes = textAttributes(points, weight, tabular);
    gtk_label_set_attributes(GTK_LABEL(widget), attributes);
    // The label holds its own reference to the list, so this one is given back.
    pango_attr_list_unref(attributes);
    return widget;
}

gboolean drawIcon(GtkWidget* widget, cairo_t* cr, gpointer data) {
    // The icon's number travels in the handler's data pointer itself, so there is nothing to
    // allocate or free.
    auto icon = static_cast<LucideIcon>(GPOINTER_TO_UINT(data));
    const double side = gtk_widget_get_allocated_width(widget);
    // The colour is looked up at each draw instead of being stored with the icon.
    templateImage(icon, side).draw(cr, 0, 0, foregroundColor(widget));
    return TRUE;
}

GtkWidget* iconView(LucideIcon icon, double side) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, static_cast<int>(side), static_cast<int>(side));
    // Centring keeps the area at its requested size instead of letting it fill the button;
    // drawIcon takes the icon's side from the allocated width.
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    g_signal_connect(area, "draw", G_CALLBACK(drawIcon),
                     GUINT_TO_POINTER(static_cast<unsigned>(icon)));
    return area;
}

void setIcon(GtkWidget* area, LucideIcon icon) {
    // The icon is bound to the handler, so a change means replacing the handler. Were the old one
    // left connected, it would run first and its TRUE would stop the new one, leaving the old icon
    // on screen.
    g_signal_handlers_disconnect_matched(area, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(&drawIcon), nullptr);
    g_signal_connect(area, "draw", G_CALLBACK(drawIcon),
                     GUINT_TO_POINTER(static_cast<unsigned>(icon)));
    gtk_widget_queue_draw(area);
}

void setAccessibleName(GtkWidget* widget, const std::string& name) {
    if (AtkObject* accessible = gtk_widget_get_accessible(widget))
        atk_object_set_name(accessible, name.c_str());
}

// Adding a class twice or removing an absent one does nothing, so a refresh can call this without
// knowing the present classes.
void setClass(GtkWidget* widget, const char* name, bool on) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (on)
        gtk_style_context_add_class(style, name);
    else
        gtk_style_context_remove_class(style, name);
}

}  // namespace

// The style sheet is loaded once and later attached to single widgets by styled, not to the
// screen, so its rules stay out of other windows.
RecordingHUDView::RecordingHUDView(Press press) : press_(press) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
    style_ = GTK_STYLE_PROVIDER(provider);
}

void RecordingHUDView::create(GtkWindow* panel) {
    frameBox_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_margin_start(frameBox_, 4);
    gtk_widget_set_margin_end(frameBox_, 4);
    gtk_widget_set_margin_top(frameBox_, 4);
    gtk_widget_set_margin_bottom(frameBox_, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(frameBox_), "pimo-hud-frame");
    // Without a compositor the translucent background has nothing to blend with, so a solid colour
    // replaces it.
    if (!gdk_screen_is_composited(gtk_window_get_screen(panel)))
        gtk_style_context_add_class(gtk_widget_get_style_context(frameBox_), "opaque");
    gtk_container_add(GTK_CONTAINER(panel), frameBox_);
    styled(frameBox_);
    gtk_widget_show(frameBox_);
}

// Only forgets the pointers and destroys no widget. shownBar_ may stay as it is, because a null
// bar_ or card_ makes the next refresh rebuild anyway.
void RecordingHUDView::drop() {
    frameBox_ = bar_ = card_ = nullptr;
    statusLabel_ = spinner_ = cameraButton_ = cameraIcon_ = pauseButton_ = pauseIcon_ =
        stopButton_ = dismissButton_ = errorLabel_ = nullptr;
    cardId_.reset();
}

void RecordingHUDView::styled(GtkWidget* widget) {
    // A provider added to a style context serves that widget alone, not its children, hence the
    // walk down the tree. Content added later needs its own call, which the builders make once
    // everything is packed.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), style_,
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next)
            styled(GTK_WIDGET(child->data));
        // The list is a copy made for the caller, while the children in it still belong to the
        // container.
        g_list_free(children);
    }
}

GtkWidget* RecordingHUDView::makeButton(std::uint32_t code, LucideIcon icon, const char* tooltip,
                                        const char* accessible, GtkWidget** iconOut) {
    GtkWidget* button = gtk_button_new();
    // Neither the keyboard nor a click moves the focus onto the button.
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_size_request(button, static_cast<int>(DesktopMetrics::control),
                                static_cast<int>(DesktopMetrics::control));
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(button, tooltip);
    setAccessibleName(button, accessible);
    GtkWidget* image = iconView(icon, DesktopMetrics::icon);
    gtk_container_add(GTK_CONTAINER(button), image);
    if (iconOut)
        *iconOut = image;
    // The code is kept on the button, so one handler without captures serves every button; the
    // view is its data pointer and must outlive the button.
    g_object_set_data(G_OBJECT(button), "pimo-hud-code", GUINT_TO_POINTER(code));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer view) {
                         static_cast<RecordingHUDView*>(view)->press_(GPOINTER_TO_UINT(
                             g_object_get_data(G_OBJECT(pressed), "pimo-hud-code")));
                     }),
                     this);
    return button;
}

void RecordingHUDView::refresh(const RecordingHUDModel& model) {
    auto bar = describeBar(model);
    // A card is kept for as long as the same recording has failed, and another id gets a new one.
    // For the bar, going from 00:05 to 00:06 rebuilds nothing, while going from recording to
    // paused does, because the button's code and icon are fixed when it is built.
    const bool rebuild = bar.failed ? (!card_ || cardId_ != model.state->snapshot.id)
                                    : (!bar_ || !bar.sameLayout(shownBar_));
    if (rebuild) {
        if (bar_)
            gtk_widget_destroy(bar_);
        if (card_)
            gtk_widget_destroy(card_);
        // Destroying the content took its children along, so every pointer into it must be
        // cleared. The builders set only what they create, and the later null checks rely on the
        // rest being null.
        bar_ = card_ = nullptr;
        statusLabel_ = spinner_ = cameraButton_ = cameraIcon_ = pauseButton_ = pauseIcon_ =
            stopButton_ = dismissButton_ = errorLabel_ = nullptr;
        if (bar.failed)
            buildCard(bar, model.state->snapshot.id);
        else
            buildBar(bar);
    }
    // Stored only after the comparison above has used the previous bar; button also reads it to
    // tell Pause from Resume.
    shownBar_ = bar;
    if (bar.failed) {
        // There is a label only if the card was built with an error text.
        if (errorLabel_)
            gtk_label_set_text(GTK_LABEL(errorLabel_), bar.error.value_or("").c_str());
        // The bar's widgets do not exist beside the card, so the updates below must not run.
        return;
    }
    // Past this point a bar exists, and buildBar always makes the status label and the pause and
    // stop buttons, so only the camera needs a check.
    gtk_label_set_text(GTK_LABEL(statusLabel_), bar.statusText.c_str());
    setAccessibleName(statusLabel_, bar.statusAccessible);
    setClass(statusLabel_, "red", bar.tone == RecordingHUDBar::Tone::red);
    setClass(statusLabel_, "secondary", bar.tone == RecordingHUDBar::Tone::secondary);
    if (cameraButton_) {
        setIcon(cameraIcon_, bar.cameraOff ? LucideIcon::videoOff : LucideIcon::video);
        setClass(cameraButton_, "secondary", bar.cameraOff);
        gtk_widget_set_tooltip_text(
            cameraButton_, bar.cameraOff ? "Turn camera on: it shows in the video again"
                                         : "Turn camera off: the video goes on without it");
        setAccessibleName(cameraButton_, bar.cameraOff ? "Turn camera on" : "Turn camera off");
        // Enabled apart from the other two buttons: during a recording without a camera bubble,
        // pause and stop work while this one does not.
        gtk_widget_set_sensitive(cameraButton_, bar.cameraEnabled);
    }
    // The changing phases, such as pausing or finalizing, disable both buttons, so a second press
    // cannot be sent meanwhile.
    gtk_widget_set_sensitive(pauseButton_, bar.active);
    gtk_widget_set_sensitive(stopButton_, bar.active);
}

// Makes the widgets with an empty status text; refresh fills in texts, tones and enabling right
// afterwards, so this must be called from there.
void RecordingHUDView::buildBar(const RecordingHUDBar& bar) {
    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_hexpand(bar_, TRUE);
    gtk_widget_set_margin_start(bar_, 14);
    gtk_widget_set_margin_end(bar_, 14);
    if (bar.status == RecordingHUDBar::StatusKind::saving) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        spinner_ = gtk_spinner_new();
        gtk_widget_set_size_request(spinner_, 12, 12);
        gtk_spinner_start(GTK_SPINNER(spinner_));
        statusLabel_ = label("", 11, PANGO_WEIGHT_MEDIUM, false);
        gtk_box_pack_start(GTK_BOX(row), spinner_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), statusLabel_, FALSE, FALSE, 0);
        gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
        gtk_box_pack_start(GTK_BOX(bar_), row, FALSE, FALSE, 0);
    } else {
        const bool countdown = bar.status == RecordingHUDBar::StatusKind::countdown;
        // Digits of equal width keep the label from changing its width at each tick.
        statusLabel_ = label("", 16, countdown ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_MEDIUM, true);
        gtk_label_set_xalign(GTK_LABEL(statusLabel_), 0);
        gtk_box_pack_start(GTK_BOX(bar_), statusLabel_, FALSE, FALSE, 0);
    }
    // The icon and the empty texts are placeholders that refresh replaces in the same pass.
    // Without the slot cameraButton_ stays null.
    if (bar.camera) {
        cameraButton_ =
            makeButton(kRecordingHUDCameraCode, LucideIcon::video, "", "", &cameraIcon_);
    }
    // One button serves as Pause with code 0 or as Resume with code 1. Its meaning never changes
    // in place, since sameLayout compares `resume` and forces a new bar.
    pauseButton_ =
        makeButton(bar.resume ? 1 : 0, bar.resume ? LucideIcon::play : LucideIcon::pause,
                   bar.resume ? "Resume" : "Pause", bar.resume ? "Resume" : "Pause", &pauseIcon_);
    stopButton_ = makeButton(2, LucideIcon::stop, "Stop recording", "Stop");
    gtk_style_context_add_class(gtk_widget_get_style_context(stopButton_), "stop");
    // Packing from the end fills from the right edge inwards, so the buttons read camera, pause,
    // stop from left to right.
    gtk_box_pack_end(GTK_BOX(bar_), stopButton_, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(bar_), pauseButton_, FALSE, FALSE, 0);
    if (cameraButton_)
        gtk_box_pack_end(GTK_BOX(bar_), cameraButton_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(frameBox_), bar_, TRUE, TRUE, 0);
    // Runs after the last child is packed, or that child would miss the style.
    styled(bar_);
    gtk_widget_show_all(bar_);
}

// Lays out a warning sign, a column with title and error, and the dismiss button, all aligned to
// the top so that they stay level when the error takes two lines.
void RecordingHUDView::buildCard(const RecordingHUDBar& bar, std::uint32_t id) {
    card_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_set_hexpand(card_, TRUE);
    for (auto edge : {GTK_POS_LEFT, GTK_POS_RIGHT, GTK_POS_TOP, GTK_POS_BOTTOM}) {
        const int inset = static_cast<int>(DesktopMetrics::inset);
        if (edge == GTK_POS_LEFT)
            gtk_widget_set_margin_start(card_, inset);
        else if (edge == GTK_POS_RIGHT)
            gtk_widget_set_margin_end(card_, inset);
        else if (edge == GTK_POS_TOP)
            gtk_widget_set_margin_top(card_, inset);
        else
            gtk_widget_set_margin_bottom(card_, inset);
    }
    GtkWidget* warning = gtk_drawing_area_new();
    gtk_widget_set_size_request(warning, 18, 18);
    gtk_widget_set_valign(warning, GTK_ALIGN_START);
    // Painted in a fixed orange, so unlike drawIcon it does not follow the widget's text colour.
    g_signal_connect(
        warning, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
            templateImage(LucideIcon::warning, 18).draw(cr, 0, 0, IconColor{1.0, 0.62, 0.04, 1});
            return TRUE;
        }),
        nullptr);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_valign(column, GTK_ALIGN_START);
    gtk_widget_set_hexpand(column, TRUE);
    GtkWidget* title = label("Recording couldn't finish", 13, PANGO_WEIGHT_SEMIBOLD, false);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
    // Without an error the card shows its title alone and errorLabel_ stays null, which refresh
    // checks.
    if (bar.error) {
        errorLabel_ = label(*bar.error, 11, PANGO_WEIGHT_NORMAL, false);
        gtk_style_context_add_class(gtk_widget_get_style_context(errorLabel_), "error");
        gtk_label_set_xalign(GTK_LABEL(errorLabel_), 0);
        gtk_label_set_line_wrap(GTK_LABEL(errorLabel_), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(errorLabel_), PANGO_WRAP_WORD_CHAR);
        // The line limit works only with both wrapping and ellipsizing on. Cutting in the middle
        // keeps the end of a long message readable as well as its start.
        gtk_label_set_lines(GTK_LABEL(errorLabel_), 2);
        gtk_label_set_ellipsize(GTK_LABEL(errorLabel_), PANGO_ELLIPSIZE_MIDDLE);
        // Asks for about one character of width, so a long message cannot widen the panel;
        // expanding then gives the label the space that is left.
        gtk_label_set_width_chars(GTK_LABEL(errorLabel_), 1);
        gtk_label_set_max_width_chars(GTK_LABEL(errorLabel_), 1);
        gtk_widget_set_hexpand(errorLabel_, TRUE);
        gtk_box_pack_start(GTK_BOX(column), errorLabel_, FALSE, FALSE, 0);
    }
    dismissButton_ = makeButton(4, LucideIcon::close, "Dismiss", "Dismiss");
    gtk_style_context_add_class(gtk_widget_get_style_context(dismissButton_), "plain");
    // Replaces the centring set by makeButton.
    gtk_widget_set_valign(dismissButton_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(card_), warning, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(card_), column, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(card_), dismissButton_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(frameBox_), card_, TRUE, TRUE, 0);
    styled(card_);
    gtk_widget_show_all(card_);
    // Lets refresh tell whether a later failure belongs to the recording this card was made for.
    cardId_ = id;
}

// Pause and Resume are one widget, returned only for the code it now stands for: while paused, 1
// finds it and 0 gives null.
GtkWidget* RecordingHUDView::button(std::uint32_t code) const {
    switch (code) {
        case 0:
            return bar_ && !shownBar_.resume ? pauseButton_ : nullptr;
        case 1:
            return bar_ && shownBar_.resume ? pauseButton_ : nullptr;
        case 2:
            return bar_ ? stopButton_ : nullptr;
        case 4:
            return card_ ? dismissButton_ : nullptr;
        case kRecordingHUDCameraCode:
            // Needs no check of the bar, because the pointer is cleared with the content and set
            // only when a bar has the slot.
            return cameraButton_;
        default:
            return nullptr;
    }
}
std::string RecordingHUDView::statusText() const {
    // The card has no status label, so the text is empty while a failure is shown, as it is before
    // the first refresh.
    return statusLabel_ ? gtk_label_get_text(GTK_LABEL(statusLabel_)) : "";
}

}  // namespace pimo_capture_native
