#include "platform-linux/native/src/panels/RecordingHUD.hpp"

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"
#include "platform-linux/native/src/panels/DesktopMetrics.hpp"
#include "platform-linux/native/src/panels/IconSet.hpp"
#include "platform-linux/native/src/recording/RecordingSession.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

// ---- The controller ----

namespace {

constexpr std::uint32_t kCameraCode = 5;
constexpr double kStripWidth = 2;
constexpr std::int64_t kResizeMicroseconds = 220000;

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
    pango_attr_list_unref(attributes);
    return widget;
}

gboolean drawIcon(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto icon = static_cast<LucideIcon>(GPOINTER_TO_UINT(data));
    const double side = gtk_widget_get_allocated_width(widget);
    templateImage(icon, side).draw(cr, 0, 0, foregroundColor(widget));
    return TRUE;
}

GtkWidget* iconView(LucideIcon icon, double side) {
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, static_cast<int>(side), static_cast<int>(side));
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
    g_signal_connect(area, "draw", G_CALLBACK(drawIcon),
                     GUINT_TO_POINTER(static_cast<unsigned>(icon)));
    return area;
}

void setIcon(GtkWidget* area, LucideIcon icon) {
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

void setClass(GtkWidget* widget, const char* name, bool on) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (on)
        gtk_style_context_add_class(style, name);
    else
        gtk_style_context_remove_class(style, name);
}

double easeOut(double t) {
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

bool animationsEnabled() {
    gboolean enabled = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

// The rounded rectangle inside the panel's 4-point margin, as rows of whole pixels.
cairo_region_t* roundedRegion(int width, int height) {
    const int inset = 4;
    const double radius = DesktopMetrics::panelRadius;
    cairo_region_t* region = cairo_region_create();
    const int w = width - 2 * inset;
    const int h = height - 2 * inset;
    for (int row = 0; row < h; ++row) {
        double dy = 0;
        if (row < radius)
            dy = radius - row - 0.5;
        else if (row >= h - radius)
            dy = row - (h - radius) + 0.5;
        const int cut = dy > 0 ? static_cast<int>(std::ceil(
                                     radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))))
                               : 0;
        cairo_rectangle_int_t line{inset + cut, inset + row, std::max(0, w - 2 * cut), 1};
        cairo_region_union_rectangle(region, &line);
    }
    return region;
}

gboolean paintRed(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1.0, 0.23, 0.19);
    cairo_paint(cr);
    return TRUE;
}

class RecordingHUD final {
  public:
    static RecordingHUD& shared() {
        static RecordingHUD* instance = new RecordingHUD();
        return *instance;
    }

    RecordingHUDHandler handler = nullptr;
    RecordingHUDModel model;
    GtkWindow* panel = nullptr;
    std::array<GtkWindow*, 4> strips{};
    std::optional<std::uint32_t> shownId;
    std::optional<std::string> shownPhase;
    RecordingUpdateOrder order;

    void update(const RecordingHUDState& state) {
        if (order.accept(state.snapshot.id, state.snapshot.revision))
            apply(state, false);
    }

    void prepare(std::uint32_t id) {
        if (id < order.id || shownId == id)
            return;
        RecordingHUDState state;
        state.snapshot = {id, 0, "starting", 0, std::nullopt, std::nullopt};
        apply(state, false);
    }

    bool chromeIsVisible() const {
        if (panel && gtk_widget_get_visible(GTK_WIDGET(panel)))
            return true;
        return std::ranges::any_of(strips, [](GtkWindow* strip) {
            return strip && gtk_widget_get_visible(GTK_WIDGET(strip));
        });
    }

    void syncCamera() {
        auto& preview = RecordingCameraPreview::shared();
        model.cameraOff = preview.hasBubble() ? std::optional(preview.cameraOff()) : std::nullopt;
        if (model.state)
            apply(*model.state, false);
    }

