/*
 * Keeps one table of windows and the commands their pages may call, and hands it out in two
 * shapes. `grant_capabilities` feeds it pair by pair to the framework's access check, while
 * `runtime_authority` turns it round into a map from command to windows. Both walk the same table
 * in the same order, so a change to a window's row reaches the two alike. Apart from the table,
 * `allow_page_events` registers the test that a page's event payload must pass.
 */
#include "app/src/ipc/capabilities.hpp"

#include <string>

#include "app/src/ipc/event_records.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::ipc {

namespace json = pimo_capture_core::json;

namespace {

// Framework commands that more than one window is granted. `plugin:event|emit` and
// `plugin:window|close` are spelled out in the table instead, since one row each uses them: the
// overlays' and the share window's.
constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kLog = "plugin:log|log";
constexpr std::string_view kDrag = "plugin:window|start_dragging";
constexpr std::string_view kMaximize = "plugin:window|internal_toggle_maximize";
constexpr std::string_view kDestroy = "plugin:window|destroy";

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Its views point at string literals, which lets `runtime_authority` copy a window's
// view without copying the text.
const std::vector<WindowCapability>& window_capabilities() {
    // A row is complete in itself: nothing is inherited from another row, so a command needed by
    // two windows is listed in both, as `sign_in` is for settings and share. Commands are plain
    // text here, and a grant takes effect only under the exact name the command is declared with.
    static const std::vector<WindowCapability> capabilities = {
        {"image-editor",
         {"add_custom_color", "choose_image_export_destination", "complete_editor_leave",
          "custom_colors", "editor_leave_request", "image_editor_state", "image_file_action",
          "present_editor", "remove_custom_color", "save_image_project", "window_title_bar"},
         {kListen, kUnlisten, kLog, kDestroy, kMaximize, kDrag}},
        {"main",
         {"capture_launcher_state", "choose_recording_project", "finish_recording",
          "launch_capture", "open_settings_section", "set_capture_tool", "window_title_bar"},
         {kListen, kUnlisten, kLog, kDrag}},
        {"onboarding", {"open_screen_capture_settings"}, {kListen, kUnlisten, kLog}},
        {"overlay-*",
         {"active_session",
          "add_custom_color",
          "cancel_capture",
          "custom_colors",
          "finish_share",
          "focus_overlay",
          "get_settings",
          "input_monitoring_granted",
          "open_camera_settings",
          "open_input_monitoring_settings",
          "open_microphone_settings",
          "open_screen_capture_settings",
          "overlay_rendered",
          "recording_audio_inputs",
          "recording_camera_inputs",
          "recording_camera_preview",
          "remove_custom_color",
          "request_input_monitoring",
          "request_recording_camera",
          "request_recording_microphone",
          "request_screen_capture",
          "screen_capture_granted",
          "start_recording"},
         {"plugin:event|emit", kListen, kUnlisten, kLog}},
        {"settings",
         {"account_state",
          "cancel_sign_in",
          "check_for_updates",
          "choose_save_folder",
          "copy_share_link",
          "delete_share",
          "get_settings",
          "input_monitoring_granted",
          "list_recent",
          "list_shares",
          "login_item_status",
          "open_camera_settings",
          "open_input_monitoring_settings",
          "open_keyboard_settings",
          "open_login_items_settings",
          "open_microphone_settings",
          "open_save_folder",
          "open_screen_capture_settings",
          "open_share",
          "recent_action",
          "recording_audio_inputs",
          "recording_camera_inputs",
          "request_input_monitoring",
          "request_recording_camera",
          "request_recording_microphone",
          "request_screen_capture",
          "restart_to_update",
          "screen_capture_granted",
          "set_check_for_updates",
          "set_file_name_pattern",
          "set_hotkeys_paused",
          "set_launch_at_login",
          "set_recent_limits",
          "set_recording_options",
          "set_share_expiry",
          "set_shortcut",
          "set_show_in_dock",
          "sign_in",
          "sign_out",
          "update_state",
          "window_title_bar"},
         {kListen, kUnlisten, kLog, kDrag}},
        {"share",
         {"account_state", "cancel_sign_in", "copy_share_result_image", "retry_share",
          "share_result", "sign_in"},
         {kListen, kUnlisten, kLog, "plugin:window|close"}},
        {"video-editor",
         {"add_custom_color",       "cancel_video_export",     "choose_video_export_destination",
          "complete_editor_leave",  "copy_video_export",       "custom_colors",
          "editor_leave_request",   "present_editor",          "remove_custom_color",
          "reveal_editor_video",    "reveal_video_export",     "save_video_project",
          "trash_editor_video",     "video_editor_session",    "video_export_defaults",
          "video_export_state",     "video_preview_frame",     "video_preview_layers",
          "video_preview_timeline", "video_preview_transport", "window_title_bar"},
         {kListen, kUnlisten, kLog, kDestroy, kMaximize, kDrag}},
    };
    return capabilities;
}

// Makes one grant for each pair of command and window, so the onboarding row, with one own command
// and three of the framework's, makes four. The glob `overlay-*` is passed on as written, not
// expanded into labels.
void grant_capabilities(pimo_framework::acl::Capabilities& capabilities) {
    for (const WindowCapability& capability : window_capabilities()) {
        for (std::string_view command : capability.commands)
            capabilities.grant(std::string(command), std::string(capability.window));
        for (std::string_view command : capability.framework_commands)
            capabilities.grant(std::string(command), std::string(capability.window));
    }
}

void allow_page_events(pimo_framework::application::Application& app) {
    // The check runs on the raw payload text and answers either nothing or the reader's error
    // text.
    app.allow_page_event("selection-started",
                         [](std::string_view payload) -> std::expected<void, std::string> {
                             // The payload is read only to learn whether it has the right shape;
                             // the value itself is dropped.
                             auto read = json::read<SelectionStarted>(payload);
                             if (!read)
                                 return std::unexpected(read.error().text());
                             return {};
                         });
}

// Windows are appended in table order, so `add_custom_color` maps to `image-editor`, `overlay-*`
// and `video-editor`, and `plugin:event|listen` to all seven. A command granted to no window has
// no entry at all, rather than an empty list.
shell::context::RuntimeAuthority runtime_authority() {
    shell::context::RuntimeAuthority authority;
    for (const auto& capability : window_capabilities()) {
        // Indexing creates the command's entry the first time it is met; later rows add to it.
        for (auto command : capability.commands)
            authority.grants[std::string(command)].emplace_back(capability.window);
        for (auto command : capability.framework_commands)
            authority.grants[std::string(command)].emplace_back(capability.window);
    }
    return authority;
}

}  // namespace pimo_capture_lib::ipc
