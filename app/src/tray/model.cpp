/*
 * Builds the tray menu as plain data from the current inputs, and compares two such menus to find
 * the entries that differ. An entry's id is the text form of an Action, and parsing a chosen id
 * gives that Action back. Two menus whose shape is equal hold the same entries in the same order,
 * which is what the comparison by position relies on. No state is kept here; the caller holds the
 * menus it compares.
 */
#include "app/src/tray/model.hpp"

#include <array>

#include "app/src/shortcuts/shortcuts.hpp"

namespace pimo_capture_lib::tray {

namespace menu = pimo_framework::menu_model;
using pimo_capture_core::recording::RecordingPhase;
using pimo_capture_core::shortcuts::ShortcutAction;

namespace action {

namespace {

using Kind = Action::Kind;

// Read in both directions, by id and by parse, so the two cannot disagree. Launch and SelectMode
// are absent because their ids also carry a tool or a source; another kind without such details
// needs a row here, or its id comes out empty.
constexpr std::array<std::pair<Kind, std::string_view>, 8> kFixed = {{
    {Kind::QuitApp, "quit"},
    {Kind::OpenRecent, "recent"},
    {Kind::OpenSharedLinks, "shared"},
    {Kind::OpenSettings, "settings"},
    {Kind::OpenMain, "open-main"},
    {Kind::RecordingControl, "recording"},
    {Kind::OpenFolder, "open-folder"},
    {Kind::RestartToUpdate, "restart-to-update"},
}};

std::string_view tool_name(CaptureTool tool) {
    return tool == CaptureTool::Screenshot ? "screenshot" : "recorder";
}

std::string_view source_name(CaptureSource source) {
    switch (source) {
        case CaptureSource::Region:
            return "region";
        case CaptureSource::ActiveWindow:
            return "active-window";
        case CaptureSource::Screen:
            return "screen";
    }
    return "";
}

}  // namespace

// Launch with Screenshot and ActiveWindow gives "launch-screenshot-active-window". The ids must
// differ from one another, since parse returns the first action that matches.
std::string Action::id() const {
    if (kind == Kind::Launch)
        return fmt::format("launch-{}-{}", tool_name(tool), source_name(source));
    if (kind == Kind::SelectMode)
        return fmt::format("select-mode-{}", tool_name(tool));
    for (auto [fixed, id] : kFixed)
        if (fixed == kind)
            return std::string(id);
    return {};
}

// Builds each possible action and compares its id with the text, so the format is written down
// only in id. "select-mode-recorder" passes the fixed table unmatched, then equals the first
// candidate of the next loop. The match is exact, and unknown text gives nullopt.
std::optional<Action> Action::parse(std::string_view id) {
    for (auto [fixed, text] : kFixed)
        if (text == id)
            return Action{fixed};
    for (auto tool : {CaptureTool::Recorder, CaptureTool::Screenshot})
        if (Action mode{Kind::SelectMode, tool}; mode.id() == id)
            return mode;
    for (auto tool : {CaptureTool::Screenshot, CaptureTool::Recorder})
        for (auto source :
             {CaptureSource::Region, CaptureSource::ActiveWindow, CaptureSource::Screen})
            if (Action launch{Kind::Launch, tool, source}; launch.id() == id)
                return launch;
    return std::nullopt;
}

}  // namespace action

namespace model {

namespace {

using action::Action;
using Kind = Action::Kind;

// Takes the id from the action, so a caller cannot label an entry with one action and have it
// report another. Without the optional arguments the entry is enabled, has no accelerator and
// carries no check mark.
menu::Item entry(std::string label, Action action, bool enabled = true,
                 std::optional<std::string> accelerator = std::nullopt,
                 menu::Check check = menu::Check::Plain) {
    return {menu::Entry{.id = action.id(),
                        .label = std::move(label),
                        .accelerator = std::move(accelerator),
                        .enabled = enabled,
                        .check = check}};
}

std::optional<std::string> accelerator_of(const Inputs& inputs, ShortcutAction action) {
    auto hotkey = inputs.shortcuts.get(action);
    return hotkey ? std::optional(shortcuts::accelerator(*hotkey)) : std::nullopt;
}

// The status entry's label and whether it can be chosen, by phase.
std::pair<std::string, bool> recording_status(RecordingPhase phase) {
    switch (phase) {
        case RecordingPhase::Selecting:
        case RecordingPhase::Countdown:
            return {"Cancel Recording", true};
        case RecordingPhase::Starting:
            return {"Starting…", false};
        case RecordingPhase::Recording:
        case RecordingPhase::Paused:
            return {"Stop Recording", true};
        case RecordingPhase::Pausing:
            return {"Pausing…", false};
        case RecordingPhase::Resuming:
            return {"Resuming…", false};
        // Takes the phases not named above. build asks for a status only while is_in_hand holds,
        // so this text stands for whatever else counts as in hand.
        default:
            return {"Saving…", false};
    }
}

// Walks depth first, in menu order. Separators and the submenus' own labels add nothing to the
// list. The pointers refer into `items`, which must stay alive and unchanged while they are used.
void flatten(const menu::Menu& items, std::vector<const menu::Entry*>& out) {
    for (const auto& item : items) {
        if (const auto* one = std::get_if<menu::Entry>(&item.value))
            out.push_back(one);
        else if (const auto* sub = std::get_if<menu::Submenu>(&item.value))
            flatten(sub->children, out);
    }
}

}  // namespace

menu::Menu build(const Inputs& inputs) {
    const bool busy = pimo_capture_core::recording::is_in_hand(inputs.phase);
    const bool screenshot = inputs.tool == CaptureTool::Screenshot;
    menu::Menu items;
    const std::array<std::tuple<std::string, CaptureSource, ShortcutAction>, 3> sources = {{
        {"Region", CaptureSource::Region, ShortcutAction::CaptureRegion},
        {"Active Window", CaptureSource::ActiveWindow, ShortcutAction::CaptureActiveWindow},
        {"Screen", CaptureSource::Screen, ShortcutAction::CaptureFullScreen},
    }};
    // The ids carry the current tool, so switching tools changes the ids of these three entries
    // and not just their look. They stay in the menu but disabled while a recording is in hand or
    // a capture is running, and show their chords in screenshot mode only.
    for (const auto& [label, source, shortcut] : sources)
        items.push_back(entry(label, Action{Kind::Launch, inputs.tool, source},
                              !busy && !inputs.capturing,
                              screenshot ? accelerator_of(inputs, shortcut) : std::nullopt));
    items.push_back({menu::Separator{}});
    auto check = [&](CaptureTool tool) {
        return inputs.tool == tool ? menu::Check::Checked : menu::Check::Unchecked;
    };
    items.push_back({menu::Submenu{
        .label = "Select Mode",
        .children = {entry("Screenshot", Action{Kind::SelectMode, CaptureTool::Screenshot}, true,
                           std::nullopt, check(CaptureTool::Screenshot)),
                     entry("Recorder", Action{Kind::SelectMode, CaptureTool::Recorder}, true,
                           std::nullopt, check(CaptureTool::Recorder))}}});
    // The entry exists only while busy, so its coming or going shifts every entry after it and
    // gives the menu a different shape. Moving between two busy phases changes just its label and
    // whether it can be chosen.
    if (busy) {
        auto [label, enabled] = recording_status(inputs.phase);
        items.push_back(entry(label, Action{Kind::RecordingControl}, enabled,
                              accelerator_of(inputs, ShortcutAction::ToggleRecording)));
    }
    items.push_back({menu::Separator{}});
    items.push_back(entry("Open Pimo Capture", Action{Kind::OpenMain}));
    items.push_back(entry("Recent Captures…", Action{Kind::OpenRecent}));
    items.push_back(entry("Shared Links…", Action{Kind::OpenSharedLinks}));
    items.push_back(entry("Open Save Folder", Action{Kind::OpenFolder}));
    items.push_back(entry("Settings…", Action{Kind::OpenSettings}, true, "CmdOrCtrl+,"));
    items.push_back({menu::Separator{}});
    // Another conditional entry: when an update becomes ready, the shape changes too.
    if (inputs.update_ready)
        items.push_back(entry("Restart to Update", Action{Kind::RestartToUpdate}));
    items.push_back(entry("Quit Pimo Capture", Action{Kind::QuitApp}, true, "CmdOrCtrl+Q"));
    return items;
}

// Levels what changes can report, so that menus differing only in those parts compare equal. "Stop
// Recording", enabled, and "Pausing…", disabled, both become an enabled entry with an empty label
// and the id "recording". Ids, accelerators and submenu labels are kept, so a new chord still
// counts as a different shape.
menu::Menu shape(menu::Menu items) {
    for (auto& item : items) {
        if (auto* one = std::get_if<menu::Entry>(&item.value)) {
            one->label.clear();
            one->enabled = true;
            // Plain is left alone: an entry with a check mark and one without are different kinds
            // of entry, while checked and unchecked are two states of one kind.
            if (one->check == menu::Check::Checked)
                one->check = menu::Check::Unchecked;
        } else if (auto* sub = std::get_if<menu::Submenu>(&item.value)) {
            sub->children = shape(std::move(sub->children));
        }
    }
    return items;
}

// Expects two menus of equal shape, as entries are paired by position and their ids are not
// compared. If `capturing` turns true while nothing else changes and no recording is in hand, the
// result is three changes, one for each launch entry, with enabled false. Identical menus give an
// empty list.
std::vector<Change> changes(const menu::Menu& before, const menu::Menu& after) {
    std::vector<const menu::Entry*> old_entries, new_entries;
    flatten(before, old_entries);
    flatten(after, new_entries);
    std::vector<Change> found;
    // The shorter length keeps both indexes in range; entries beyond it are not reported.
    for (std::size_t i = 0; i < std::min(old_entries.size(), new_entries.size()); ++i) {
        const auto& was = *old_entries[i];
        const auto& now = *new_entries[i];
        if (was.label != now.label || was.enabled != now.enabled || was.check != now.check)
            found.push_back({now.id, now.label, now.enabled, now.check});
    }
    return found;
}

}  // namespace model

}  // namespace pimo_capture_lib::tray
