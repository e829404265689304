// The recording HUD's red ring: four strips just outside the recorded area, each window only what
// it paints and passing clicks through, laid out again only when the area's bounds change.
// Main thread only.
#pragma once

#include <array>
#include <optional>

#include <gtk/gtk.h>

#include "platform-linux/native/src/panels/RecordingHUDState.hpp"

namespace pimo_capture_native {

class RecordingHUDRing final {
  public:
    // Readies a new strip to stay above every other window.
    using KeepAbove = void (*)(GtkWindow* strip);
    explicit RecordingHUDRing(KeepAbove keepAbove);
    RecordingHUDRing(const RecordingHUDRing&) = delete;
    RecordingHUDRing& operator=(const RecordingHUDRing&) = delete;

    // Shows the strips around `bounds` (global logical points).
    void show(const RecordingHUDState::Bounds& bounds);
    void hide();
    // The strips in the order of `ringFrames`, null until first shown.
    const std::array<GtkWindow*, 4>& strips() const { return strips_; }

  private:
    const KeepAbove keepAbove_;
    std::array<GtkWindow*, 4> strips_{};
    std::array<HUDFrame, 4> stripFrames_{};
    // The bounds the ring was last laid out for, and its strips then.
    std::optional<HUDFrame> ringBounds_;
    std::array<HUDFrame, 4> ringFrames_{};
};

}  // namespace pimo_capture_native
