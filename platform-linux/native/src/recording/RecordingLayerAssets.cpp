/*
 * Prepares the still pictures that are laid over a project's frames. Loading takes each cursor of
 * the manifest through path resolution, metric limits, a file size limit and a header check before
 * cairo decodes it, and one failure ends the whole load. The click circle is drawn once in the
 * same call. Badges are made on demand: labels are cut and joined into one text, text and size
 * form a cache key, and a miss is rendered with Pango. The cursors and the circle stay as loaded,
 * so only the badge cache needs the mutex.
 */
#include "platform-linux/native/src/recording/RecordingLayerAssets.hpp"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "core/src/json/writer.hpp"
#include "platform-linux/native/src/media/LayerGeometry.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingAsset.hpp"

namespace pimo_capture_native {

namespace fs = std::filesystem;

namespace {

// 2 MiB (2 × 1024 × 1024 bytes), applied to the size the file reports and again to the bytes read.
constexpr std::uint64_t kMaxCursorFileBytes = 2'097'152;
constexpr int kMaxCursorSide = 1024;
// Limits the size the manifest declares in points, apart from the pixel limit above: a 1024-pixel
// image may be declared 512 points wide.
constexpr double kMaxCursorPoints = 512;
constexpr int kClickSide = 128;
constexpr std::size_t kMaxLabels = 8;
constexpr std::size_t kMaxLabelCharacters = 64;
constexpr int kMaxBadgeWidth = 4096;
// Cairo's own limit on an image side.
constexpr double kMaxBadgeHeight = 32'767;
constexpr double kBadgeRadius = 6;
constexpr const char* kBadgeFontFamily = "Sans";

RecordingError invalidCursor() {
    return RecordingError("Invalid recorded cursor image");
}

LayerImage own(cairo_surface_t* surface) {
    return LayerImage(surface, cairo_surface_destroy);
}

// The hotspot may lie on the far edge: a width of 24 accepts a `hotspotX` of 24 but not 24.5.
bool hasValidMetrics(const RecordedCursorAsset& asset) {
    const double values[] = {asset.width, asset.height, asset.hotspotX, asset.hotspotY};
    if (!std::ranges::all_of(values, [](double v) { return std::isfinite(v); }))
        return false;
    return asset.width > 0 && asset.width <= kMaxCursorPoints && asset.height > 0 &&
           asset.height <= kMaxCursorPoints && asset.hotspotX >= 0 &&
           asset.hotspotX <= asset.width && asset.hotspotY >= 0 && asset.hotspotY <= asset.height;
}

// The caller must make sure that four bytes exist from `at` on. The bytes are read as unsigned
// because a plain char of 0x80 or more could turn negative and spill into the higher bits; 00 00
// 01 00 gives 256.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The picture size a PNG's header claims, read before anything is decoded.
bool headerFits(std::string_view png) {
    constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // The 24 bytes are the signature (8), the chunk length (4), its type (4), the width (4) and
    // the height (4). Testing the length first keeps `substr` and the reads at 16 and 20 in range.
    if (png.size() < 24 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR")
        return false;
    const std::uint32_t width = bigEndian32(png, 16);
    const std::uint32_t height = bigEndian32(png, 20);
    return width >= 1 && width <= kMaxCursorSide && height >= 1 && height <= kMaxCursorSide;
}

LayerImage decodePng(std::string_view png) {
    struct Source {
        std::string_view bytes;
        std::size_t offset = 0;
    } source{png};
    // Cairo takes a plain function pointer, so the lambda captures nothing and its position
    // travels through `closure`. `offset` never passes the end, so the subtraction cannot wrap,
    // and a truncated file gives a read error instead of a short copy.
    auto read = [](void* closure, unsigned char* out, unsigned int length) {
        auto* from = static_cast<Source*>(closure);
        if (from->bytes.size() - from->offset < length)
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, from->bytes.data() + from->offset, length);
        from->offset += length;
        return CAIRO_STATUS_SUCCESS;
    };
    LayerImage image = own(cairo_image_surface_create_from_png_stream(read, &source));
    // Cairo reports failure through an error surface, not a null pointer, so the status has to be
    // asked; `image` releases that surface too.
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    return image;
}

std::expected<LayerImage, RecordingError> loadCursorImage(const RecordedCursorAsset& asset,
                                                          const fs::path& root) {
    // A path that does not resolve is reported before bad metrics are, so its own error reaches
    // the caller.
    if (auto location = recordingAsset(asset.path, root); !location)
        return std::unexpected(std::move(location.error()));
    if (!hasValidMetrics(asset))
        return std::unexpected(invalidCursor());
    auto fd = openRecordingAsset(asset.path, root);
    if (!fd)
        return std::unexpected(std::move(fd.error()));
    auto size = fileSize(fd->get(), asset.path);
    if (!size)
        return std::unexpected(std::move(size.error()));
    // Refuses a large file before it is read into memory. The length is tested again after the
    // read because the file can grow in between.
    if (*size > kMaxCursorFileBytes)
        return std::unexpected(invalidCursor());
    auto bytes = readWhole(fd->get(), asset.path);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    // The header's size is checked first, so a huge claimed picture is never allocated.
    if (bytes->size() > kMaxCursorFileBytes || !headerFits(*bytes))
        return std::unexpected(invalidCursor());
    LayerImage image = decodePng(*bytes);
    if (!image || cairo_image_surface_get_width(image.get()) > kMaxCursorSide ||
        cairo_image_surface_get_height(image.get()) > kMaxCursorSide)
        return std::unexpected(invalidCursor());
    return image;
}

// With half of the 5-pixel stroke the circle reaches 61.5 from the centre at 64, so it ends at
// 125.5 and is not clipped by the 128-pixel side.
LayerImage drawClick() {
    LayerImage surface =
        own(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kClickSide, kClickSide));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_t* cr = cairo_create(surface.get());
    // The ellipse inscribed in (5, 5, 118, 118): a circle of radius 59 about the centre.
    cairo_arc(cr, 64, 64, 59, 0, 2 * std::numbers::pi);
    cairo_set_source_rgba(cr, 0.15, 0.55, 1.0, 0.9);
    cairo_set_line_width(cr, 5);
    cairo_stroke(cr);
    // A cairo context keeps its first error, so one check covers all the drawing above; it must
    // come before the context is destroyed.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return drawn ? surface : nullptr;
}

// The first `count` characters (grapheme clusters) of `label`, never cutting inside one.
std::string firstCharacters(std::string_view label, std::size_t count) {
    // Pango needs valid UTF-8, so invalid bytes are replaced first. The result is a new
    // allocation, freed once it is copied.
    gchar* valid = g_utf8_make_valid(label.data(), static_cast<gssize>(label.size()));
    std::string text(valid);
    g_free(valid);
    const glong characters = g_utf8_strlen(text.c_str(), -1);
    // A text of n code points has n + 1 positions, the last being its end, and Pango fills one
    // entry for each.
    std::vector<PangoLogAttr> attrs(static_cast<std::size_t>(characters) + 1);
    pango_get_log_attrs(text.c_str(), static_cast<int>(text.size()), -1, nullptr, attrs.data(),
                        static_cast<int>(attrs.size()));
    std::size_t ended = 0;
    const char* p = text.c_str();
    // Starts at 1 because position 0 ends no character. For "e", a combining accent and "x", the
    // cursor positions are 2 and 3, so a `count` of 1 returns the first two code points. `count`
    // must be at least 1, as it is compared after the increment.
    for (glong i = 1; i <= characters; ++i) {
        p = g_utf8_next_char(p);
        if (attrs[static_cast<std::size_t>(i)].is_cursor_position && ++ended == count)
            return text.substr(0, static_cast<std::size_t>(p - text.c_str()));
    }
    return text;
}

// At most 8 × 64 characters and seven double spaces come out, 526 in all. No labels give an empty
// text, which is still drawn as a bare badge.
std::string badgeText(std::span<const std::string> labels) {
    std::string text;
    for (std::size_t i = 0; i < std::min(labels.size(), kMaxLabels); ++i) {
        if (i > 0)
            text += "  ";
        text += firstCharacters(labels[i], kMaxLabelCharacters);
    }
    return text;
}

// Owners of the Pango objects of one drawing.
struct PangoDrawing {
    PangoContext* context = nullptr;
    PangoFontDescription* font = nullptr;
    PangoLayout* layout = nullptr;
    // Null members are skipped, so a return before the layout exists still releases what was made.
    ~PangoDrawing() {
        if (layout != nullptr)
            g_object_unref(layout);
        if (font != nullptr)
            pango_font_description_free(font);
        if (context != nullptr)
            g_object_unref(context);
    }
};

// Measures the text first and then makes a surface to fit. At size 20 with text 100 pixels wide,
// the padding is 10, the width 120 and the height 28 + 20 = 48; the height comes from the font
// size, not from the measured text.
LayerImage drawBadge(const std::string& text, double size) {
    PangoDrawing pango;
    pango.context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango.font = pango_font_description_new();
    if (pango.context == nullptr || pango.font == nullptr)
        return nullptr;
    // The badge is as wide as the text's exact advance, not one rounded to whole pixels.
    pango_context_set_round_glyph_positions(pango.context, FALSE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango.context, options);
    cairo_font_options_destroy(options);
    pango_font_description_set_family(pango.font, kBadgeFontFamily);
    // An absolute size is in device units times `PANGO_SCALE`, so the screen resolution does not
    // change it.
    pango_font_description_set_absolute_size(pango.font, size * PANGO_SCALE);
    pango.layout = pango_layout_new(pango.context);
    pango_layout_set_font_description(pango.layout, pango.font);
    pango_layout_set_text(pango.layout, text.c_str(), static_cast<int>(text.size()));
    PangoRectangle logical{};
    pango_layout_get_extents(pango.layout, nullptr, &logical);
    PangoFontMetrics* metrics = pango_context_get_metrics(pango.context, pango.font, nullptr);
    const double descent =
        static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);

