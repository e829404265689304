// The screenshot of all displays: every RandR monitor frozen by one grab of the root window,
// handed to the core as a capture batch within five seconds, optionally with this process's own
// windows taken off the screen for the instant of the grab.
//
// X11 cannot leave a window out of a grab of the root. To leave ours out, their top-level windows
// (the window manager's frames) are given an empty shape, the module waits until the windows
// under them have repainted (damage on the root quiet for 50 ms, 300 ms at most), grabs, and puts
// the shapes back. What a window under ours has not repainted by then shows as it was left by
// the server (its background), and ours disappear from the screen for that moment. A capture
// that an overlay follows keeps them hidden until `restoreOwnWindows`, so that they do not come
// back for the moment between the grab and the overlay.
#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/capture/CaptureBatch.hpp"
#include "platform-linux/native/src/capture/CaptureError.hpp"

namespace pimo_capture_native {

inline constexpr std::chrono::seconds kCaptureTimeout{5};

enum class OwnWindowsAfter { Restored, KeptHidden };
// Whether the frames keep their picture on the server as well, for the windows that show it.
enum class ServerCopy { Dropped, Kept };

// The frames of the active displays in the display list's order; a display whose area lies
// outside the root window is left out. A failed or stopped capture restores what it hid.
std::expected<std::vector<CapturedDisplay>, CaptureError> captureAllDisplays(
    bool excludeOwnWindows, std::stop_token stop, OwnWindowsAfter after = OwnWindowsAfter::Restored,
    ServerCopy copy = ServerCopy::Dropped);

// Gives back their shapes to the windows that captures kept hidden. Any thread.
void restoreOwnWindows();

// Whether a window of this process could be in a screenshot now: a quick-access card exists (on
// screen or off it for the capture) or a toast shows, one of its top-level windows is viewable
// and not fully transparent, or the server cannot tell (then nothing can be promised).
// Any thread.
bool ownWindowsMayAppear();

// Connects to the server and maps the shared-memory segment a capture of every display grabs
// into, so that the first capture pays for neither. Blocking.
void prewarmCapture();

}  // namespace pimo_capture_native
