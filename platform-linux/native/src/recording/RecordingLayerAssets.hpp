// The images a project's frames need besides the movies, loaded once per opened project: the
// recorded cursor images (each checked before it is decoded), the click circle, and a small cache
// of keystroke badges drawn with Pango.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform-linux/native/src/recording/RecordingError.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace pimo_capture_native {

// A cairo image surface (ARGB32, premultiplied), released with its last holder.
using LayerImage = std::shared_ptr<cairo_surface_t>;

class RecordingLayerAssets {
  public:
    struct Cursor {
        RecordedCursorAsset asset;
        LayerImage image;
    };

    static constexpr std::size_t maxCursors = 128;
    static constexpr std::size_t maxGlyphs = 32;

    // Loads every cursor image of `manifest` from the package `root` and draws the click circle.
    // Fails with "Too many cursor assets", "Invalid recorded cursor image", "Cannot create click
    // artwork", or the failure of resolving or opening a cursor's path.
    static std::expected<std::shared_ptr<RecordingLayerAssets>, RecordingError> load(
        const RecordingProjectManifest& manifest, const std::filesystem::path& root);

    // Keyed by cursor id.
    const std::map<std::string, Cursor>& cursors() const { return cursors_; }
    // 128 × 128: a blue circle stroked 5 px wide.
    const LayerImage& click() const { return click_; }

    // The badge of the first 8 `labels` (each cut to 64 characters) at font size `size`, drawn
    // once per text and size and kept among the 32 newest; null when it cannot be drawn.
    LayerImage glyph(std::span<const std::string> labels, double size);

  private:
    RecordingLayerAssets() = default;

    std::map<std::string, Cursor> cursors_;
    LayerImage click_;
    std::mutex glyphsMutex_;  // guards glyphs_; held while a badge is drawn
    std::vector<std::pair<std::string, LayerImage>> glyphs_;  // newest first
};

}  // namespace pimo_capture_native