    const double padding = std::max(6.0, size * 0.5);
    const double textWidth = static_cast<double>(logical.width) / PANGO_SCALE;
    // Text too long for the limit is cut off at the right edge, not scaled down.
    const double width =
        std::clamp(std::ceil(textWidth + 2 * padding), 1.0, double{kMaxBadgeWidth});
    const double height = std::max(1.0, std::ceil(size * 1.4 + 2 * padding));
    // Tested before the cast to int, which is undefined for a value out of range. Sizes above
    // about 13,652 end here.
    if (height > kMaxBadgeHeight)
        return nullptr;
    LayerImage surface = own(cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_t* cr = cairo_create(surface.get());
    roundedRectPath(cr, width, height, kBadgeRadius);
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.08, 0.86);
    cairo_fill(cr);
    // The baseline sits `padding + descent` above the bottom edge.
    const double baselineFromTop =
        static_cast<double>(pango_layout_get_baseline(pango.layout)) / PANGO_SCALE;
    // Pango draws from the layout's top-left corner, so the baseline's depth is subtracted too.
    // With height 48, padding 10, descent 4 and a baseline 18 down, the top is 16 and the baseline
    // 34, which is 14 above the bottom.
    cairo_move_to(cr, padding, height - (padding + descent) - baselineFromTop);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    pango_cairo_show_layout(cr, pango.layout);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return drawn ? surface : nullptr;
}

}  // namespace

