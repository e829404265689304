// The recording HUD: a small dark panel near the bottom of the screen that counts down, shows the
// running time or "Saving…", offers camera, pause or resume and stop, and turns into a failure
// card; and a red ring of four click-through strips around the recorded area. The core sends the
// recording state as JSON (`vq_update_recording_hud`); the buttons answer (recording id, code).
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform-linux/native/src/panels/RecordingHUDState.hpp"
#include "platform-linux/native/src/recording/RecordingRunner.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_native {

// Called with the recording's id and the code of the button pressed.
using RecordingHUDHandler = void (*)(std::uint32_t snapshot, std::uint32_t action);
void setRecordingHUDHandler(RecordingHUDHandler handler);

// Shows the HUD and the ring as `state` says, or takes them away.
void updateRecordingHUD(const RecordingHUDState& state);

// Whether the HUD panel or the ring is on screen: the screenshot code leaves them out.
bool recordingChromeIsVisible();

// For tests: the HUD panel and the ring's top strip (null when none), and the button of `code`
// on screen (0 pause, 1 resume, 2 stop, 4 dismiss, 5 camera), null when not shown.
GtkWindow* recordingHUDPanel();
GtkWindow* recordingHUDStrip(int edge);
GtkWidget* recordingHUDButton(std::uint32_t code);
// The status label's text on screen.
std::string recordingHUDStatusText();

}  // namespace pimo_capture_native
