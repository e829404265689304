// Captures kept editable: every copied, saved or shared screenshot becomes a `.movo` image project
// in the save folder's "Images" (source, preview, edit) listed in Recent; and the save of finished
// PNG bytes there under a free name. Both pick "<stem>.<ext>", else "<stem> (n).<ext>", and never
// place a file over one that exists. Blocking file work: run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/capture_info.hpp"
#include "core/src/error.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/recent.hpp"
#include "project-storage/src/error.hpp"
#include "project-storage/src/image.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_capture_project_storage {
class DocumentStore;
}

namespace pimo_capture_lib::recent {
struct Services;
}

namespace pimo_capture_lib::image_editor::capture {

namespace core = pimo_capture_core;
namespace storage = pimo_capture_project_storage;
using pimo_framework::application::Application;
using Path = std::filesystem::path;

inline constexpr int kNameAttempts = 8;
inline constexpr std::string_view kImagesFolder = "Images";

// The first of "<stem><ext>", "<stem> (2)<ext>", "<stem> (3)<ext>", … at which nothing exists.
Path free_name(const Path& folder, std::string_view stem, std::string_view extension);

// Where captures go: the save folder's "Images" and the file-name stem for `info`, from the
// settings of `app`. The folder is not created.
struct Place {
    Path folder;
    std::string stem;
};
storage::IoResult<Place> place_of(const Application& app,
                                  const core::capture_info::CaptureInfo& info);

// Creates the project under a free name in `folder` (made with its parents); a name taken between
// the check and the write is passed over, at most 8 times ("No available image project name").
storage::IoResult<Path> create_project(storage::DocumentStore& documents, const Place& place,
                                       std::span<const std::uint8_t> source_png,
                                       std::span<const std::uint8_t> preview_png,
                                       const storage::image::ImageManifest& manifest,
                                       std::string_view edit);
storage::IoResult<Path> project_path(const Application& app,
                                     std::span<const std::uint8_t> source_png,
                                     std::span<const std::uint8_t> preview_png,
                                     const storage::image::ImageManifest& manifest,
                                     std::string_view edit,
                                     const core::capture_info::CaptureInfo& info);

// Keeps a capture: its project, then its entry in `recent` (listed even when the project failed;
// none: the list is not open), which records `saved` when the output was saved to that file.
// Reports its own failures (log, toast); answers the project's path or the error's text.
std::expected<Path, std::string> remember(Application& app, const recent::Services* recent,
                                          std::span<const std::uint8_t> output_png,
                                          const core::image::RgbaImage& output,
                                          const core::capture_info::CaptureInfo& info,
                                          const core::image::RgbaImage& source,
                                          const core::image_edit::ImageCaptureMetadata& metadata,
                                          std::optional<Path> saved = std::nullopt);

// Makes, records in `recent` and opens the project of a Recent screenshot; `Platform` with the
// text of what failed before anything is recorded.
core::Result<void> new_project(Application& app, const recent::Services& recent,
                               const core::recent::RecentCapture& entry);

// Runs between writing a PNG under a temporary name and placing it at `target`; tests inject a
// failure or a rival file there.
using BeforePlace = std::function<storage::IoResult<void>(const Path& target)>;

// Writes `png` as a new file in `folder` (made with its parents) under a free name: written and
// flushed under a temporary name beside it, then placed with a rename that never replaces; a
// name taken meanwhile moves on to the next, at most 8 times ("no free file name").
storage::IoResult<Path> save_png_in(const Place& place, std::span<const std::uint8_t> png,
                                    const BeforePlace& before_place = {});
storage::IoResult<Path> save_png(const Application& app, std::span<const std::uint8_t> png,
                                 const core::capture_info::CaptureInfo& info);

}  // namespace pimo_capture_lib::image_editor::capture
