// Work windows one at a time: each of the six is shown once per request through the native
// presentation controller, created from its fixed settings the first time, and a foreground
// presentation first closes the others (an open editor is asked to leave instead). Quitting
// closes the gate for new windows. Any thread unless noted; window work runs on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/src/shell/editor_lifecycle.hpp"
#include "framework/src/error.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_framework::window {
class Window;
}

namespace pimo_capture_lib::shell::work_windows {

using pimo_framework::application::Application;

// In the order `close_others` walks them.
inline constexpr std::string_view kLabels[] = {"main",  "settings",     "onboarding",
                                               "share", "image-editor", "video-editor"};

// `page` is the Settings window's page with its query ("settings.html?section=general"); the
// other labels have fixed pages. `on_destroyed` runs on the main thread when the window this
// request makes is destroyed; a window already open keeps its own. Failures are logged.
void present(Application& app, std::string_view label, bool foreground, std::string page = {},
             std::function<void()> on_destroyed = {});
// Hands a Settings window whose page has finished loading to the main thread for `request`.
void present_loaded(Application& app, std::string label, std::uint64_t request);
// Shows an existing work window again, in the foreground, closing nothing; not gated by quitting.
void present_existing(Application& app, std::string_view label);
// Dock icon clicked or a bare second launch: the last focused work window, else the launcher.
void reopen(Application& app);
// Closes every work window but `keep`; an open editor is asked to leave with "close".
void close_others(Application& app, std::string_view keep);
// Gives a work window its page's background colour, which it shows until the page has painted.
// Main thread.
void paint_background(pimo_framework::window::Window& window);

// The running application's side of the editors' leave handshake, without `admit`.
shell::editor_lifecycle::EditorShell editor_shell(Application& app);

// The video editor's main-thread step of an admission, with its reserved request; its feature
// manages one.
struct VideoAdmission {
    std::function<void(Application&, const std::filesystem::path&, std::uint64_t request)> on_main;
};
// Reserves the video editor's presentation, closes the other work windows and hands `path` to
// the video editor on the main thread; without one, the reservation is cancelled and
// "editor admission failed: {}" logged.
void admit_video(Application& app, const std::filesystem::path& path);

// The managed handshake, none before set-up made it.
shell::editor_lifecycle::EditorLifecycle* editors(const Application& app);

// Creates the hidden Settings window at `page`, recoloured with the appearance, presented under
// `request` once its page has loaded. Main thread.
pimo_framework::Result<pimo_framework::window::Window*> create_settings_window(
    Application& app, const std::string& page, std::uint64_t request);

}  // namespace pimo_capture_lib::shell::work_windows
