// The script that every page of the application gets before its own scripts (page_runtime.js),
// with the names both sides of the channel agree on.
#pragma once

#include <string>
#include <string_view>

namespace pimo_framework::page_runtime {

// The script message handler that carries the page's messages to the application.
inline constexpr std::string_view kChannel = "pimoFramework";
// The page function through which the application answers and calls handlers.
inline constexpr std::string_view kDeliver = "__pimoFrameworkDeliver";
// The event a window's close-request handlers listen to.
inline constexpr std::string_view kCloseEvent = "pimo-framework:close-requested";
// Elements carrying this attribute move the window when dragged.
inline constexpr std::string_view kDragAttribute = "data-pimo-drag-region";

// The runtime for a page in the window `window_label` whose web view is `webview_label`.
std::string script(std::string_view window_label, std::string_view webview_label);

}  // namespace pimo_framework::page_runtime
