// The panels area's bridge functions: the capture overlays, the quick-access shelf, the toast and
// the recording HUD.
#include <utility>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/CaptureBatch.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/panels/QuickAccess.hpp"
#include "platform-linux/native/src/panels/RecordingHUD.hpp"
#include "platform-linux/native/src/panels/Toast.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

using namespace pimo_capture_native;

extern "C" {

// There is one handler for the whole shelf, and setting another replaces it.
void vq_set_quick_access_handler(vq_quick_access_callback callback) {
    requireMainThread();
    QuickAccessShelf::shared().handler = callback;
}

// Returns false for a null snapshot, for one that doesn't decode and for an exception on the way.
// Decoding comes before the thread check, so malformed input is refused before the shelf is
// touched.
bool vq_show_quick_access(const char* snapshot) try {
    if (!snapshot)
        return false;
    auto decoded = decodeQuickAccessSnapshot(snapshot);
    if (!decoded)
        return false;
    requireMainThread();
    return QuickAccessShelf::shared().show(std::move(*decoded));
} catch (...) {
    return false;  // nothing may unwind into the caller
}

}  // extern "C"

extern "C" {

// A null text counts as empty, and an empty detail leaves the toast with its title alone. The
// caller isn't told when showing fails.
void vq_show_toast(const char* title, const char* detail, bool success) try {
    requireMainThread();
    Toast::shared().show(utf8::lossy(title ? title : ""), utf8::lossy(detail ? detail : ""),
                         success ? ToastStyle::success : ToastStyle::warning);
} catch (...) {
    // out of memory: nothing may unwind into the caller
}

// Treats null texts as vq_show_toast does, but the result takes clicks, has a close button and
// stays while the pointer is on it.
void vq_show_link_toast(const char* title, const char* detail) try {
    requireMainThread();
    Toast::shared().show(utf8::lossy(title ? title : ""), utf8::lossy(detail ? detail : ""),
                         ToastStyle::link);
} catch (...) {
}

}  // extern "C"

using pimo_capture_native::CaptureWindowAdmission;
using pimo_capture_native::withShellWindow;

// Like the overlay functions below, this works on the window that withShellWindow hands to the
// lambda, not on the argument itself. The lambda captures the other arguments by reference, so it
// must not outlive this call.
extern "C" void vq_configure_overlay_window(GtkWindow* window, uint32_t display_id) {
    withShellWindow(window,
                    [&](GtkWindow* w) { CaptureWindowAdmission::configure(w, display_id); });
}

extern "C" void vq_stage_overlay_window(GtkWindow* window) {
    withShellWindow(window, [](GtkWindow* w) { CaptureWindowAdmission::stage(w); });
}

extern "C" void vq_set_overlay_revealed(GtkWindow* window, bool revealed) {
    withShellWindow(window,
                    [&](GtkWindow* w) { CaptureWindowAdmission::setRevealed(w, revealed); });
}

// The answer is whatever the lambda returns, passed back through withShellWindow.
extern "C" bool vq_focus_overlay_window(GtkWindow* window, uint32_t session) {
    return withShellWindow(window,
                           [&](GtkWindow* w) { return CaptureWindowAdmission::focus(w, session); });
}

extern "C" void vq_hide_overlay_window(GtkWindow* window) {
    withShellWindow(window, [](GtkWindow* w) { CaptureWindowAdmission::hide(w); });
}

extern "C" void vq_set_overlay_backdrop(GtkWindow* window, const uint8_t* pixels, intptr_t width,
                                        intptr_t height, const vq_server_picture* server,
                                        void* release_context, vq_release_callback release,
                                        double red, double green, double blue, double alpha) {
    withShellWindow(window, [&](GtkWindow* w) {
        // The frame is copied out of the caller's struct and the copy is moved on, so the struct
        // itself needn't outlive the call. A null server means there is no such frame.
        auto kept = server ? std::optional(server->frame) : std::nullopt;
        CaptureWindowAdmission::setBackdrop(w, pixels, width, height, std::move(kept),
                                            release_context, release,
                                            pimo_capture_native::dimColor(red, green, blue, alpha));
    });
}

// Takes only the dimming colour: there are no pixels to hand over and so no release callback.
extern "C" void vq_set_overlay_live_backdrop(GtkWindow* window, double red, double green,
                                             double blue, double alpha) {
    withShellWindow(window, [&](GtkWindow* w) {
        CaptureWindowAdmission::setLiveBackdrop(
            w, pimo_capture_native::dimColor(red, green, blue, alpha));
    });
}

extern "C" void vq_show_overlay_content(GtkWindow* window) {
    withShellWindow(window, [](GtkWindow* w) { CaptureWindowAdmission::showContent(w); });
}

VQ_API void vq_set_recording_hud_handler(vq_recording_hud_callback callback) {
    using namespace pimo_capture_native;
    requireMainThread();
    setRecordingHUDHandler(callback);
}

// Each call carries a state to decode. A null state, or one that doesn't decode, leaves the HUD as
// it was.
VQ_API void vq_update_recording_hud(const char* state) {
    using namespace pimo_capture_native;
    requireMainThread();
    if (!state)
        return;
    auto decoded = decodeRecordingHUDState(state);
    if (decoded)
        updateRecordingHUD(*decoded);
}