    void apply(const RecordingHUDState& state, bool reveal) {
        const auto id = state.snapshot.id;
        const auto& phase = state.snapshot.phase;
        const bool changed = shownId != id || shownPhase != phase;
        const bool present = reveal || changed;
        shownPhase = phase;
        model.state = state;
        if (changed && (phase == "idle" || phase == "completed" || phase == "failed"))
            g_idle_add(
                [](gpointer) -> gboolean {
                    RecordingCameraPreview::shared().close();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        if (phase == "idle" || phase == "selecting" || phase == "completed") {
            hidePanel();
            hideStrips();
            return;
        }
        const bool failed = phase == "failed";
        if (shownId != id) {
            hidePanel();
            hideStrips();
            dropPanel();
            shownId = id;
            model.cameraSlot = false;
        }
        const bool slot = model.cameraOff ? true : (failed ? false : model.cameraSlot);
        model.cameraSlot = slot;
        if (!panel)
            createPanel();
        refreshView();
        auto [width, height] = targetSize(failed, model.cameraSlot);
        if (frame_.width != width || frame_.height != height)
            resizePanel(width, height);
        if (present) {
            gtk_widget_show(GTK_WIDGET(panel));
            if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(panel)))
                gdk_window_raise(native);
        }
        const bool borderPhase = phase == "countdown" || phase == "starting" ||
                                 phase == "recording" || phase == "pausing" || phase == "paused" ||
                                 phase == "resuming";
        if (borderPhase && state.bounds)
            showStrips(*state.bounds);
        else
            hideStrips();
    }

    // The button of `code` on screen, for tests.
    GtkWidget* button(std::uint32_t code) const {
        switch (code) {
            case 0:
                return bar_ && !shownBar_.resume ? pauseButton_ : nullptr;
            case 1:
                return bar_ && shownBar_.resume ? pauseButton_ : nullptr;
            case 2:
                return bar_ ? stopButton_ : nullptr;
            case 4:
                return card_ ? dismissButton_ : nullptr;
            case kCameraCode:
                return cameraButton_;
            default:
                return nullptr;
        }
    }
    std::string statusText() const {
        return statusLabel_ ? gtk_label_get_text(GTK_LABEL(statusLabel_)) : "";
    }

