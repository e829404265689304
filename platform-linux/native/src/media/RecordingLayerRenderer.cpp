/*
 * Composes one output frame: the composition time is mapped to input and source time, the input
 * events are read, the screen picture fills the canvas, and the other layers are painted over it
 * in a space whose y axis points up. The events must be in time order, because the helpers cut the
 * list at the frame's input time and walk back from the newest, some stopping at the first event
 * that is too old. Recorded pointer heights count from the top, so the helpers subtract them from
 * the canvas height.
 */
#include "platform-linux/native/src/media/RecordingLayerRenderer.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform-linux/native/src/media/CameraLayer.hpp"
#include "platform-linux/native/src/recording/RecordedEventReader.hpp"
#include "platform-linux/native/src/recording/RecordedInputStore.hpp"

namespace pimo_capture_native {

namespace {

// Microseconds: a click circle grows and fades over 0.4 s.
constexpr std::int64_t kClickWindowUs = 400'000;
constexpr double kClickArtworkSide = 128;
// Opacity of the black laid over everything outside the spotlight.
constexpr double kSpotlightDim = 0.35;
constexpr std::size_t kBadgesShown = 3;
constexpr double kBadgeGap = 4;

using Events = std::vector<RecordedInputEvent>;
using Kind = RecordedInputEvent::Kind;

// Ends the context with its scope, so early returns release it too. A copy would destroy the same
// context twice, hence the deleted copy operations.
struct CairoContext {
    cairo_t* cr;
    explicit CairoContext(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
    ~CairoContext() { cairo_destroy(cr); }
    CairoContext(const CairoContext&) = delete;
    CairoContext& operator=(const CairoContext&) = delete;
};

// Cairo takes the coefficients in this same order: x' = a·x + c·y + tx and y' = b·x + d·y + ty,
// the formula transformedBounds uses, so the bounds and the drawing agree.
cairo_matrix_t matrixOf(const AffineTransform& t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// The bounds of a `width` × `height` picture under `t`, in the picture's row space.
LayerRect transformedBounds(const AffineTransform& t, double width, double height) {
    // The infinities lose to the first corner, so a picture lying wholly at negative coordinates
    // still gets its true bounds. A quarter turn with a = 0, b = 1, c = -1, d = 0 takes 1920 ×
    // 1080 to x from -1080 to 0 and y from 0 to 1920.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {width, 0.0}, {0.0, height}, {width, height}}) {
        const double tx = t.a * x + t.c * y + t.tx;
        const double ty = t.b * x + t.d * y + t.ty;
        minX = std::min(minX, tx);
        maxX = std::max(maxX, tx);
        minY = std::min(minY, ty);
        maxY = std::max(maxY, ty);
    }
    return {minX, minY, maxX - minX, maxY - minY};
}

// `picture` turned by its track's transform, moved back to the origin. The matrix works on the
// picture's rows (y down), as players apply it.
LayerImage transformedImage(const LayerImage& picture, const AffineTransform& t) {
    // The unturned picture is handed on without a copy, so the result may share its pixels with
    // the input.
    if (t == AffineTransform::identity())
        return picture;
    const int width = cairo_image_surface_get_width(picture.get());
    const int height = cairo_image_surface_get_height(picture.get());
    const LayerRect bounds = transformedBounds(t, width, height);
    // Rounded because a rotation's floating-point bounds can miss a whole number slightly; at
    // least 1, so that a flattened picture still gets an image.
    const int newWidth = std::max(1, static_cast<int>(std::lround(bounds.width)));
    const int newHeight = std::max(1, static_cast<int>(std::lround(bounds.height)));
    LayerImage turned(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, newWidth, newHeight),
                      cairo_surface_destroy);
    CairoContext context(turned.get());
    // Cairo applies the transform added last to a point first: the track's transform turns the
    // picture, then this shift brings its bounds to the origin. For the quarter turn above the
    // shift is +1080 in x. Swapping the two calls would turn the shift as well.
    cairo_translate(context.cr, -bounds.x, -bounds.y);
    const cairo_matrix_t m = matrixOf(t);
    cairo_transform(context.cr, &m);
    cairo_set_source_surface(context.cr, picture.get(), 0, 0);
    cairo_paint(context.cr);
    cairo_surface_flush(turned.get());
    return turned;
}

// The kept events: those at or before `inputUs`.
std::size_t keptCount(const Events& events, std::int64_t inputUs) {
    // The upper bound is the index of the first event later than `inputUs`, so an event at exactly
    // that time counts as kept.
    return static_cast<std::size_t>(
        recordingUpperBound(events, inputUs, [](const RecordedInputEvent& e) { return e.timeUs; }));
}

// Walks back to the newest pointer event among the first `kept`, however old it is: a pointer at
// rest keeps its last place. Null when there is none, also for an empty list.
const RecordedInputEvent* lastPointer(const Events& events, std::size_t kept) {
    for (std::size_t i = kept; i-- > 0;) {
        if (events[i].kind == Kind::pointer)
            return &events[i];
    }
    return nullptr;
}

// The caller must have checked that the pointer has both coordinates; they are read here without a
// test.
void drawSpotlight(cairo_t* cr, double width, double height, const RecordedInputEvent& pointer) {
    // The radius is 9% of the shorter side but at least 24: 97.2 on a 1920 × 1080 canvas, 24 when
    // the shorter side is 200.
    const double r = std::max(24.0, std::min(width, height) * 0.09);
    const double cx = *pointer.x;
    const double cy = height - *pointer.y;
    // Beyond r the gradient is a flat dim: the gradient, which costs per pixel, is painted on
    // the whole pixels around the pointer only, the flat dim as four bands around them.
    const double left = std::floor(cx - r);
    // Rounding outward keeps the whole circle inside the square and puts its edges on pixel
    // boundaries, so bands and square meet without a half-covered seam. With cx = 500 and r = 97.2
    // the square runs from 402 to 598.
    const double bottom = std::floor(cy - r);
    const double right = std::ceil(cx + r);
    const double top = std::ceil(cy + r);
    cairo_set_source_rgba(cr, 0, 0, 0, kSpotlightDim);
    // The first two bands span the full width above and below the square; the next two fill only
    // its height at the sides, so no part is dimmed twice. The zero limits drop a band when the
    // pointer is so near an edge that the square reaches past it.
    cairo_rectangle(cr, 0, top, width, std::max(0.0, height - top));
    cairo_rectangle(cr, 0, 0, width, std::max(0.0, bottom));
    cairo_rectangle(cr, 0, bottom, std::max(0.0, left), top - bottom);
    cairo_rectangle(cr, right, bottom, std::max(0.0, width - right), top - bottom);
    cairo_fill(cr);
    // Clear up to 0.8 r, then darkening to the flat dim at r. Padding carries that last colour
    // into the square's corners, where it matches the bands.
    cairo_pattern_t* gradient = cairo_pattern_create_radial(cx, cy, 0.8 * r, cx, cy, r);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 0, kSpotlightDim);
    cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
    if (cairo_pattern_status(gradient) == CAIRO_STATUS_SUCCESS) {
        cairo_set_source(cr, gradient);
        cairo_rectangle(cr, left, bottom, right - left, top - bottom);
        cairo_fill(cr);
    }
    cairo_pattern_destroy(gradient);
}

void drawClicks(cairo_t* cr, double width, double height, const Events& events, std::size_t kept,
                std::int64_t inputUs, std::int64_t cutStartUs, const LayerImage& artwork) {
    // 3.5% of the canvas width, at least 30: 67.2 at a width of 1920.
    const double base = std::max(30.0, width * 0.035);
    for (std::size_t i = kept; i-- > 0;) {
        const RecordedInputEvent& e = events[i];
        // Never negative, since events after the frame's time lie beyond `kept`. Going back, ages
        // only grow, so the first one past the window ends the search.
        const std::int64_t age = inputUs - e.timeUs;
        if (age > kClickWindowUs)
            break;
        // Only presses with a known place make a circle; releases, and clicks before the kept part
        // of the segment begins, are skipped.
        if (e.kind != Kind::click || e.down != true || e.timeUs < cutStartUs || !e.x || !e.y)
            continue;
        // q runs from 0 at the press to 1 at the end of the window. At a width of 1920 and an age
        // of 200 ms, q is 0.5, d is 67.2 × 1.25 = 84 and the opacity is 0.5.
        const double q = static_cast<double>(age) / kClickWindowUs;
        const double d = base * (1 + 0.5 * q);
        // The artwork is scaled by d / 128 from its own 128-pixel side.
        const double side = cairo_image_surface_get_width(artwork.get()) * d / kClickArtworkSide;
        paintLayerImage(cr, artwork.get(), {*e.x - d / 2, height - *e.y - d / 2, side, side},
                        1 - q);
    }
}

// Needs a pointer with both coordinates. A pointer without a cursor, or with one the assets don't
// hold, draws nothing.
void drawCursor(cairo_t* cr, double height, const RecordedInputEvent& pointer,
                const RecordingLayerSettings& settings, const RecordingLayerAssets& assets) {
    if (!pointer.cursor)
        return;
    const auto found = assets.cursors().find(*pointer.cursor);
    if (found == assets.cursors().end())
        return;
    const RecordedCursorAsset& asset = found->second.asset;
    // The size setting is a percentage, multiplied by the event's own scale: 150 with a scale of 2
    // gives 3, and a missing scale counts as 1.
    const double f = settings.cursorSize / 100.0 * pointer.scale.value_or(1);
    // Places the hotspot on the pointer. The hotspot counts from the artwork's top while the
    // rectangle starts at its bottom, hence height - hotspotY. For artwork 32 high, hotspotY 4, f
    // = 1.5 and a pointer at 300 of 1080, the bottom is 780 - 42 = 738 and the top 786, with the
    // hotspot 6 below it at 780.
    paintLayerImage(
        cr, found->second.image.get(),
        {*pointer.x - asset.hotspotX * f, height - *pointer.y - (asset.height - asset.hotspotY) * f,
         asset.width * f, asset.height * f});
}

void drawBadges(cairo_t* cr, double width, double height, const Events& events, std::size_t kept,
                std::int64_t inputUs, std::int64_t cutStartUs,
                const RecordingLayerSettings& settings, RecordingLayerAssets& assets) {
    std::vector<const RecordedInputEvent*> shown;
    // Collects newest first. The limit counts events, not drawn badges: one that later turns out
    // to have no keys or no glyph still uses up a place.
    for (std::size_t i = kept; i-- > 0 && shown.size() < kBadgesShown;) {
        const RecordedInputEvent& e = events[i];
        if (inputUs - e.timeUs >= RecordedInputStore::historyUs)
            break;
        if (e.kind == Kind::keys && e.timeUs >= cutStartUs)
            shown.push_back(&e);
    }
    // An eightieth of the width, held between 12 and 64, then scaled by the percentage: 24 at a
    // width of 1920, or 36 with a setting of 150. The limits apply before the setting, so the
    // result may pass them.
    const double size = std::min(64.0, std::max(12.0, width / 80)) * settings.keyboardSize / 100;
    const double margin = std::min(16.0, std::min(width, height) * 0.04);
    const bool bottom = settings.keyboardCorner == LayerCorner::bottomLeft ||
                        settings.keyboardCorner == LayerCorner::bottomRight;
    double offset = 0;
    for (const RecordedInputEvent* e : shown) {
        if (!e->keys)
            continue;
        const LayerImage badge = assets.glyph(*e->keys, size);
        if (!badge)
            continue;
        const double badgeWidth = cairo_image_surface_get_width(badge.get());
        const double badgeHeight = cairo_image_surface_get_height(badge.get());
        LayerRect rect = layerCornerRect({badgeWidth, badgeHeight}, {0, 0, width, height},
                                         settings.keyboardCorner, margin);
        // The newest badge sits in the corner and older ones stack away from it, up from a bottom
        // corner and down from a top one. After a badge 40 high the next is moved by 44; a skipped
        // event leaves no gap.
        rect.y += bottom ? offset : -offset;
        offset += badgeHeight + kBadgeGap;
        paintLayerImage(cr, badge.get(), rect);
    }
}

}  // namespace

