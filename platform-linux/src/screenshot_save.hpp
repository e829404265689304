// The answer of a PNG save sheet. Each request carries its own one-shot reply, boxed as the
// opaque context handed to the native side with the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/src/error.hpp"

typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_platform_linux::screenshot_save {

// Receives the chosen path, or nothing when the user cancelled or the overlay went away.
using SaveReply = std::move_only_function<void(std::optional<std::filesystem::path>)>;

// Boxes `reply` as the context of one save request.
void* reply_context(SaveReply reply);

// Frees the reply of a request that the native side refused: it will never answer it.
void drop_reply(void* context) noexcept;

// Called by the native module on the main thread, exactly once per accepted request: runs the
// reply once with the path (read leniently as UTF-8; null means cancelled) and frees it.
void on_choice(void* context, const char* path) noexcept;

// Main thread: asks the native module for the PNG save sheet over `parent` for `session`, opened
// in `directory` with `name` proposed. Accepted: `reply` will run exactly once, later. Refused
// (`Cancelled`) or a text holding NUL (`Platform`): `reply` has run at once without a path.
pimo_capture_core::Result<void> choose(GtkWindow* parent, std::uint32_t session,
                                       const std::filesystem::path& directory,
                                       std::string_view name, SaveReply reply);

}  // namespace pimo_capture_platform_linux::screenshot_save
