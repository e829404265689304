// A programmable stand-in for the capture ports, shared by the tests of every module that holds a
// `CapturePlatform`: canned answers per operation, a log of the operations called, what was put on
// the clipboard, and a meeting point that proves two operations overlap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/geometry.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_core::test_support {

// A display of the given bounds (global logical points) and scale.
geometry::Display display(std::uint32_t id, geometry::Rect bounds, double scale = 1.0);
// A frozen frame of `display` whose image is the display's size in pixels (opaque grey).
ports::DisplayFrame frame_of(const geometry::Display& display);
window::WindowInfo window_at(std::uint32_t id, geometry::Rect bounds, std::string app_name,
                             std::string title = {});

// Every operation is safe to call from several threads at once; set the answers before use.
class FakeCapturePlatform final : public ports::CapturePlatform {
  public:
    // ---- answers ----
    void set_granted(bool granted);
    // What `capture_all_displays` gives; frames are copied on every call.
    void set_frames(Result<std::vector<ports::DisplayFrame>> frames);
    void set_displays(Result<std::vector<geometry::Display>> displays);
    void set_cursor(Result<std::optional<geometry::DisplayId>> display);
    void set_windows(Result<std::vector<window::WindowInfo>> windows);
    // `visible_windows` throws instead of answering.
    void set_windows_throw(bool throws);
    // `capture_all_displays` and `visible_windows` each wait until the other one has started, so
    // a caller that runs them one after the other stalls; after `timeout` the waiting one fails
    // with `Error::Platform` "capture and window listing did not overlap".
    void require_overlap(std::chrono::milliseconds timeout);
    // Runs inside `capture_all_displays`, before it answers: the moment a begin is under way.
    void set_on_capture(std::function<void()> hook);

    // ---- what happened ----
    // The operations called, by name, in the order they were entered.
    std::vector<std::string> calls() const;
    void clear_calls();
    std::optional<std::vector<std::uint8_t>> clipboard_png() const;
    std::optional<std::string> clipboard_text() const;
    std::optional<std::filesystem::path> clipboard_file() const;
    std::optional<bool> last_exclude_own_windows() const;

    // ---- the ports ----
    Result<std::vector<ports::DisplayFrame>> capture_all_displays(
        bool exclude_own_windows) override;
    Result<std::vector<geometry::Display>> displays() override;
    Result<std::optional<geometry::DisplayId>> display_under_cursor() override;
    Result<std::vector<window::WindowInfo>> visible_windows() override;
    Result<void> copy_png(std::span<const std::uint8_t> png) override;
    Result<void> copy_text(std::string_view text) override;
    Result<void> copy_file(const std::filesystem::path& path) override;
    bool screen_capture_granted() override;
    bool request_screen_capture() override;
    Result<void> open_screen_capture_settings() override;

  private:
    void record(std::string_view call);
    // Arrives at the meeting point; false when the other side did not come in time.
    bool meet();

    mutable std::mutex lock_;
    std::condition_variable met_;
    // All guarded by `lock_`.
    bool granted_ = true;
    Result<std::vector<ports::DisplayFrame>> frames_{};
    Result<std::vector<geometry::Display>> displays_{};
    Result<std::optional<geometry::DisplayId>> cursor_{};
    Result<std::vector<window::WindowInfo>> windows_{};
    bool windows_throw_ = false;
    std::optional<std::chrono::milliseconds> overlap_timeout_;
    std::function<void()> on_capture_;
    int arrived_ = 0;
    std::vector<std::string> calls_;
    std::optional<std::vector<std::uint8_t>> png_;
    std::optional<std::string> text_;
    std::optional<std::filesystem::path> file_;
    std::optional<bool> exclude_own_windows_;
};

}  // namespace pimo_capture_core::test_support
