// The tray icon's artwork (44 x 44, a viewfinder), drawn in the foreground colour of the
// desktop's theme: the indicator shows pixels as given and never tints them.
#pragma once

#include <cstdint>
#include <vector>

namespace pimo_capture_lib::tray::icon {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

inline constexpr int kSide = 44;

// Straight RGBA, rows top to bottom.
std::vector<std::uint8_t> draw(const Color& color);

// The theme's text colour of a menu bar, which panels follow (main thread).
Color theme_foreground();

}  // namespace pimo_capture_lib::tray::icon
