/*
 * Passes window, keyboard focus and overlay calls to the native module, for the platform object's
 * methods at the end to forward to. A capture starts with begin_capture, whose token is the key
 * for engaging, checking, binding or cancelling it; once bound to a session, the focus calls name
 * it by that session. Window events come back through on_lifecycle to the handler in HANDLER. The
 * overlay backdrop is the one call that hands over memory: the native side holds a reference to
 * the frame until it calls release_backdrop.
 */
#include "platform-linux/src/window.hpp"

#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::window {

namespace {

using Frame = std::shared_ptr<const pimo_capture_core::ports::DisplayFrame>;

struct Channels {
    double red = 0, green = 0, blue = 0, alpha = 0;
};

// Without a dim all four channels are 0, which the native side cannot tell from a given dim whose
// channels are all 0.
Channels channels(const std::optional<DimColor>& dim) {
    if (!dim)
        return {};
    return {dim->red, dim->green, dim->blue, dim->alpha};
}

}  // namespace

// Fills the slot first and registers the native callback only when fill returns true, so an event
// cannot arrive before its handler is in place.
void set_lifecycle_handler(std::function<LifecycleHandler> handler) {
    if (HANDLER.fill(std::move(handler)))
        vq_set_window_lifecycle_handler(&on_lifecycle);
}

// Called from native code; code and token reach the handler unchanged, and the first argument only
// labels the dispatch.
void on_lifecycle(std::uint32_t code, std::uint64_t token) noexcept {
    HANDLER.dispatch("window lifecycle", code, token);
}

void install_toolbar_title_bar(GtkWindow* window) {
    vq_install_toolbar_title_bar(window);
}

CaptureReservation begin_capture() {
    // Starts as true so that the reservation says exclude if the native call leaves the flag
    // untouched.
    bool exclude = true;
    std::uint64_t token = vq_begin_capture_focus(&exclude);
    return {token, exclude};
}

void engage_capture(std::uint64_t token) {
    vq_engage_capture_focus(token);
}

bool capture_current(std::uint64_t token) {
    return vq_capture_focus_current(token);
}

// Links the token from begin_capture to a session. Callers need the answer, since
// capture_owns_keyboard, yield_focus and focus_overlay take the session and not the token.
bool bind_capture(std::uint64_t token, std::uint32_t session) {
    return vq_bind_capture_focus(token, session);
}

bool capture_owns_keyboard(std::uint32_t session) {
    return vq_capture_owns_keyboard(session);
}

void yield_focus(std::uint32_t session) {
    vq_yield_capture_focus(session);
}

void cancel_capture(std::uint64_t token) {
    vq_cancel_capture_focus(token);
}

void prewarm_capture() {
    vq_prewarm_capture();
}

void restore_own_windows() {
    vq_restore_own_windows();
}

void configure_overlay(GtkWindow* window, std::uint32_t display_id) {
    vq_configure_overlay_window(window, display_id);
}

void stage_overlay(GtkWindow* window) {
    vq_stage_overlay_window(window);
}

bool focus_overlay(GtkWindow* window, std::uint32_t session) {
    return vq_focus_overlay_window(window, session);
}

// The frame must not be null, as it is dereferenced at once. The native side gets the pixels
// without a copy, so their lifetime hangs on the cell made below.
void set_overlay_backdrop(GtkWindow* window, Frame frame, std::optional<DimColor> dim) {
    const auto& image = frame->image;
    // Taken before the frame is moved into the cell. Moving a shared_ptr leaves the object it
    // points to in place, so this pointer and the image reference stay valid afterwards.
    const std::uint8_t* pixels = image.pixels().data();
    auto width = static_cast<intptr_t>(image.width());
    auto height = static_cast<intptr_t>(image.height());
    // The cell's reference keeps the pixels alive until the native side lets them go.
    auto* cell = new Frame(std::move(frame));
    auto [red, green, blue, alpha] = channels(dim);
    // Read through the cell because frame is empty after the move. The pointer is borrowed from
    // the frame, so it must not be used once the cell has been released.
    const auto* server = static_cast<const vq_server_picture*>((*cell)->shown_copy.get());
    // From here the cell belongs to the native side, which gets it as the context for
    // release_backdrop; this function must not delete it.
    vq_set_overlay_backdrop(window, pixels, width, height, server, cell, &release_backdrop, red,
                            green, blue, alpha);
}

