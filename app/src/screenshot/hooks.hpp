// What the screenshot outputs reach in features built elsewhere: the quick-access card, the
// share job and the image editor. Each stays empty until its feature sets it at set-up; an empty
// one logs the request (the card), refuses (the share, the editor) and never claims a success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/src/capture/export.hpp"
#include "core/src/capture_info.hpp"
#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::screenshot {

namespace core = pimo_capture_core;
using pimo_framework::application::Application;

// A selection of a capture: where it came from, the frozen frame cut to the metadata's source
// area, and the metadata.
struct CapturedSelection {
    core::capture_info::CaptureInfo info;
    core::image::RgbaImage source;
    core::image_edit::ImageCaptureMetadata metadata;
};

// Where a selection was made: the rectangle in logical points from its display's top-left
// corner, and that display, whose monitor the card stacks on.
struct SelectionArea {
    core::geometry::Rect selection;
    std::uint32_t display = 0;
    bool operator==(const SelectionArea&) const = default;
};

// A "Copied to clipboard" card (no saved path) or a "Saved" one.
struct CardRequest {
    std::vector<std::uint8_t> png;
    std::shared_ptr<const core::image::RgbaImage> image;
    // The editable project; a card without one cannot be edited.
    std::optional<std::filesystem::path> project;
    SelectionArea area;
    std::optional<std::filesystem::path> saved;
};

struct Hooks {
    std::function<void(Application&, CardRequest)> show_card;
    // Takes the lease and the image over; the error refuses the output (the lease is dropped).
    // The output image and the selection it came from; the share keeps the capture as an image
    // project itself once its upload ends.
    std::function<core::Result<void>(Application&, core::capture::SessionId,
                                     core::capture::CaptureExportLease, core::image::RgbaImage,
                                     CapturedSelection)>
        start_share;
    std::function<core::Result<void>(Application&, const std::filesystem::path& project)>
        open_image_editor;
};

// The hooks of `app`, made on first use; set at set-up, read by copies.
class Outputs {
  public:
    void update(const std::function<void(Hooks&)>& change);
    Hooks get() const;

  private:
    mutable std::mutex mutex_;  // guards `hooks_`
    Hooks hooks_;
};
Outputs& outputs(const Application& app);

}  // namespace pimo_capture_lib::screenshot