  private:
    RecordingHUD() {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, kStyle, -1, nullptr);
        style_ = GTK_STYLE_PROVIDER(provider);
        RecordingCameraPreview::shared().onChange = [] { RecordingHUD::shared().syncCamera(); };
        setRecordingHudPreparer([](std::uint32_t id) {
            onMainThreadAsync([id] { RecordingHUD::shared().prepare(id); });
        });
        auto& preview = RecordingCameraPreview::shared();
        model.cameraOff = preview.hasBubble() ? std::optional(preview.cameraOff()) : std::nullopt;
    }

    void press(std::uint32_t code) {
        if (code == kCameraCode) {
            if (auto recording = NativeRecording::current())
                recording->toggleCamera();
            return;
        }
        if (handler && model.state)
            handler(model.state->snapshot.id, code);
    }

    void styled(GtkWidget* widget) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget), style_,
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* child = children; child; child = child->next)
                styled(GTK_WIDGET(child->data));
            g_list_free(children);
        }
    }

    GtkWidget* makeButton(std::uint32_t code, LucideIcon icon, const char* tooltip,
                          const char* accessible, GtkWidget** iconOut = nullptr) {
        GtkWidget* button = gtk_button_new();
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
        g_object_set_data(G_OBJECT(button), "pimo-hud-code", GUINT_TO_POINTER(code));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer) {
                             RecordingHUD::shared().press(GPOINTER_TO_UINT(
                                 g_object_get_data(G_OBJECT(pressed), "pimo-hud-code")));
                         }),
                         nullptr);
        return button;
    }

    void createPanel() {
        const auto visible = visibleFrameUnderPointer();
        frame_ = newPanelFrame({visible.x, visible.y, visible.width, visible.height});
        panel = floatingPanel({frame_.x, frame_.y, frame_.width, frame_.height});
        aboveEveryWindow(panel);
        gtk_window_set_title(panel, "Recording");
        gtk_window_resize(panel, static_cast<int>(frame_.width), static_cast<int>(frame_.height));
        gtk_widget_add_events(GTK_WIDGET(panel), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                                     GDK_POINTER_MOTION_MASK);
        // A press that no button took drags the panel; the window manager cannot move a window
        // it does not manage, so the panel follows the pointer itself.
        g_signal_connect(panel, "button-press-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) {
                             if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
                                 return FALSE;
                             auto& drag = RecordingHUD::shared().drag_;
                             drag.active = true;
                             drag.pointerX = event->x_root;
                             drag.pointerY = event->y_root;
                             gtk_window_get_position(GTK_WINDOW(widget), &drag.windowX,
                                                     &drag.windowY);
                             return FALSE;
                         }),
                         nullptr);
        g_signal_connect(
            panel, "motion-notify-event",
            G_CALLBACK(+[](GtkWidget* widget, GdkEventMotion* event, gpointer) {
                auto& drag = RecordingHUD::shared().drag_;
                if (!drag.active)
                    return FALSE;
                gtk_window_move(
                    GTK_WINDOW(widget),
                    drag.windowX + static_cast<int>(std::lround(event->x_root - drag.pointerX)),
                    drag.windowY + static_cast<int>(std::lround(event->y_root - drag.pointerY)));
                return FALSE;
            }),
            nullptr);
        g_signal_connect(panel, "button-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) {
                             if (event->button == 1)
                                 RecordingHUD::shared().drag_.active = false;
                             return FALSE;
                         }),
                         nullptr);
        g_signal_connect(panel, "size-allocate",
                         G_CALLBACK(+[](GtkWidget* widget, GdkRectangle* area, gpointer) {
                             cairo_region_t* shape = roundedRegion(area->width, area->height);
                             gtk_widget_shape_combine_region(widget, shape);
                             cairo_region_destroy(shape);
                         }),
                         nullptr);
        frameBox_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_margin_start(frameBox_, 4);
        gtk_widget_set_margin_end(frameBox_, 4);
        gtk_widget_set_margin_top(frameBox_, 4);
        gtk_widget_set_margin_bottom(frameBox_, 4);
        gtk_style_context_add_class(gtk_widget_get_style_context(frameBox_), "pimo-hud-frame");
        if (!gdk_screen_is_composited(gtk_window_get_screen(panel)))
            gtk_style_context_add_class(gtk_widget_get_style_context(frameBox_), "opaque");
        gtk_container_add(GTK_CONTAINER(panel), frameBox_);
        styled(frameBox_);
        gtk_widget_show(frameBox_);
    }

    void dropPanel() {
        if (!panel)
            return;
        if (tick_)
            gtk_widget_remove_tick_callback(GTK_WIDGET(panel), tick_);
        tick_ = 0;
        gtk_widget_destroy(GTK_WIDGET(panel));
        panel = nullptr;
        frameBox_ = bar_ = card_ = nullptr;
        statusLabel_ = spinner_ = cameraButton_ = cameraIcon_ = pauseButton_ = pauseIcon_ =
            stopButton_ = dismissButton_ = errorLabel_ = nullptr;
        cardId_.reset();
    }

    void hidePanel() {
        if (panel)
            gtk_widget_hide(GTK_WIDGET(panel));
    }

    // The bar or the card for the model; rebuilt only when its layout changes, so a tick of the
    // clock only retexts the status and a press on a button is never lost to a rebuild.
    void refreshView() {
        auto bar = describeBar(model);
        const bool rebuild = bar.failed ? (!card_ || cardId_ != model.state->snapshot.id)
                                        : (!bar_ || !bar.sameLayout(shownBar_));
        if (rebuild) {
            if (bar_)
                gtk_widget_destroy(bar_);
            if (card_)
                gtk_widget_destroy(card_);
            bar_ = card_ = nullptr;
            statusLabel_ = spinner_ = cameraButton_ = cameraIcon_ = pauseButton_ = pauseIcon_ =
                stopButton_ = dismissButton_ = errorLabel_ = nullptr;
            if (bar.failed)
                buildCard(bar);
            else
                buildBar(bar);
        }
        shownBar_ = bar;
        if (bar.failed) {
            if (errorLabel_)
                gtk_label_set_text(GTK_LABEL(errorLabel_), bar.error.value_or("").c_str());
            return;
        }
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
            gtk_widget_set_sensitive(cameraButton_, bar.cameraEnabled);
        }
        gtk_widget_set_sensitive(pauseButton_, bar.active);
        gtk_widget_set_sensitive(stopButton_, bar.active);
    }

    void buildBar(const RecordingHUDBar& bar) {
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
            statusLabel_ =
                label("", 16, countdown ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_MEDIUM, true);
            gtk_label_set_xalign(GTK_LABEL(statusLabel_), 0);
            gtk_box_pack_start(GTK_BOX(bar_), statusLabel_, FALSE, FALSE, 0);
        }
        if (bar.camera) {
            cameraButton_ = makeButton(kCameraCode, LucideIcon::video, "", "", &cameraIcon_);
        }
        pauseButton_ = makeButton(
            bar.resume ? 1 : 0, bar.resume ? LucideIcon::play : LucideIcon::pause,
            bar.resume ? "Resume" : "Pause", bar.resume ? "Resume" : "Pause", &pauseIcon_);
        stopButton_ = makeButton(2, LucideIcon::stop, "Stop recording", "Stop");
        gtk_style_context_add_class(gtk_widget_get_style_context(stopButton_), "stop");
        gtk_box_pack_end(GTK_BOX(bar_), stopButton_, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(bar_), pauseButton_, FALSE, FALSE, 0);
        if (cameraButton_)
            gtk_box_pack_end(GTK_BOX(bar_), cameraButton_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(frameBox_), bar_, TRUE, TRUE, 0);
        styled(bar_);
        gtk_widget_show_all(bar_);
    }

    void buildCard(const RecordingHUDBar& bar) {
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
        g_signal_connect(warning, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                             templateImage(LucideIcon::warning, 18)
                                 .draw(cr, 0, 0, IconColor{1.0, 0.62, 0.04, 1});
                             return TRUE;
                         }),
                         nullptr);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
        gtk_widget_set_valign(column, GTK_ALIGN_START);
        gtk_widget_set_hexpand(column, TRUE);
        GtkWidget* title = label("Recording couldn't finish", 13, PANGO_WEIGHT_SEMIBOLD, false);
        gtk_label_set_xalign(GTK_LABEL(title), 0);
        gtk_box_pack_start(GTK_BOX(column), title, FALSE, FALSE, 0);
        if (bar.error) {
            errorLabel_ = label(*bar.error, 11, PANGO_WEIGHT_NORMAL, false);
            gtk_style_context_add_class(gtk_widget_get_style_context(errorLabel_), "error");
            gtk_label_set_xalign(GTK_LABEL(errorLabel_), 0);
            gtk_label_set_line_wrap(GTK_LABEL(errorLabel_), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(errorLabel_), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_lines(GTK_LABEL(errorLabel_), 2);
            gtk_label_set_ellipsize(GTK_LABEL(errorLabel_), PANGO_ELLIPSIZE_MIDDLE);
            gtk_label_set_width_chars(GTK_LABEL(errorLabel_), 1);
            gtk_label_set_max_width_chars(GTK_LABEL(errorLabel_), 1);
            gtk_widget_set_hexpand(errorLabel_, TRUE);
            gtk_box_pack_start(GTK_BOX(column), errorLabel_, FALSE, FALSE, 0);
        }
        dismissButton_ = makeButton(4, LucideIcon::close, "Dismiss", "Dismiss");
        gtk_style_context_add_class(gtk_widget_get_style_context(dismissButton_), "plain");
        gtk_widget_set_valign(dismissButton_, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(card_), warning, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(card_), column, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(card_), dismissButton_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(frameBox_), card_, TRUE, TRUE, 0);
        styled(card_);
        gtk_widget_show_all(card_);
        cardId_ = model.state->snapshot.id;
    }

    // The panel's frame now: where the window manager put it (the user may have dragged it) at
    // the size last asked.
    HUDFrame currentFrame() const {
        if (panel && gtk_widget_get_visible(GTK_WIDGET(panel))) {
            int x = 0, y = 0;
            gtk_window_get_position(panel, &x, &y);
            return {double(x), double(y), frame_.width, frame_.height};
        }
        return frame_;
    }

    void setFrame(const HUDFrame& frame) {
        gtk_window_move(panel, static_cast<int>(std::lround(frame.x)),
                        static_cast<int>(std::lround(frame.y)));
        gtk_widget_set_size_request(GTK_WIDGET(panel), static_cast<int>(std::lround(frame.width)),
                                    static_cast<int>(std::lround(frame.height)));
        gtk_window_resize(panel, static_cast<int>(std::lround(frame.width)),
                          static_cast<int>(std::lround(frame.height)));
    }

    void resizePanel(double width, double height) {
        const auto from = currentFrame();
        const auto to = resizedKeepingCentreAndBottom(from, width, height);
        frame_ = to;
        if (tick_) {
            gtk_widget_remove_tick_callback(GTK_WIDGET(panel), tick_);
            tick_ = 0;
        }
        if (!gtk_widget_get_visible(GTK_WIDGET(panel)) || !animationsEnabled()) {
            setFrame(to);
            return;
        }
        from_ = from;
        startUs_ = 0;
        tick_ = gtk_widget_add_tick_callback(
            GTK_WIDGET(panel),
            +[](GtkWidget*, GdkFrameClock* clock, gpointer) -> gboolean {
                auto& hud = RecordingHUD::shared();
                const auto now = gdk_frame_clock_get_frame_time(clock);
                if (hud.startUs_ == 0)
                    hud.startUs_ = now;
                const double t =
                    std::clamp(double(now - hud.startUs_) / kResizeMicroseconds, 0.0, 1.0);
                const double e = easeOut(t);
                const auto& a = hud.from_;
                const auto& b = hud.frame_;
                hud.setFrame({a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e,
                              a.width + (b.width - a.width) * e,
                              a.height + (b.height - a.height) * e});
                if (t < 1)
                    return G_SOURCE_CONTINUE;
                hud.tick_ = 0;
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }

    // Four red strips around the bounds: each window is only what it paints, and clicks pass
    // through them.
    void showStrips(const RecordingHUDState::Bounds& bounds) {
        const HUDFrame around{bounds.x, bounds.y, bounds.width, bounds.height};
        if (ringBounds_ != around) {
            std::vector<HUDFrame> screens;
            for (const auto& area : displayAreas())
                screens.push_back(
                    {area.frame.x, area.frame.y, area.frame.width, area.frame.height});
            ringFrames_ = ringFrames(around, screens, kStripWidth);
            ringBounds_ = around;
        }
        const auto& frames = ringFrames_;
        for (int i = 0; i < 4; ++i) {
            if (!strips[i]) {
                strips[i] =
                    floatingPanel({frames[i].x, frames[i].y, frames[i].width, frames[i].height});
                aboveEveryWindow(strips[i]);
                gtk_window_set_title(strips[i], "Recording area");
                g_signal_connect(strips[i], "draw", G_CALLBACK(paintRed), nullptr);
                gtk_widget_realize(GTK_WIDGET(strips[i]));
                cairo_region_t* empty = cairo_region_create();
                gtk_widget_input_shape_combine_region(GTK_WIDGET(strips[i]), empty);
                cairo_region_destroy(empty);
                stripFrames_[i] = HUDFrame{};
            }
            if (stripFrames_[i] != frames[i]) {
                stripFrames_[i] = frames[i];
                const auto& f = frames[i];
                gtk_window_move(strips[i], static_cast<int>(std::lround(f.x)),
                                static_cast<int>(std::lround(f.y)));
                gtk_widget_set_size_request(GTK_WIDGET(strips[i]),
                                            std::max(1, static_cast<int>(std::lround(f.width))),
                                            std::max(1, static_cast<int>(std::lround(f.height))));
                gtk_window_resize(strips[i], std::max(1, static_cast<int>(std::lround(f.width))),
                                  std::max(1, static_cast<int>(std::lround(f.height))));
            }
            if (!gtk_widget_get_visible(GTK_WIDGET(strips[i])))
                gtk_widget_show(GTK_WIDGET(strips[i]));
        }
    }

    void hideStrips() {
        for (auto* strip : strips)
            if (strip)
                gtk_widget_hide(GTK_WIDGET(strip));
    }

    // Keep-above is not enough: a window manager stacks a focused full-screen window above
    // keep-above ones (openbox counts an undecorated window the size of its monitor as one).
    // The chrome is left unmanaged instead, and raised again whenever another window is mapped
    // or restacked, so nothing covers it while a recording is shown.
    void aboveEveryWindow(GtkWindow* window) {
        gtk_widget_realize(GTK_WIDGET(window));
        gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window)), TRUE);
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                             RecordingHUD::shared().raiseChrome();
                             return FALSE;
                         }),
                         nullptr);
        if (watchingRoot_)
            return;
        watchingRoot_ = true;
        GdkWindow* root = gdk_get_default_root_window();
        gdk_window_set_events(root,
                              GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
        gdk_window_add_filter(
            root,
            +[](GdkXEvent* native, GdkEvent*, gpointer) {
                const auto* event = static_cast<XEvent*>(native);
                Window changed = 0;
                if (event->type == ConfigureNotify)
                    changed = event->xconfigure.window;
                else if (event->type == MapNotify)
                    changed = event->xmap.window;
                auto& hud = RecordingHUD::shared();
                if (changed && !hud.isOwn(changed) && hud.chromeIsVisible())
                    hud.raiseChrome();
                return GDK_FILTER_CONTINUE;
            },
            nullptr);
    }

    bool isOwn(Window window) const {
        auto xidOf = [](GtkWindow* own) -> Window {
            GdkWindow* native = own ? gtk_widget_get_window(GTK_WIDGET(own)) : nullptr;
            return native ? gdk_x11_window_get_xid(native) : 0;
        };
        return window == xidOf(panel) || std::ranges::any_of(strips, [&](GtkWindow* strip) {
                   return window == xidOf(strip);
               });
    }

    // Raises the shown chrome, the panel on top.
    void raiseChrome() {
        auto raise = [](GtkWindow* own) {
            if (own && gtk_widget_get_mapped(GTK_WIDGET(own)))
                gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(own)));
        };
        for (auto* strip : strips)
            raise(strip);
        raise(panel);
    }

    struct Drag {
        bool active = false;
        double pointerX = 0, pointerY = 0;
        int windowX = 0, windowY = 0;
    };
    Drag drag_;
    bool watchingRoot_ = false;

    GtkStyleProvider* style_ = nullptr;
    HUDFrame frame_;  // the frame last asked for the panel
    HUDFrame from_;   // where the running resize began
    std::int64_t startUs_ = 0;
    guint tick_ = 0;
    std::array<HUDFrame, 4> stripFrames_{};
    // The bounds the ring was last laid out for, and its strips then.
    std::optional<HUDFrame> ringBounds_;
    std::array<HUDFrame, 4> ringFrames_{};
    GtkWidget* frameBox_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* card_ = nullptr;
    std::optional<std::uint32_t> cardId_;
    RecordingHUDBar shownBar_;
    GtkWidget* statusLabel_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* cameraButton_ = nullptr;
    GtkWidget* cameraIcon_ = nullptr;
    GtkWidget* pauseButton_ = nullptr;
    GtkWidget* pauseIcon_ = nullptr;
    GtkWidget* stopButton_ = nullptr;
    GtkWidget* dismissButton_ = nullptr;
    GtkWidget* errorLabel_ = nullptr;
};

}  // namespace

bool recordingChromeIsVisible() {
    requireMainThread();
    return RecordingHUD::shared().chromeIsVisible();
}

GtkWindow* recordingHUDPanel() {
    return RecordingHUD::shared().panel;
}

GtkWindow* recordingHUDStrip(int edge) {
    return RecordingHUD::shared().strips.at(static_cast<std::size_t>(edge));
}

GtkWidget* recordingHUDButton(std::uint32_t code) {
    return RecordingHUD::shared().button(code);
}

std::string recordingHUDStatusText() {
    return RecordingHUD::shared().statusText();
}

void setRecordingHUDHandler(RecordingHUDHandler handler) {
    RecordingHUD::shared().handler = handler;
}

void updateRecordingHUD(const RecordingHUDState& state) {
    RecordingHUD::shared().update(state);
}

}  // namespace pimo_capture_native
