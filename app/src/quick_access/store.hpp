// The app's side of the quick-access cards: the cards of this process by id, each with its PNG in
// the cache and the capture's editable project; writing a card's files, asking the native shelf
// to show it (a toast instead when it cannot), and the shelf's reports of cards that went or asked
// to be edited. The native calls, the main-thread hop and the image editor come in as ports.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/src/quick_access/cache.hpp"
#include "core/src/geometry.hpp"
#include "core/src/image.hpp"

namespace pimo_capture_lib::quick_access {

inline constexpr std::uint32_t kThumbnailSide = 384;
inline constexpr std::uint32_t kCardGone = 0;
inline constexpr std::uint32_t kCardEdit = 2;

// Where a capture was taken: the selection in points from the top-left corner of its display.
struct CaptureArea {
    pimo_capture_core::geometry::Rect selection;
    std::uint32_t display = 0;
};

// One screenshot that was copied or saved.
struct Capture {
    std::vector<std::uint8_t> png;
    pimo_capture_core::image::RgbaImage image;
    // The capture's editable image project; a card with one offers Edit.
    std::optional<std::filesystem::path> project;
    CaptureArea area;
    // Where it was saved; absent for a copy.
    std::optional<std::filesystem::path> saved;
};

struct Entry {
    std::filesystem::path file;
    std::optional<std::filesystem::path> project;
};

struct Ports {
    // Queues `work` on the main thread; an error text when it cannot.
    std::function<std::optional<std::string>(std::function<void()> work)> on_main;
    // Main thread: the native card for a description; false when none was shown.
    std::function<bool(const std::string& description)> show_native;
    // A success toast (main thread).
    std::function<void(const std::string& title, const std::optional<std::string>& detail)> toast;
    // Whether quitting still lets new work start.
    std::function<bool()> accepts_work;
    // Opens an image project in the image editor.
    std::function<void(const std::filesystem::path& project)> open_editor;
    // "~/…" for a path in the home folder.
    std::function<std::string(const std::filesystem::path&)> display_path;
};

// The toast shown when no card can be: "Saved" with the saved file's path, else
// "Copied to clipboard" alone.
struct ToastText {
    std::string title;
    std::optional<std::string> detail;
    bool operator==(const ToastText&) const = default;
};

class ShelfStore : public std::enable_shared_from_this<ShelfStore> {
  public:
    ShelfStore(cache::ShelfCache cache, Ports ports)
        : cache_(std::move(cache)), ports_(std::move(ports)) {}

    const cache::ShelfCache& cache() const { return cache_; }
    // The image editor's opener, once the editor exists (set-up, main thread).
    void set_open_editor(std::function<void(const std::filesystem::path& project)> open);

    // A worker thread, after the copy or save succeeded: writes the card's files, records it and
    // has the main thread show it. Every failure is logged and ends in the fallback toast; the
    // capture itself is never undone.
    void show(const Capture& capture);
    // Main thread: the native card for `description`; the toast when none is shown.
    void show_card(const std::string& description, std::uint32_t id, const ToastText& toast);
    // Main thread: the shelf's report (0 the card went, 2 edit its capture).
    void on_card_action(std::uint32_t id, std::uint32_t action);

    std::optional<Entry> entry(std::uint32_t id) const;
    // The cards' PNG files, for a prune that keeps them.
    std::vector<std::filesystem::path> live_files() const;

  private:
    ToastText toast_for(const Capture& capture) const;
    void fall_back(const ToastText& toast);

    cache::ShelfCache cache_;
    Ports ports_;
    mutable std::mutex mutex_;  // guards `cards_` and `ports_.open_editor`
    std::unordered_map<std::uint32_t, Entry> cards_;
    std::atomic<std::uint32_t> next_id_{1};
};

// The card description the native shelf reads, keys in alphabetical order; absent when a path is
// not UTF-8.
std::optional<std::string> card_description(std::uint32_t id, const Capture& capture,
                                            const std::filesystem::path& file,
                                            const std::filesystem::path& preview);

}  // namespace pimo_capture_lib::quick_access
