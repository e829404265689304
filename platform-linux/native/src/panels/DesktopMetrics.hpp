// The sizes the native panels share, so that toasts, quick-access cards, the recording HUD and the
// editor preview look alike. Lengths are logical pixels (GTK's device-independent units).
#pragma once

namespace pimo_capture_native::DesktopMetrics {

// The side of a square control: HUD buttons, the failure card's and the toast's close buttons.
inline constexpr double control = 32;
// The standard icon side.
inline constexpr double icon = 16;
// The padding around the content of the recording failure card.
inline constexpr double inset = 12;
// The corner radius of the HUD's panel and of the link toast (the other toasts use 10).
inline constexpr double panelRadius = 12;
// The corner radius of the HUD's buttons, the toast's close button and the preview's video view.
inline constexpr double controlRadius = 6;

}  // namespace pimo_capture_native::DesktopMetrics
