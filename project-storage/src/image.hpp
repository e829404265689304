// Image projects: a screenshot kept editable as a `.movo` document holding the captured image, a
// preview and the image editor's edit. The manifest of such a project, the kind of a document,
// and the safe writing of an exported image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/src/json/fwd.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_project_storage::image {

inline constexpr std::uint32_t kMaxSide = 32'768;
inline constexpr std::uint64_t kMaxPixels = 50'000'000;
inline constexpr double kMaxLogicalSide = 32'768.0;

// The `manifest.json` of an image project.
struct ImageManifest {
    std::uint32_t version = 1;
    std::string kind = "image";
    // Archive path of the captured image.
    std::string source = "sources/image.png";
    // Archive path of the preview image; equal to `source` when the preview is the same picture.
    std::string preview = "sources/preview.png";
    // The image's size in pixels, 1 to 32,768 each, at most 50,000,000 pixels.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The image's size in display points, above 0 and at most 32,768.
    double logical_width = 0;
    double logical_height = 0;

    // A validated manifest with the default asset paths.
    static IoResult<ImageManifest> create(std::uint32_t width, std::uint32_t height,
                                          double logical_width, double logical_height);
    // "Choose an image project" or "Invalid image project dimensions" unless it describes one.
    IoResult<void> validate() const;
    // Reads and validates the `manifest.json` at `path`, the media path of an image project.
    static IoResult<ImageManifest> read(const std::filesystem::path& path);
    // The compact JSON text.
    std::string json() const;

    bool operator==(const ImageManifest&) const = default;
};

void json_form(pimo_capture_core::json::Record<ImageManifest>& form);

enum class ProjectKind : std::uint8_t { Image, Video };

// Whether a document is an image or a recording project, from its manifest; nothing is extracted
// and no lock is taken.
IoResult<ProjectKind> project_kind(const std::filesystem::path& document);

// Replaces `destination` with `bytes` through a flushed temporary file beside it, keeping the
// permissions of a file already there; a failure leaves it as it was.
IoResult<void> write_image_export(const std::filesystem::path& destination,
                                  std::span<const std::byte> bytes);

}  // namespace pimo_capture_project_storage::image