std::expected<std::shared_ptr<RecordingLayerAssets>, RecordingError> RecordingLayerAssets::load(
    const RecordingProjectManifest& manifest, const fs::path& root) {
    // The count is checked before any file is opened.
    if (manifest.cursors.size() > maxCursors)
        return std::unexpected(RecordingError("Too many cursor assets"));
    // The constructor is private, so `make_shared` cannot be used here.
    std::shared_ptr<RecordingLayerAssets> assets(new RecordingLayerAssets());
    for (const auto& [id, asset] : manifest.cursors) {
        auto image = loadCursorImage(asset, root);
        if (!image)
            return std::unexpected(std::move(image.error()));
        assets->cursors_.emplace(id, Cursor{asset, std::move(*image)});
    }
    assets->click_ = drawClick();
    if (!assets->click_)
        return std::unexpected(RecordingError("Cannot create click artwork"));
    return assets;
}

LayerImage RecordingLayerAssets::glyph(std::span<const std::string> labels, double size) {
    // A font needs a size; Pango has none for these.
    if (!std::isfinite(size) || size <= 0)
        return nullptr;
    // The key is built from the cut text, so labels that differ only past the cut share one badge.
    const std::string text = badgeText(labels);
    std::string key;
    pimo_capture_core::json::append_double(key, size);
    key += ":" + text;

    // Held from the lookup to the insertion, so two threads asking for the same new badge draw it
    // once.
    std::lock_guard lock(glyphsMutex_);
    for (const auto& [cached, image] : glyphs_) {
        if (cached == key)
            return image;
    }
    LayerImage image = drawBadge(text, size);
    if (!image)
        return nullptr;
    // A hit does not move its entry, so the badge drawn longest ago leaves first, however often it
    // is used. Callers that still hold an evicted image keep it alive.
    glyphs_.insert(glyphs_.begin(), {key, image});
    if (glyphs_.size() > maxGlyphs)
        glyphs_.pop_back();
    return image;
}

}  // namespace pimo_capture_native
