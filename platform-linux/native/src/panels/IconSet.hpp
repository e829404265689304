// The panels' 54 single-colour icons as vector drawings in a 24 x 24 view box (y down), drawn with
// cairo into any context, and as template images: alpha masks that take the colour they are
// drawn with, such as a widget's GTK style foreground.
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace pimo_capture_native {

enum class LucideIcon : std::uint8_t {
    undo,
    redo,
    save,
    link,
    close,
    chevron,
    check,
    plus,
    help,
    folder,
    gear,
    keyboard,
    person,
    shield,
    video,
    play,
    pause,
    split,
    trash,
    revert,
    zoomOut,
    zoomIn,
    videoFile,
    region,
    window,
    screen,
    audio,
    image,
    background,
    select,
    openArrow,
    line,
    rect,
    text,
    highlighter,
    pen,
    stop,
    success,
    warning,
    more,
    images,
    missingFile,
    copy,
    open,
    remove,
    mouse,
    drag,
    preview,
    exportIcon,
    toStart,
    toEnd,
    microphone,
    options,
    videoOff,
};

inline constexpr std::size_t kLucideIconCount = 54;

// Every icon, in declaration order.
const std::array<LucideIcon, kLucideIconCount>& allLucideIcons();

// The icon's name ("zoomIn"); the member `exportIcon` is named "export".
std::string_view rawValue(LucideIcon icon);
// The icon of exactly that name, compared with case.
std::optional<LucideIcon> lucideIcon(std::string_view raw);

// One step of a path in view-box units: a move, a line, a cubic curve through two control points
// to `points[2]`, or the close of the subpath.
struct PathStep {
    enum class Op : std::uint8_t { move, line, curve, close };
    Op op = Op::move;
    std::array<double, 6> points{};  // x, y pairs; a move or line uses the first pair only
};
using IconPath = std::vector<PathStep>;

// `outline` is stroked; `fill` is filled first (empty for every icon but `images`).
struct LucideGeometry {
    IconPath outline;
    IconPath fill;
};

struct IconColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// A new geometry, built from the icon's drawing on every call.
LucideGeometry geometry(LucideIcon icon);

// Draws the icon so that its view box fills `rect` exactly (a rectangle that is not square
// stretches it, strokes included): strokes 2 units wide with round caps and joins. The context's
// state is restored afterwards.
void draw(LucideIcon icon, cairo_t* context, const cairo_rectangle_t& rect, const IconColor& color);

// A template image: only its alpha counts, and it is tinted with the colour it is drawn in. It
// draws the vector paths each time, so it is sharp at every size and scale.
struct TemplateImage {
    LucideIcon icon = LucideIcon::undo;
    double side = 24;  // logical pixels

    // Draws the mask at (x, y), `side` x `side`, in `tint`.
    void draw(cairo_t* context, double x, double y, const IconColor& tint) const;
};

// The icon's shared 24 x 24 template image; the same object on every call. Main thread only.
const TemplateImage& templateImage(LucideIcon icon);
// A new copy of the template image at side x side.
TemplateImage templateImage(LucideIcon icon, double side);

// The foreground colour of the widget's GTK style, the tint a panel passes to its icons.
IconColor foregroundColor(GtkWidget* widget);

}  // namespace pimo_capture_native
