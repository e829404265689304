// The ports of screen capture: freezing the displays, listing displays and windows, the clipboard
// and the screen-capture permission, grouped as `CapturePlatform`, and the frozen frame of one
// display that a capture produces. These calls carry no panic guard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/image.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_core::ports {

// The frozen image of one display. Immutable once made; the capture session shares it by counted
// reference (`std::shared_ptr<const DisplayFrame>`) with the outputs and the overlay backdrop.
struct DisplayFrame {
    // The display as the display list reports it.
    geometry::Display display;
    // The display's pixels: tightly packed RGBA, rows top to bottom.
    image::RgbaImage image;
    // The same pixels where the platform also keeps them for showing (the display server),
    // opaque here and held while the frame lives; empty when it keeps none.
    std::shared_ptr<const void> shown_copy;
};

// The overlay's dim layer over a frozen backdrop: red, green, blue and alpha, each 0…1.
struct DimColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    bool operator==(const DimColor&) const = default;
};

// Capture focus held for one capture, named by its token.
struct CaptureReservation {
    std::uint64_t token = 0;
    // The screenshot must leave the application's own windows out.
    bool exclude_own_windows = true;
};

class ScreenCapturer {
  public:
    virtual ~ScreenCapturer() = default;
    // One frame per active display that the display list knows, in the system's order (possibly
    // none). `Error::PermissionDenied` when the system refuses for lack of screen-recording
    // permission, `Error::Platform` for any other failure. May run while `visible_windows` runs
    // on another thread.
    virtual Result<std::vector<DisplayFrame>> capture_all_displays(bool exclude_own_windows) = 0;
};

class DisplayProvider {
  public:
    virtual ~DisplayProvider() = default;
    // Every active display, bounds in global logical points (possibly none).
    virtual Result<std::vector<geometry::Display>> displays() = 0;
    // The display that holds the pointer; none when the system names none.
    virtual Result<std::optional<geometry::DisplayId>> display_under_cursor() = 0;
};

class WindowCatalog {
  public:
    virtual ~WindowCatalog() = default;
    // The on-screen windows of other applications, front-most first. May run on another thread
    // at the same time as `capture_all_displays`.
    virtual Result<std::vector<window::WindowInfo>> visible_windows() = 0;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // The clipboard holds exactly this PNG afterwards.
    virtual Result<void> copy_png(std::span<const std::uint8_t> png) = 0;
    virtual Result<void> copy_text(std::string_view text) = 0;
    // The clipboard holds a reference to the file.
    virtual Result<void> copy_file(const std::filesystem::path& path) = 0;
};

class Permissions {
  public:
    virtual ~Permissions() = default;
    // A check without any prompt: true when screenshots of other applications are allowed.
    virtual bool screen_capture_granted() = 0;
    // May show the system's prompt; whether access is granted now.
    virtual bool request_screen_capture() = 0;
    // Opens the desktop's screen-recording privacy settings.
    virtual Result<void> open_screen_capture_settings() = 0;
};

// The five capture ports behind one object, with no operations of its own. A holder of a
// `std::shared_ptr<CapturePlatform>` hands it on as any one of the five by conversion.
class CapturePlatform : public ScreenCapturer,
                        public DisplayProvider,
                        public WindowCatalog,
                        public Clipboard,
                        public Permissions {};

}  // namespace pimo_capture_core::ports
