// The work-window controller: presentation requests handed out, each window shown once per
// request and given the focus only while its request keeps the right to it, windows registered
// under their key, frames remembered across runs and kept reachable, and the most recently
// focused window shown again. X11 has no application hide: unhiding does nothing. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform-linux/native/src/x11/AppObservers.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/src/x11/WindowFrames.hpp"
#include "platform-linux/native/src/x11/WorkWindowState.hpp"

namespace pimo_capture_native {

// Geometry in GTK logical points, y growing downwards.
namespace WorkWindowGeometry {

inline constexpr double kStripWidth = 160;
inline constexpr double kStripHeight = 40;
inline constexpr double kReachableWidth = 80;
inline constexpr double kReachableHeight = 16;

// The part of a frame the user drags it by: its top-left 160 × 40 points (narrower: its width).
PointRect titleStrip(const PointRect& frame);
// Whether the strip meets one visible frame in at least 80 × 16 points.
bool titleBarReachable(const PointRect& frame, const std::vector<PointRect>& visibleFrames);
// The frame cut to `visible`'s size and centred in it.
PointRect recentred(const PointRect& frame, const PointRect& visible);

}  // namespace WorkWindowGeometry

class WindowPresentation final : public WorkWindowEvents,
                                 public std::enable_shared_from_this<WindowPresentation> {
  public:
    // The one controller, made on first use.
    static WindowPresentation& shared();

    std::uint64_t begin(const std::string& key, bool foreground);
    bool isPending(std::uint64_t request) const;
    void cancel(std::uint64_t request);
    bool isCurrent(std::uint64_t request) const;
    bool present(GtkWindow* window, std::uint64_t request);
    bool reopen();
    void captureBegan();
    void keepTitleBarReachable(GtkWindow* window);

    // WorkWindowEvents
    std::optional<std::string> registeredKey(GtkWindow* window) override;
    void touch(const std::string& key) override;
    void leaveForeground() override;
    void close(const std::string& key) override;
    std::uint64_t focusEpoch() override { return state_.focusEpoch(); }

    const WorkWindowState& state() const { return state_; }

    ~WindowPresentation() override;

  private:
    struct Entry {
        GWeakRef window;
        Entry();
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
    };

    WorkWindowState state_;
    std::map<std::string, std::unique_ptr<Entry>> windows_;
};

}  // namespace pimo_capture_native
