// A touchpad pinch over a page zooms what the page shows, never the page itself: the web view's
// own pinch magnification is stopped and each step reaches the page as a Ctrl + wheel event.
#pragma once

#include <webkit2/webkit2.h>

namespace pimo_framework::pinch {

// Wheel delta, in pixels, of a pinch step from `previous_scale` to `scale`: a page zooming by
// e^(−0.01 × delta) then follows the gesture's scale exactly.
double wheel_delta(double previous_scale, double scale);

// Takes the view's touchpad pinches for as long as the view lives.
void forward_as_zoom_wheel(WebKitWebView* view);

}  // namespace pimo_framework::pinch