// The camera layer. A picture that nothing turns is converted straight to the whole pixels its
// drawn rectangle covers, so that drawing it only copies pixels.
void RecordingLayerRenderer::drawCamera(cairo_t* cr, const AVFrame& camera,
                                        const RecordingRenderInstruction& instruction,
                                        const CameraLayerSettings& settings, double width,
                                        double height) {
    const LayerRect canvas{0, 0, width, height};
    // A turned picture is converted at its own size first, because the pixel rectangle below is
    // worked out from the unturned width and height.
    if (instruction.cameraTransform != AffineTransform::identity()) {
        if (auto picture = cameraConverter_.image(camera)) {
            const LayerImage turned = transformedImage(*picture, instruction.cameraTransform);
            renderCameraLayer(turned.get(), settings, cr, canvas, instruction.cameraSourceAspect);
        }
        return;
    }
    const LayerRect frame = cameraLayerRect(settings, canvas, instruction.cameraSourceAspect);
    const LayerRect pixels = cameraPixelRect(cameraImageRect(
        settings, {static_cast<double>(camera.width), static_cast<double>(camera.height)}, frame));
    // An oversized zoom of a tiny frame is left to cairo rather than converted huge.
    if (pixels.width > 8 * std::max(camera.width, 64) ||
        pixels.height > 8 * std::max(camera.height, 64)) {
        if (auto picture = cameraConverter_.image(camera))
            renderCameraLayer(picture->get(), settings, cr, canvas, instruction.cameraSourceAspect);
        return;
    }
    if (auto picture = cameraConverter_.image(camera, static_cast<int>(pixels.width),
                                              static_cast<int>(pixels.height)))
        renderCameraLayer(picture->get(), pixels, settings, cr, canvas,
                          instruction.cameraSourceAspect);
}