// Frees the cell made in set_overlay_backdrop, and with it one reference to the frame; the pixels
// go when the last reference does. It must run once for each cell: a second call would delete it
// twice, and a missing one would keep the whole picture in memory. The pixel pointer and size are
// not needed, since the context alone owns everything.
void release_backdrop(void* context, const void*, intptr_t) noexcept {
    delete static_cast<Frame*>(context);
}

// Sends only the dim colour and no frame, so there is no cell to release.
void set_overlay_live_backdrop(GtkWindow* window, std::optional<DimColor> dim) {
    auto [red, green, blue, alpha] = channels(dim);
    vq_set_overlay_live_backdrop(window, red, green, blue, alpha);
}

void set_overlay_revealed(GtkWindow* window, bool revealed) {
    vq_set_overlay_revealed(window, revealed);
}

void show_overlay_content(GtkWindow* window) {
    vq_show_overlay_content(window);
}

void hide_overlay(GtkWindow* window) {
    vq_hide_overlay_window(window);
}

}  // namespace pimo_capture_platform_linux::window

namespace pimo_capture_platform_linux {

void LinuxPlatform::set_window_lifecycle_handler(
    std::function<void(std::uint32_t, std::uint64_t)> handler) {
    window::set_lifecycle_handler(std::move(handler));
}

void LinuxPlatform::prewarm_capture() {
    window::prewarm_capture();
}

bool LinuxPlatform::capture_owns_keyboard(std::uint32_t session) {
    return window::capture_owns_keyboard(session);
}

pimo_capture_core::ports::CaptureReservation LinuxPlatform::begin_capture() {
    return window::begin_capture();
}

void LinuxPlatform::cancel_capture(std::uint64_t token) {
    window::cancel_capture(token);
}

void LinuxPlatform::engage_capture(std::uint64_t token) {
    window::engage_capture(token);
}

bool LinuxPlatform::capture_current(std::uint64_t token) {
    return window::capture_current(token);
}

bool LinuxPlatform::bind_capture(std::uint64_t token, std::uint32_t session) {
    return window::bind_capture(token, session);
}

void LinuxPlatform::yield_focus(std::uint32_t session) {
    window::yield_focus(session);
}

void LinuxPlatform::restore_own_windows() {
    window::restore_own_windows();
}

void LinuxPlatform::configure_overlay(GtkWindow* window, std::uint32_t display_id) {
    window::configure_overlay(window, display_id);
}

void LinuxPlatform::stage_overlay(GtkWindow* window) {
    window::stage_overlay(window);
}

bool LinuxPlatform::focus_overlay(GtkWindow* window, std::uint32_t session) {
    return window::focus_overlay(window, session);
}

void LinuxPlatform::set_overlay_backdrop(
    GtkWindow* window, std::shared_ptr<const pimo_capture_core::ports::DisplayFrame> frame,
    std::optional<pimo_capture_core::ports::DimColor> dim) {
    // Moves the caller's reference on, so that it ends up in the cell and no extra one stays
    // behind here.
    window::set_overlay_backdrop(window, std::move(frame), dim);
}

void LinuxPlatform::set_overlay_live_backdrop(
    GtkWindow* window, std::optional<pimo_capture_core::ports::DimColor> dim) {
    window::set_overlay_live_backdrop(window, dim);
}

void LinuxPlatform::set_overlay_revealed(GtkWindow* window, bool revealed) {
    window::set_overlay_revealed(window, revealed);
}

void LinuxPlatform::show_overlay_content(GtkWindow* window) {
    window::show_overlay_content(window);
}

void LinuxPlatform::hide_overlay(GtkWindow* window) {
    window::hide_overlay(window);
}

void LinuxPlatform::install_toolbar_title_bar(GtkWindow* window) {
    window::install_toolbar_title_bar(window);
}

}  // namespace pimo_capture_platform_linux
