// The capture area's bridge functions: capture focus, the screenshot of all displays and the
// batch of its frames, and the PNG save sheet.
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/CaptureBatch.hpp"
#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/capture/Screenshot.hpp"
#include "platform-linux/native/src/capture/ScreenshotSaveDialog.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

using namespace pimo_capture_native;

extern "C" {

intptr_t vq_capture_count(const vq_capture_batch* batch) {
    return static_cast<intptr_t>(batch->displays.size());
}

// Valid indexes run from 0 to `vq_capture_count` - 1. For any other the result is false and the
// three outputs keep their values; they must point to storage the caller owns.
bool vq_capture_frame_info(const vq_capture_batch* batch, intptr_t index, uint32_t* display_id,
                           intptr_t* width, intptr_t* height) {
    if (index < 0 || static_cast<std::size_t>(index) >= batch->displays.size())
        return false;
    const auto& frame = batch->displays[static_cast<std::size_t>(index)];
    *display_id = frame.id;
    *width = frame.area.width;
    *height = frame.area.height;
    return true;
}

bool vq_capture_frame_render(const vq_capture_batch* batch, intptr_t index, uint8_t* destination,
                             intptr_t length) {
    if (index < 0 || static_cast<std::size_t>(index) >= batch->displays.size())
        return false;
    // The failure's text stays here: the caller learns only that the frame was not converted.
    return renderRGBA(batch->displays[static_cast<std::size_t>(index)], destination, length)
        .has_value();
}

// Null is accepted, since deleting null does nothing. Server pictures already taken from the batch
// stay valid, because each holds its own share.
void vq_capture_free(vq_capture_batch* batch) {
    delete batch;
}

// The result shares ownership of the pixmap, so it may outlive the batch; the caller releases it
// with `vq_server_picture_free`. Null means a bad index or a frame that has no copy on the server.
vq_server_picture* vq_capture_frame_server_picture(const vq_capture_batch* batch, intptr_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= batch->displays.size())
        return nullptr;
    const auto& frame = batch->displays[static_cast<std::size_t>(index)];
    if (!frame.serverPicture)
        return nullptr;
    return new vq_server_picture{{frame.serverPicture, frame.area}};
}

// Gives up one share only: the pixmap goes when the batch and the other holders have let go as
// well.
void vq_server_picture_free(vq_server_picture* picture) {
    delete picture;
}

}  // extern "C"

// Waits for the main thread, because the reservation's token and flag are the result. The token is
// what the engage, bind, current and cancel calls take.
extern "C" uint64_t vq_begin_capture_focus(bool* exclude_own_windows) {
    using pimo_capture_native::Focus;
    auto reservation = pimo_capture_native::onMainThread([] { return Focus::reserve(); });
    *exclude_own_windows = reservation.excludeOwnWindows;
    return reservation.token;
}

extern "C" void vq_engage_capture_focus(uint64_t token) {
    // The token is captured by value because the task may run after this function has returned.
    pimo_capture_native::onMainThreadAsync([token] { pimo_capture_native::Focus::engage(token); });
}

extern "C" bool vq_capture_focus_current(uint64_t token) {
    return pimo_capture_native::Focus::isCurrentAnyThread(token);
}

// Ties a session to a reserved token. The calls after this one that ask about or yield the
// keyboard go by the session instead of the token.
extern "C" bool vq_bind_capture_focus(uint64_t token, uint32_t session) {
    return pimo_capture_native::Focus::bind(token, session);
}

extern "C" bool vq_capture_owns_keyboard(uint32_t session) {
    return pimo_capture_native::Focus::owns(session);
}

extern "C" void vq_yield_capture_focus(uint32_t session) {
    pimo_capture_native::Focus::yield(session);
}

extern "C" void vq_cancel_capture_focus(uint64_t token) {
    pimo_capture_native::onMainThread([token] { pimo_capture_native::Focus::cancel(token); });
}

// A null directory or name is passed on as an empty string. The result is that of `show`: after
// true the reply comes later, after false it never does.
VQ_API bool vq_choose_capture_png(GtkWindow* parent, uint32_t session, const char* directory,
                                  const char* name, void* context, vq_save_reply reply) {
    using namespace pimo_capture_native;
    return withShellWindow(parent, [&](GtkWindow* window) {
        return ScreenshotSaveDialog::show(window, session, utf8::lossy(directory ? directory : ""),
                                          utf8::lossy(name ? name : ""), context, reply);
    });
}

extern "C" {

// Blocks the caller until the capture ends or `kCaptureTimeout` passes. On success `*batch` is set
// and the caller frees it with `vq_capture_free`; on failure `*batch` is not written, the text
// goes to `error` and the code is returned. The function-level try keeps exceptions from crossing
// into C.
int32_t vq_capture_all_displays(bool exclude_own_windows, vq_capture_batch** batch, char* error,
                                intptr_t capacity) try {
    auto outcome =
        runBlocking(kCaptureTimeout, CaptureError::timedOut(), TaskPriority::userInitiated,
                    [exclude_own_windows](std::stop_token stop) {
                        // Own windows are asked to stay hidden after the shot, which
                        // `vq_restore_own_windows` later undoes, and the server copies are kept
                        // for `vq_capture_frame_server_picture`.
                        return captureAllDisplays(exclude_own_windows, stop,
                                                  OwnWindowsAfter::KeptHidden, ServerCopy::Kept);
                    });
    if (!outcome) {
        writeError(outcome.error().description(), error, capacity);
        return outcome.error().resultCode();
    }
    *batch = vq_capture_batch::retained(std::move(*outcome));
    return VQ_CAPTURE_OK;
} catch (...) {
    auto failure = CaptureError::x11(log::describe(std::current_exception()));
    writeError(failure.description(), error, capacity);
    return failure.resultCode();
}

// There is no result to report a failure through and nothing may be thrown into C, so a failure is
// only logged.
void vq_restore_own_windows(void) try { restoreOwnWindows(); } catch (...) {
    detail::logLostFailure("giving back the own windows' shapes", std::current_exception());
}

void vq_prewarm_capture(void) {
    detail::startDetached(TaskPriority::utility, [] {
        // Caught inside the task: an exception raised there could not reach a handler in the
        // function that started it.
        try {
            prewarmCapture();
        } catch (...) {
            detail::logLostFailure("the capture warm-up", std::current_exception());
        }
    });
}

}  // extern "C"
