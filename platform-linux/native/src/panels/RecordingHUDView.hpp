// What the recording HUD's panel holds: the bar (the status, camera, pause or resume, stop) or the
// failure card, laid out for the model and rebuilt only when its layout changes; its buttons
// report their codes. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform-linux/native/src/panels/IconSet.hpp"
#include "platform-linux/native/src/panels/RecordingHUDState.hpp"

namespace pimo_capture_native {

// The code of the camera button, which the HUD answers itself.
inline constexpr std::uint32_t kRecordingHUDCameraCode = 5;

class RecordingHUDView final {
  public:
    // Called with the code of the button pressed.
    using Press = void (*)(std::uint32_t code);
    explicit RecordingHUDView(Press press);
    RecordingHUDView(const RecordingHUDView&) = delete;
    RecordingHUDView& operator=(const RecordingHUDView&) = delete;

    // Puts the view's frame into a new panel.
    void create(GtkWindow* panel);
    // Forgets the widgets of a panel being destroyed.
    void drop();
    // The bar or the card for the model; rebuilt only when its layout changes, so a tick of the
    // clock only retexts the status and a press on a button is never lost to a rebuild.
    void refresh(const RecordingHUDModel& model);

    // The button of `code` on screen, for tests.
    GtkWidget* button(std::uint32_t code) const;
    std::string statusText() const;

  private:
    void styled(GtkWidget* widget);
    GtkWidget* makeButton(std::uint32_t code, LucideIcon icon, const char* tooltip,
                          const char* accessible, GtkWidget** iconOut = nullptr);
    void buildBar(const RecordingHUDBar& bar);
    void buildCard(const RecordingHUDBar& bar, std::uint32_t id);

    const Press press_;
    GtkStyleProvider* style_ = nullptr;
    GtkWidget* frameBox_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* card_ = nullptr;
    std::optional<std::uint32_t> cardId_;
    RecordingHUDBar shownBar_;
    GtkWidget* statusLabel_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    GtkWidget* cameraButton_ = nullptr;
    GtkWidget* cameraIcon_ = nullptr;
    GtkWidget* pauseButton_ = nullptr;
    GtkWidget* pauseIcon_ = nullptr;
    GtkWidget* stopButton_ = nullptr;
    GtkWidget* dismissButton_ = nullptr;
    GtkWidget* errorLabel_ = nullptr;
};

}  // namespace pimo_capture_native
