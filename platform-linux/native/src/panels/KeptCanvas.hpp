// Paints a full-screen window without the toolkit's double buffer, which takes a fresh
// window-sized pixmap from the X server for every paint: a paint that shows nothing half-drawn
// goes straight onto the window, any other through one buffer kept until the window hides.
#pragma once

#include <gtk/gtk.h>

namespace pimo_capture_native {

// Answers whether the window's next paint may go straight onto it.
using PaintsDirectly = bool (*)(GtkWindow* window);

// Takes over the painting of `window` (realised or not), for its lifetime.
void paintThroughKeptCanvas(GtkWindow* window, PaintsDirectly direct);
// Lets the kept buffer go: the next paint through it makes another.
void dropKeptCanvas(GtkWindow* window);

}  // namespace pimo_capture_native