std::expected<void, RecordingError> RecordingLayerRenderer::renderRecordingLayers(
    const AVFrame& screen, const AVFrame* camera, const RecordingRenderInstruction& instruction,
    const MediaTime& time, cairo_surface_t* canvas) {
    const int width = cairo_image_surface_get_width(canvas);
    const int height = cairo_image_surface_get_height(canvas);
    const double W = width;
    const double H = height;
    const std::int64_t inputUs = instruction.inputTime(time);
    const std::int64_t sourceUs = instruction.sourceTime(time);

    Events events;
    if (instruction.events) {
        // A failed read returns before the canvas is touched. Without a reader the list stays
        // empty, so spotlight, clicks, cursor and badges draw nothing.
        auto read = instruction.events->events(inputUs);
        if (!read)
            return std::unexpected(std::move(read.error()));
        events = std::move(*read);
    }

    // Screen: straight into the canvas when nothing turns or crops it.
    cairo_surface_flush(canvas);
    if (instruction.screenTransform == AffineTransform::identity() && screen.width == width &&
        screen.height == height) {
        // A picture that cannot be converted leaves the canvas clear.
        if (!screenConverter_.convert(screen, canvas)) {
            std::fill_n(cairo_image_surface_get_data(canvas),
                        cairo_image_surface_get_stride(canvas) * height, 0);
            // The bytes were written behind cairo's back; this makes it drop anything it had
            // cached of them.
            cairo_surface_mark_dirty(canvas);
        }
    } else {
        CairoContext context(canvas);
        // The canvas may hold an earlier frame, and the picture need not cover all of it.
        cairo_set_operator(context.cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(context.cr);
        cairo_set_operator(context.cr, CAIRO_OPERATOR_OVER);
        if (auto picture = screenConverter_.image(screen)) {
            const LayerImage turned = transformedImage(*picture, instruction.screenTransform);
            // Its extent starts at the canvas's bottom-left corner.
            cairo_set_source_surface(context.cr, turned.get(), 0,
                                     H - cairo_image_surface_get_height(turned.get()));
            cairo_paint(context.cr);
        }
    }

    CairoContext context(canvas);
    cairo_t* cr = context.cr;
    // From here y points up. The screen picture above was placed in rows counted from the top.
    useLayerSpace(cr, H);
    // One copy serves all layers, so an update during drawing cannot mix old and new settings in a
    // frame.
    const RecordingLayerSettings settings =
        instruction.layerPreview ? instruction.layerPreview->snapshot() : instruction.layers;
    const std::size_t kept = keptCount(events, inputUs);
    const RecordedInputEvent* pointer = lastPointer(events, kept);
    const bool pointerPlaced = pointer != nullptr && pointer->x && pointer->y;

    if (settings.spotlight && pointerPlaced)
        drawSpotlight(cr, W, H, *pointer);
    if (settings.clicks && instruction.assets)
        drawClicks(cr, W, H, events, kept, inputUs, instruction.cutStartInputUs,
                   instruction.assets->click());
    if (settings.cursor && pointerPlaced && instruction.assets)
        drawCursor(cr, H, *pointer, settings, *instruction.assets);
    if (settings.keyboard && instruction.assets)
        drawBadges(cr, W, H, events, kept, inputUs, instruction.cutStartInputUs, settings,
                   *instruction.assets);
    // The camera's hidden parts are looked up by source time, while events go by input time.
    if (camera != nullptr && settings.camera && settings.camera->visible &&
        !settings.camera->hides(sourceUs)) {
        drawCamera(cr, *camera, instruction, *settings.camera, W, H);
    }
    for (const auto& overlay : instruction.overlays) {
        // Overlays are timed on the composition's own timeline, so the time is passed unmapped.
        if (overlay && overlay->image && overlay->shows(time))
            paintLayerImage(cr, overlay->image.get(), overlay->extent);
    }
    cairo_surface_flush(canvas);
    return {};
}

}  // namespace pimo_capture_native
