// Moving and fading a floating panel on its frame clock, and the desktop's "reduce motion". The
// opacity shows only under a compositing manager; without one the panel just moves.
// Main thread only.
#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace pimo_capture_native {

enum class PanelCurve { easeOut, easeIn, standard };

struct PanelPose {
    double x = 0;  // logical pixels, the window's top-left corner
    double y = 0;
    double opacity = 1;
};

// True when the desktop asks for no animations (`gtk-enable-animations` off).
bool reduceMotion();

// Puts the panel at `pose` at once; an animation running on it ends first.
void setPanelPose(GtkWindow* panel, PanelPose pose);

// Animates the panel from where it stands to `to` over `seconds`. A panel that is not on screen,
// a zero duration or reduced motion jump there at once. `done` runs once at the end, also when a
// newer animation of the same panel or unmapping it cuts this one short (not when it is
// destroyed).
void animatePanel(GtkWindow* panel, PanelPose to, double seconds, PanelCurve curve,
                  std::function<void()> done = {});

// Where the panel stands now (its last pose set or animated to, or reached so far).
PanelPose panelPose(GtkWindow* panel);

}  // namespace pimo_capture_native
