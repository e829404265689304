/*
 * Builds the page script by calling the function expression in kSource with one JSON object, so
 * both sides take their shared names from the same constants.
 */
#include "framework/src/page_runtime.hpp"

#include <nlohmann/json.hpp>

namespace pimo_framework::page_runtime {

extern const std::string_view kSource;  // page_runtime.js, compiled in by the build

std::string script(std::string_view window_label, std::string_view webview_label) {
    // Writing the values as JSON escapes quotes in labels.
    nlohmann::json config = {
        {"channel", kChannel},         {"deliver", kDeliver},
        {"closeEvent", kCloseEvent},   {"dragAttribute", kDragAttribute},
        {"windowLabel", window_label}, {"webviewLabel", webview_label},
    };
    return std::string(kSource) + "(" + config.dump() + ");\n";
}

}  // namespace pimo_framework::page_runtime
