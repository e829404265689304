// The desktop's clipboard (GTK's CLIPBOARD selection): a PNG, a text or a file placed there for
// other applications to paste. Ownership is taken only with the data in hand, so a copy that
// fails leaves what was there. Every copy is marked storable, so that quitting can hand it to a
// clipboard manager or, where none runs, to a keeper process of our own (`handOver`); while the
// process runs it serves the copy itself.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace pimo_capture_native::pasteboard {

inline constexpr std::chrono::seconds kFileCopyTimeout{120};
inline constexpr const char* kFileCopyTimedOut =
    "The video is still being prepared for copying. Try again in a moment.";
inline constexpr const char* kFileRefused = "The pasteboard refused the video";

// Main thread. `image/png` only; false when the clipboard could not be taken (no display, or the
// X server refused the selection).
bool writePng(std::string bytes);
// Main thread. UTF-8 bytes as GTK's text targets (UTF8_STRING, text/plain;charset=utf-8, ...).
bool writeText(std::string bytes);

// Blocking, never on the main thread. The file as `text/uri-list` and
// `x-special/gnome-copied-files`; a recording project's manifest is first replaced by its flat
// movie (the flat-movie hook). Fails with the hook's text, `kFileCopyTimedOut` after `timeout`, or
// `kFileRefused`.
std::expected<void, std::string> writeFile(const std::filesystem::path& path,
                                           std::chrono::milliseconds timeout);

// Main thread. Hands the copy this process owns to the clipboard manager that owns
// `CLIPBOARD_MANAGER`, waiting for it at most 10 s (GTK's limit); where none runs, starts the
// clipboard keeper with it (ClipboardKeeper.hpp), waiting at most 5 s until it serves the copy.
// Nothing happens when another process owns the clipboard. Part of quitting: after it the copy
// survives us.
void handOver();

}  // namespace pimo_capture_native::pasteboard
