/*
 * Checks the icon name table, the path geometry read for each icon and the pixels that come out
 * when an icon is drawn with cairo. The first tests compare names and path steps without drawing
 * anything. The later ones draw into an in-memory surface of their own and read alpha, or whole
 * pixels, back from it. Their expected positions follow from one rule: an icon lives in a box 24
 * units on a side, which is scaled to the target rectangle.
 */
#include "platform-linux/native/src/panels/IconSet.hpp"

#include <gtest/gtest.h>

#include <cairo.h>

#include <memory>
#include <string>

#include "platform-linux/native/src/panels/IconDrawings.hpp"

namespace pimo_capture_native {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// A new cairo image surface starts as all zeros, so a pixel the icon never touches reads back as
// fully transparent.
Surface imageSurface(int width, int height) {
    return {cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), &cairo_surface_destroy};
}

// The flush makes cairo finish pending drawing before the memory is read directly. The stride
// counts bytes, so the row offset is added to the byte pointer before the cast to 32-bit pixels.
// ARGB32 keeps alpha in the top eight bits of the word: 0xff00ff00 gives 255. The coordinates are
// not checked and must lie inside the surface.
unsigned alphaAt(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) +
                      static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const std::uint32_t*>(row)[x] >> 24;
}

// The smallest box holding every pixel drawn at least half opaque.
struct Box {
    // The box starts inside out, so the first painted pixel replaces all four sides. A blank
    // surface leaves it that way, with right and bottom at -1.
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};
// All four sides are indices of painted pixels, so the far edges of the drawing are at right + 1
// and bottom + 1.
Box paintedBox(cairo_surface_t* surface) {
    Box box;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (alphaAt(surface, x, y) >= 128) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

TEST(IconSet, NamesAreExactAndInOrder) {
    const auto& all = allLucideIcons();
    ASSERT_EQ(all.size(), 54u);
    EXPECT_EQ(rawValue(all.front()), "undo");
    EXPECT_EQ(rawValue(all.back()), "videoOff");
    // `export` is a C++ keyword, so the enumerator needs another spelling while the raw name stays
    // as it is.
    EXPECT_EQ(rawValue(LucideIcon::exportIcon), "export");
    // The round trip also proves the names distinct: a name shared by two icons can only look up
    // one of them, and the other would fail.
    for (auto icon : all)
        EXPECT_EQ(lucideIcon(rawValue(icon)), icon) << rawValue(icon);
    // One embedded drawing per icon, none left over.
    EXPECT_EQ(iconDrawings().size(), all.size());
    struct Case {
        std::string raw;
        std::optional<LucideIcon> icon;
    };
    // Lookup is exact: different case, a hyphen or an empty string gives no icon, not the nearest
    // match.
    for (const auto& [raw, icon] :
         {Case{"zoomIn", LucideIcon::zoomIn}, Case{"ZoomIn", {}}, Case{"zoom-in", {}}, Case{"", {}},
          Case{"success", LucideIcon::success}})
        EXPECT_EQ(lucideIcon(raw), icon) << raw;
}

TEST(IconSet, OnlyImagesFillsAndEveryDrawingBuilds) {
    for (auto icon : allLucideIcons()) {
        auto shape = geometry(icon);
        EXPECT_FALSE(shape.outline.empty()) << rawValue(icon);
        // Comparing two truth values tests both directions: `images` must have a fill, and each
        // other icon must have none.
        EXPECT_EQ(shape.fill.empty(), icon != LucideIcon::images) << rawValue(icon);
        // Coordinates may pass the 0 to 24 box by half a unit at most. A NaN fails too, because
        // both comparisons are then false.
        for (const auto& step : shape.outline)
            for (double value : step.points)
                EXPECT_TRUE(value >= -0.5 && value <= 24.5) << rawValue(icon);
    }
}

TEST(IconSet, EachKindOfElementIsReadFromItsAttributes) {
    // A circle starts at its rightmost point, a rounded rectangle after its top-left corner, a
    // line at its first end; `images` fills its circle.
    struct Case {
        LucideIcon icon;
        bool fill;
        std::size_t step;
        PathStep::Op op;
        double x, y;
    };
    // The step numbers depend on how many steps each element produces. In `zoomIn` the line's move
    // is step 6, so what precedes it takes steps 0 to 5; a change in that count shifts these rows.
    for (const auto& c : {
             Case{LucideIcon::images, true, 0, PathStep::Op::move, 14, 7},
             Case{LucideIcon::stop, false, 0, PathStep::Op::move, 5, 3},
             Case{LucideIcon::stop, false, 1, PathStep::Op::line, 19, 3},
             Case{LucideIcon::zoomIn, false, 6, PathStep::Op::move, 21, 21},
             Case{LucideIcon::zoomIn, false, 7, PathStep::Op::line, 16.65, 16.65},
             Case{LucideIcon::plus, false, 1, PathStep::Op::line, 19, 12},
         }) {
        const auto shape = geometry(c.icon);
        const auto& path = c.fill ? shape.fill : shape.outline;
        // Stops the test before a path that is too short is indexed past its end.
        ASSERT_GT(path.size(), c.step) << rawValue(c.icon);
        EXPECT_EQ(path[c.step].op, c.op) << rawValue(c.icon) << " step " << c.step;
        EXPECT_EQ(path[c.step].points[0], c.x) << rawValue(c.icon) << " step " << c.step;
        EXPECT_EQ(path[c.step].points[1], c.y) << rawValue(c.icon) << " step " << c.step;
    }
}

TEST(IconSet, ARectangleThatIsNotSquareStretchesIconAndStrokes) {
    // `stop` is a square from 3 to 21 stroked 2 wide: scaled by 4/3 across and 2/3 down.
    auto surface = imageSurface(32, 16);
    Context context(cairo_create(surface.get()), &cairo_destroy);
    draw(LucideIcon::stop, context.get(), {0, 0, 32, 16}, {0, 0, 0, 1});
    auto box = paintedBox(surface.get());
    // The stroke reaches one unit beyond the square on each side, from 2 to 22. Across, that is
    // 2.67 to 29.33 pixels; down, 1.33 to 14.67. The tolerance of one pixel covers edges that are
    // only partly painted.
    EXPECT_NEAR(box.left, 2 * 4.0 / 3, 1);
    EXPECT_NEAR(box.right + 1, 22 * 4.0 / 3, 1);
    EXPECT_NEAR(box.top, 2 * 2.0 / 3, 1);
    EXPECT_NEAR(box.bottom + 1, 22 * 2.0 / 3, 1);
    EXPECT_EQ(alphaAt(surface.get(), 16, 8), 0u);  // unfilled inside
}

TEST(IconSet, DrawRestoresTheCallersState) {
    auto surface = imageSurface(48, 48);
    Context context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    // The offset, colour, width and join all differ from a new context's defaults, so a draw that
    // reset them to defaults would be caught as well.
    cairo_translate(cr, 3, 5);
    cairo_set_source_rgba(cr, 0.1, 0.2, 0.3, 0.4);
    cairo_set_line_width(cr, 7);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
    cairo_matrix_t before;
    cairo_get_matrix(cr, &before);

    draw(LucideIcon::gear, cr, {0, 0, 40, 40}, {1, 0, 0, 1});

    cairo_matrix_t after;
    cairo_get_matrix(cr, &after);
    // The comparison is exact. Undoing a scale of 40/24 by multiplying with its inverse could
    // leave a rounding error, while a saved matrix comes back unchanged.
    EXPECT_EQ(std::tie(after.xx, after.yx, after.xy, after.yy, after.x0, after.y0),
              std::tie(before.xx, before.yx, before.xy, before.yy, before.x0, before.y0));
    EXPECT_EQ(cairo_get_line_width(cr), 7);
    EXPECT_EQ(cairo_get_line_cap(cr), CAIRO_LINE_CAP_BUTT);
    EXPECT_EQ(cairo_get_line_join(cr), CAIRO_LINE_JOIN_BEVEL);
    double r, g, b, a;
    // Fails if the source is no longer a solid colour, in which case the four values would be
    // unset and not worth comparing.
    ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(std::tie(r, g, b, a), std::make_tuple(0.1, 0.2, 0.3, 0.4));
}

TEST(IconSet, DotsComeOutRoundAndTwoUnitsAcross) {
    // `help` has its dot at (12, 17): drawn at twice the size it is a disc of radius 2.
    auto surface = imageSurface(48, 48);
    Context context(cairo_create(surface.get()), &cairo_destroy);
    draw(LucideIcon::help, context.get(), {0, 0, 48, 48}, {0, 0, 0, 1});
    // At scale 2 the centre lands on (24, 34). That pixel's farthest corner is about 1.41 away,
    // inside the radius, so it is fully covered. The next two pixels begin 3 away, one down and
    // one across, and must stay empty.
    EXPECT_EQ(alphaAt(surface.get(), 24, 34), 255u);
    EXPECT_EQ(alphaAt(surface.get(), 24, 37), 0u);
    EXPECT_EQ(alphaAt(surface.get(), 27, 34), 0u);
}

TEST(IconSet, TemplateImagesAreSharedAndTintedWhenDrawn) {
    const TemplateImage& shared = templateImage(LucideIcon::stop);
    // Equal addresses show that repeated calls hand out the same object, not equal copies.
    EXPECT_EQ(&shared, &templateImage(LucideIcon::stop));
    EXPECT_EQ(shared.side, 24);
    auto sized = templateImage(LucideIcon::stop, 20);
    EXPECT_EQ(sized.side, 20);
    // Asking for a 20-unit image must not resize the shared one.
    EXPECT_EQ(templateImage(LucideIcon::stop).side, 24);

    auto surface = imageSurface(24, 24);
    Context context(cairo_create(surface.get()), &cairo_destroy);
    shared.draw(context.get(), 0, 0, {0, 1, 0, 1});
    cairo_surface_flush(surface.get());
    const auto* pixels =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface.get()));
    // Indexing by width works because a 24-pixel ARGB32 row is 96 bytes with no padding. The image
    // is drawn at its own size, so the left stroke covers x from 2 to 4 and pixel 3 lies wholly
    // within it.
    const std::uint32_t onStroke = pixels[12 * 24 + 3];  // the square's left edge
    EXPECT_EQ(onStroke, 0xff00ff00u);                    // opaque green, the tint
    EXPECT_EQ(pixels[12 * 24 + 12], 0u);
}

}  // namespace
}  // namespace pimo_capture_native
