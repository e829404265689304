// The tray's menu as plain values: what each entry does (`Action`, with the id its menu entry
// carries), the menu built from the application's state, and the rule for when the live menu
// can be edited in place rather than rebuilt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/launcher/launcher.hpp"
#include "core/src/recording.hpp"
#include "core/src/settings.hpp"
#include "core/src/shortcuts.hpp"
#include "framework/src/menu_model.hpp"

namespace pimo_capture_lib::tray {

using launcher::CaptureSource;
using pimo_capture_core::settings::CaptureTool;

namespace action {

struct Action {
    enum class Kind {
        OpenMain,
        Launch,
        SelectMode,
        RecordingControl,
        OpenFolder,
        OpenSettings,
        QuitApp,
        OpenRecent,
        OpenSharedLinks,
        RestartToUpdate,
    };
    Kind kind = Kind::OpenMain;
    CaptureTool tool = CaptureTool::Screenshot;    // Launch, SelectMode
    CaptureSource source = CaptureSource::Region;  // Launch

    // The menu entry's id: "open-main", "launch-screenshot-region", "select-mode-recorder" …
    std::string id() const;
    static std::optional<Action> parse(std::string_view id);

    bool operator==(const Action&) const = default;
};

}  // namespace action

namespace model {

// What the tray shows.
struct Inputs {
    pimo_capture_core::shortcuts::Shortcuts shortcuts;  // the working chords
    pimo_capture_core::recording::RecordingPhase phase =
        pimo_capture_core::recording::RecordingPhase::Idle;
    CaptureTool tool = CaptureTool::Screenshot;
    bool capturing = false;     // a capture session is open
    bool update_ready = false;  // an update waits for a restart
};

// The menu, each entry's id being its action's.
pimo_framework::menu_model::Menu build(const Inputs& inputs);

// The menu with every label emptied, every entry enabled and unchecked: two menus of one shape
// differ only in what an in-place edit can change.
pimo_framework::menu_model::Menu shape(pimo_framework::menu_model::Menu menu);

// An entry whose label, enabled or check state differs, with its new values.
struct Change {
    std::string id;
    std::string label;
    bool enabled = true;
    pimo_framework::menu_model::Check check = pimo_framework::menu_model::Check::Plain;
    bool operator==(const Change&) const = default;
};
// The entries of two menus of one shape paired in order, depth first; those that differ.
std::vector<Change> changes(const pimo_framework::menu_model::Menu& before,
                            const pimo_framework::menu_model::Menu& after);

}  // namespace model

}  // namespace pimo_capture_lib::tray
