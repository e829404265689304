/*
 * Outlines the recorded area with four thin red windows, created on the first show and kept
 * afterwards, since hiding only unmaps them. A call to show first settles the four frames, asking
 * for the displays only when the bounds differ from the last ones, then creates, places and
 * reveals each strip where needed. A repeated call with the same bounds therefore moves nothing.
 */
#include "platform-linux/native/src/panels/RecordingHUDRing.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform-linux/native/src/x11/ScreenHelpers.hpp"

namespace pimo_capture_native {

namespace {

constexpr double kStripWidth = 2;

gboolean paintRed(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1.0, 0.23, 0.19);
    cairo_paint(cr);
    // TRUE ends the draw emission, so GTK's own drawing of the window does not follow over the
    // red.
    return TRUE;
}

}  // namespace

RecordingHUDRing::RecordingHUDRing(KeepAbove keepAbove) : keepAbove_(keepAbove) {}

void RecordingHUDRing::show(const RecordingHUDState::Bounds& bounds) {
    const HUDFrame around{bounds.x, bounds.y, bounds.width, bounds.height};
    if (ringBounds_ != around) {
        std::vector<HUDFrame> screens;
        for (const auto& area : displayAreas())
            screens.push_back({area.frame.x, area.frame.y, area.frame.width, area.frame.height});
        ringFrames_ = ringFrames(around, screens, kStripWidth);
        ringBounds_ = around;
    }
    const auto& frames = ringFrames_;
    for (int i = 0; i < 4; ++i) {
        if (!strips_[i]) {
            strips_[i] =
                floatingPanel({frames[i].x, frames[i].y, frames[i].width, frames[i].height});
            keepAbove_(strips_[i]);
            gtk_window_set_title(strips_[i], "Recording area");
            g_signal_connect(strips_[i], "draw", G_CALLBACK(paintRed), nullptr);
            gtk_widget_realize(GTK_WIDGET(strips_[i]));
            // A window with an empty input region gets no pointer events, so clicks reach what
            // lies beneath.
            cairo_region_t* empty = cairo_region_create();
            gtk_widget_input_shape_combine_region(GTK_WIDGET(strips_[i]), empty);
            cairo_region_destroy(empty);
            // No real strip frame is all zero, so the comparison below is sure to place the new
            // window.
            stripFrames_[i] = HUDFrame{};
        }
        if (stripFrames_[i] != frames[i]) {
            stripFrames_[i] = frames[i];
            const auto& f = frames[i];
            gtk_window_move(strips_[i], static_cast<int>(std::lround(f.x)),
                            static_cast<int>(std::lround(f.y)));
            // GTK needs sizes above zero: a height of 0.3 rounds to 0 and becomes 1.
            gtk_widget_set_size_request(GTK_WIDGET(strips_[i]),
                                        std::max(1, static_cast<int>(std::lround(f.width))),
                                        std::max(1, static_cast<int>(std::lround(f.height))));
            gtk_window_resize(strips_[i], std::max(1, static_cast<int>(std::lround(f.width))),
                              std::max(1, static_cast<int>(std::lround(f.height))));
        }
        if (!gtk_widget_get_visible(GTK_WIDGET(strips_[i])))
            gtk_widget_show(GTK_WIDGET(strips_[i]));
    }
}

void RecordingHUDRing::hide() {
    for (auto* strip : strips_)
        if (strip)
            gtk_widget_hide(GTK_WIDGET(strip));
}

}  // namespace pimo_capture_native
