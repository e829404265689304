// The icons' drawings as the build embeds them from platform-linux/native/icons: one SVG document
// per icon in a 24 x 24 view box, keyed by the file's name. Constant data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace pimo_capture_native {

struct IconDrawing {
    std::string_view name;  // the file's name without ".svg"
    std::string_view svg;
};

// Every embedded drawing, in the order of their file names.
std::span<const IconDrawing> iconDrawings();

}  // namespace pimo_capture_native
