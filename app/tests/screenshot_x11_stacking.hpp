// The X stacking order of two of our windows, without Xlib's types in the test.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_lib::screenshot_probe {

// Whether `upper`'s X window stands above `lower`'s among the root's children.
bool stacked_above(GtkWindow* upper, GtkWindow* lower);
// The X window of `window`; 0 before it is realised.
unsigned long x_window(GtkWindow* window);

}  // namespace pimo_capture_lib::screenshot_probe
