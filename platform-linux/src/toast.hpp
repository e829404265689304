// Toasts: the short notes the native side shows over the desktop.
#pragma once

#include <optional>
#include <string_view>

namespace pimo_capture_platform_linux::toast {

// `success` false gives the warning style; an absent detail shows the title alone. A text with a
// NUL byte shows nothing and logs "toast text contains a NUL byte: …" at error level.
void show_toast(std::string_view title, std::optional<std::string_view> detail, bool success);
// The link style; `detail` is the link.
void show_link_toast(std::string_view title, std::string_view detail);

}  // namespace pimo_capture_platform_linux::toast
