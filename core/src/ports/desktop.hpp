// The ports through which the application shows things on the desktop: toasts, the quick-access
// cards, the recording HUD, the setup camera bubble and the Recent list's thumbnails, and the keys
// typed while a menu of the process holds the keyboard. Like the direct ports they are called on
// the platform adapter itself, never through a core service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/error.hpp"

namespace pimo_capture_core::ports {

class Toasts {
  public:
    virtual ~Toasts() = default;
    // Main thread. `success` false gives the warning style; an absent detail shows the title
    // alone. A text holding a NUL byte shows nothing and is logged.
    virtual void show_toast(std::string_view title, std::optional<std::string_view> detail,
                            bool success) = 0;
    // Main thread. The link style; `link` is its detail.
    virtual void show_link_toast(std::string_view title, std::string_view link) = 0;
};

class QuickAccessCards {
  public:
    virtual ~QuickAccessCards() = default;
    // Receives a card's intent (2 edit the card's capture, 0 the card left the shelf) on the
    // main thread.
    using CardHandler = void(std::uint32_t card, std::uint32_t intent);
    // Installs the handler once; a second call is dropped.
    virtual void set_quick_access_handler(std::function<CardHandler> handler) = 0;
    // Main thread. Shows the card of the snapshot JSON; false when it is refused.
    virtual bool show_quick_access_card(std::string_view snapshot_json) = 0;
};

class RecordingHud {
  public:
    virtual ~RecordingHud() = default;
    // Receives a HUD button (0 pause, 1 resume, 2 stop, 4 dismiss the failure card) of the
    // snapshot it was pressed on, on the main thread.
    using ActionHandler = void(std::uint32_t snapshot, std::uint32_t action);
    // Installs the handler once; a second call is dropped.
    virtual void set_recording_hud_handler(std::function<ActionHandler> handler) = 0;
    // Main thread. Applies the HUD state JSON; a text holding a NUL byte is dropped.
    virtual void update_recording_hud(std::string_view state_json) = 0;
    // Main thread. Switches the running recording's camera.
    virtual void toggle_recording_camera() = 0;
};

class SetupCameraBubble {
  public:
    virtual ~SetupCameraBubble() = default;
    // Blocking, never on the main thread. Shows, replaces or (with no identifier) closes the
    // camera bubble of the recording setup.
    virtual Result<void> preview_camera(std::optional<std::string_view> id) = 0;
};

class Thumbnails {
  public:
    virtual ~Thumbnails() = default;
    // Blocking, never on the main thread. Writes the PNG preview of `source` (an image, or with
    // `is_video` a movie or a recording project's manifest) to `destination`, its longer side at
    // most `max_side_px`.
    virtual Result<void> write_thumbnail(const std::filesystem::path& source, bool is_video,
                                         const std::filesystem::path& destination,
                                         std::uint32_t max_side_px) = 0;
};

class MenuKeys {
  public:
    virtual ~MenuKeys() = default;
    struct MenuKeyPress {
        // "KeyA" .. "KeyZ", "Digit0" .. "Digit9", "F1" .. "F20".
        std::string key;
        bool command = false;
        bool control = false;
        bool option = false;
        bool shift = false;
        bool operator==(const MenuKeyPress&) const = default;
    };
    // `perform` false asks whether the key would be handled; true asks to handle it now. Called
    // on the main thread.
    using KeyHandler = bool(const MenuKeyPress& press, bool perform);
    // Installs the handler once; a second call is dropped.
    virtual void set_menu_key_handler(std::function<KeyHandler> handler) = 0;
};

}  // namespace pimo_capture_core::ports
