// The tray icon: an AppIndicator whose image comes from RGBA pixels held by the program (written
// to a runtime file that the indicator names), whose title is the tooltip, and whose menu is a
// `MenuWidget`. Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <libayatana-appindicator/app-indicator.h>

#include "framework/src/menu_widget.hpp"

namespace pimo_framework::tray {

// Straight (not premultiplied) RGBA, rows top to bottom without padding.
struct IconPixels {
    int width_px = 0;
    int height_px = 0;
    std::span<const std::uint8_t> rgba;
};

// Writes the pixels as a PNG named `<stem>.png` in `folder` (created owner-only), atomically.
std::expected<std::filesystem::path, std::string> write_icon_file(
    const std::filesystem::path& folder, const std::string& stem, const IconPixels& icon);

struct TrayOptions {
    std::string id;                     // the indicator's id ("main")
    std::string title;                  // shown as the tooltip
    std::filesystem::path icon_folder;  // where icon files go: the application's runtime folder
};

class Tray {
  public:
    static std::expected<std::unique_ptr<Tray>, std::string> create(TrayOptions options,
                                                                    const IconPixels& icon,
                                                                    menu_widget::MenuWidget menu);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Each new image gets a file of its own name, so that panels that cache by name redraw.
    std::expected<void, std::string> set_icon(const IconPixels& icon);
    void set_title(const std::string& title);
    // Swaps in a rebuilt menu; the old one is destroyed.
    void set_menu(menu_widget::MenuWidget menu);

    menu_widget::MenuWidget& menu() { return menu_; }
    const std::filesystem::path& icon_file() const { return icon_file_; }
    AppIndicator* indicator() const { return indicator_; }

  private:
    Tray(TrayOptions options, menu_widget::MenuWidget menu);

    TrayOptions options_;
    menu_widget::MenuWidget menu_;
    // Held for the indicator: connected before it exists (see `create`); owned by the main thread.
    GDBusConnection* session_bus_ = nullptr;
    AppIndicator* indicator_ = nullptr;  // ours; owned by the main thread
    std::filesystem::path icon_file_;
    unsigned icon_serial_ = 0;
};

}  // namespace pimo_framework::tray
