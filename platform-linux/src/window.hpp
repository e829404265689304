// The typed door to the native module's windows: capture focus, the overlay windows with their
// frozen backdrops, the title bar, and the window-lifecycle report: capture focus abandoned (code
// 0, the abandoned token), the application became active again (code 1, the current token) and a
// request to quit (code 2, token 0: SIGTERM, SIGINT or the end of the desktop session; the native
// side refuses it and leaves the quit to the shell).
//
// Each wrapper calls one bridge function and hands its answer back unchanged. "Main" functions
// run on the main thread only (elsewhere the native side stops the process).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/src/ports/capture.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::window {

using LifecycleHandler = void(std::uint32_t code, std::uint64_t token);

inline ffi::HandlerSlot<LifecycleHandler> HANDLER;

// Fills the slot and registers `on_lifecycle` with the native side; a second call is dropped.
void set_lifecycle_handler(std::function<LifecycleHandler> handler);

// Called by the native module on the main thread.
void on_lifecycle(std::uint32_t code, std::uint64_t token) noexcept;

// ---- Title bar (main) ----

void install_toolbar_title_bar(GtkWindow* window);

// ---- Capture focus ----

using pimo_capture_core::ports::CaptureReservation;
// Any thread (the caller waits for the main thread).
CaptureReservation begin_capture();
// Any thread: on the main thread at once, else queued there without waiting.
void engage_capture(std::uint64_t token);
// Any thread, without a hop: one atomic read.
bool capture_current(std::uint64_t token);
// Main.
bool bind_capture(std::uint64_t token, std::uint32_t session);
bool capture_owns_keyboard(std::uint32_t session);
void yield_focus(std::uint32_t session);
// Any thread (the caller waits for the main thread).
void cancel_capture(std::uint64_t token);
// Any thread; returns at once.
void prewarm_capture();
// Any thread: shows again the own windows that a screenshot left out and kept hidden for its
// overlay.
void restore_own_windows();

// ---- Overlay windows (main) ----

// Absent: no dim layer.
using pimo_capture_core::ports::DimColor;

void configure_overlay(GtkWindow* window, std::uint32_t display_id);
void stage_overlay(GtkWindow* window);
bool focus_overlay(GtkWindow* window, std::uint32_t session);
// Lends the frame's pixels to the native side, which holds `frame` until it lets go of them,
// exactly once (at once when it cannot use them).
void set_overlay_backdrop(GtkWindow* window,
                          std::shared_ptr<const pimo_capture_core::ports::DisplayFrame> frame,
                          std::optional<DimColor> dim);
void set_overlay_live_backdrop(GtkWindow* window, std::optional<DimColor> dim);
void set_overlay_revealed(GtkWindow* window, bool revealed);
void show_overlay_content(GtkWindow* window);
void hide_overlay(GtkWindow* window);

// The release callback of a backdrop: drops the frame held by `context`. Any thread; never throws.
void release_backdrop(void* context, const void* pixels, intptr_t length) noexcept;

}  // namespace pimo_capture_platform_linux::window
