// What the floating panels draw with: rounded shapes, the theme's colours, text at an exact pixel
// size, and the window shape that cuts a panel's corners where no compositing manager blends
// its clear pixels (they would show black). Main thread only.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <pango/pango.h>

#include "platform-linux/native/src/panels/IconSet.hpp"

namespace pimo_capture_native::look {

// Adds a rounded rectangle to the path.
void roundedRect(cairo_t* cr, double x, double y, double width, double height, double radius);

// Whether clear pixels blend with the screen beneath (a compositing manager runs).
bool composited(GtkWidget* widget);

// Gives the panel a window shape of a rounded rectangle without a compositing manager, and none
// with one (its clear pixels are clear then).
void cutCorners(GtkWindow* panel, int width, int height, double radius);

// A named colour of the widget's theme ("theme_bg_color", "borders", …), else `fallback`.
IconColor themeColor(GtkWidget* widget, const char* name, IconColor fallback);

void setSource(cairo_t* cr, const IconColor& color, double alphaScale = 1);

// A layout of `text` in the system font at `pixels` logical pixels and `weight`.
PangoLayout* textLayout(GtkWidget* widget, const std::string& text, double pixels,
                        PangoWeight weight, bool monospace = false);

// The layout's logical size in logical pixels.
struct TextSize {
    double width = 0;
    double height = 0;
};
TextSize textSize(PangoLayout* layout);

}  // namespace pimo_capture_native::look
