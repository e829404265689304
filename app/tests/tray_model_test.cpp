/*
 * Checks the tray menu as plain data, without a toolkit or a window. Inputs go through
 * model::build, and the resulting menu is compared as text, as a shape, or as the list of changes
 * between two menus. One flattening helper makes the text, so expected values read like the menu
 * itself. The shape tests settle which input changes can be applied to a menu that is already
 * there and which alter its structure. The last test takes the opposite direction, from an action
 * to its id and back through the parser.
 */
#include "app/src/tray/model.hpp"

#include <gtest/gtest.h>

#include <set>

namespace pimo_capture_lib::tray {
namespace {

namespace menu = pimo_framework::menu_model;
using action::Action;
using Kind = Action::Kind;
using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::recording::RecordingPhase;
using pimo_capture_core::shortcuts::ShortcutAction;
using pimo_capture_core::shortcuts::Shortcuts;

// Only two actions have a chord, so entries such as "Active Window" and "Screen" are expected
// without an accelerator. Command, Shift and "Digit1" come out as "Shift+Cmd+Digit1" in the menu
// text.
Shortcuts default_chords() {
    return Shortcuts(
        {{ShortcutAction::CaptureRegion, Hotkey{.command = true, .shift = true, .key = "Digit1"}},
         {ShortcutAction::ToggleRecording,
          Hotkey{.command = true, .shift = true, .key = "Digit2"}}});
}

// The menu as one line per entry: "label [id] accelerator, off, checked"; "--" for separators,
// submenus as "label {...}".
std::vector<std::string> lines(const menu::Menu& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (std::holds_alternative<menu::Separator>(item.value)) {
            out.push_back("--");
        } else if (const auto* sub = std::get_if<menu::Submenu>(&item.value)) {
            // Submenus go through the same function, so nesting works to any depth. The "; " goes
            // in front of every child but the first: two children give "{A; B}", and an empty
            // submenu gives "{}".
            std::string children;
            for (const auto& line : lines(sub->children))
                children += (children.empty() ? "" : "; ") + line;
            out.push_back(sub->label + " {" + children + "}");
        } else {
            // What is neither a separator nor a submenu has to be an entry: std::get throws for
            // any other alternative, so a new kind of item stops the test instead of being printed
            // wrongly.
            const auto& e = std::get<menu::Entry>(item.value);
            std::string line = e.label + " [" + e.id + "]";
            if (e.accelerator)
                line += " " + *e.accelerator;
            if (!e.enabled)
                line += ", off";
            // Only Checked leaves a mark; the other values of Check look alike in this text.
            if (e.check == menu::Check::Checked)
                line += ", checked";
            out.push_back(line);
        }
    }
    return out;
}

TEST(TrayModel, TheMenuOfAnIdleScreenshotTool) {
    // Only the chords are given. The expected ids and the missing status entry show what the other
    // inputs default to: the Screenshot tool with no recording under way.
    auto built = lines(model::build({.shortcuts = default_chords()}));
    EXPECT_EQ(built, (std::vector<std::string>{
                         "Region [launch-screenshot-region] Shift+Cmd+Digit1",
                         "Active Window [launch-screenshot-active-window]",
                         "Screen [launch-screenshot-screen]",
                         "--",
                         "Select Mode {Screenshot [select-mode-screenshot], checked; Recorder "
                         "[select-mode-recorder]}",
                         "--",
                         "Open Pimo Capture [open-main]",
                         "Recent Captures… [recent]",
                         "Shared Links… [shared]",
                         "Open Save Folder [open-folder]",
                         "Settings… [settings] CmdOrCtrl+,",
                         "--",
                         "Quit Pimo Capture [quit] CmdOrCtrl+Q",
                     }));
}

TEST(TrayModel, TheStatusEntryAndLaunchEntriesFollowThePhaseAndTool) {
    struct Case {
        RecordingPhase phase;
        CaptureTool tool;
        bool capturing;
        std::string first;                  // the first launch entry
        std::optional<std::string> status;  // the entry after "Select Mode"
    };
    using P = RecordingPhase;
    const auto S = CaptureTool::Screenshot, R = CaptureTool::Recorder;
    // The launch entry is on in Idle, Completed and Failed, and off while a recording is in any
    // other phase listed here or a capture runs. The status entry can be clicked in Selecting,
    // Countdown, Recording and Paused, and is off in the four phases that are passing from one
    // state to another. The recorder's Region entry has no accelerator although CaptureRegion has
    // a chord, because the chord is shown on the screenshot entry.
    const Case cases[] = {
        {P::Idle, R, false, "Region [launch-recorder-region]", std::nullopt},
        {P::Idle, S, true, "Region [launch-screenshot-region] Shift+Cmd+Digit1, off", std::nullopt},
        {P::Completed, S, false, "Region [launch-screenshot-region] Shift+Cmd+Digit1",
         std::nullopt},
        {P::Failed, R, false, "Region [launch-recorder-region]", std::nullopt},
        {P::Selecting, R, false, "Region [launch-recorder-region], off",
         "Cancel Recording [recording] Shift+Cmd+Digit2"},
        {P::Countdown, R, false, "Region [launch-recorder-region], off",
         "Cancel Recording [recording] Shift+Cmd+Digit2"},
        {P::Starting, R, false, "Region [launch-recorder-region], off",
         "Starting… [recording] Shift+Cmd+Digit2, off"},
        {P::Recording, R, false, "Region [launch-recorder-region], off",
         "Stop Recording [recording] Shift+Cmd+Digit2"},
        {P::Pausing, R, false, "Region [launch-recorder-region], off",
         "Pausing… [recording] Shift+Cmd+Digit2, off"},
        {P::Paused, R, false, "Region [launch-recorder-region], off",
         "Stop Recording [recording] Shift+Cmd+Digit2"},
        {P::Resuming, R, false, "Region [launch-recorder-region], off",
         "Resuming… [recording] Shift+Cmd+Digit2, off"},
        {P::Finalizing, R, false, "Region [launch-recorder-region], off",
         "Saving… [recording] Shift+Cmd+Digit2, off"},
    };
    for (const auto& [phase, tool, capturing, first, status] : cases) {
        auto built = lines(model::build(
            {.shortcuts = default_chords(), .phase = phase, .tool = tool, .capturing = capturing}));
        EXPECT_EQ(built[0], first) << int(phase);
        // Entries 0 to 2 launch, 3 is a separator and 4 is "Select Mode", so 5 is either the
        // status entry or the next separator. A "--" there is read as no status entry.
        EXPECT_EQ(built[5] != "--" ? std::optional(built[5]) : std::nullopt, status) << int(phase);
        // Comparing two booleans checks both directions: Recorder is checked when it is the tool
        // and unchecked when it is not.
        EXPECT_EQ(built[4].find("Recorder [select-mode-recorder], checked") != std::string::npos,
                  tool == R);
    }
}

TEST(TrayModel, WhatChangesInPlaceAndWhatRebuilds) {
    const model::Inputs recording{.shortcuts = default_chords(),
                                  .phase = RecordingPhase::Recording,
                                  .tool = CaptureTool::Recorder};
    // A copy that differs in the phase alone, so whatever differs between the two menus comes from
    // the phase.
    auto pausing = recording;
    pausing.phase = RecordingPhase::Pausing;
    auto before = model::build(recording), after = model::build(pausing);
    // "Stop Recording" and the disabled "Pausing…" give equal shapes, so neither the label nor the
    // enabled state is part of a shape.
    ASSERT_EQ(model::shape(before), model::shape(after));
    // The launch entries are off in both phases and so are not listed; the status entry is the one
    // change, carrying its id and its new label, enabled state and check.
    EXPECT_EQ(model::changes(before, after),
              (std::vector<model::Change>{{"recording", "Pausing…", false, menu::Check::Plain}}));

    auto same_shape = [](const model::Inputs& a, const model::Inputs& b) {
        return model::shape(model::build(a)) == model::shape(model::build(b));
    };
    const model::Inputs idle{.shortcuts = default_chords(), .tool = CaptureTool::Recorder};
    auto selecting = idle;
    selecting.phase = RecordingPhase::Selecting;
    auto update = idle;
    update.update_ready = true;
    auto no_toggle = recording;
    // Assigning nullopt takes the chord away, which leaves the status entry in place but without
    // its accelerator.
    no_toggle.shortcuts.assign(ShortcutAction::ToggleRecording, std::nullopt);
    auto screenshot = idle;
    screenshot.tool = CaptureTool::Screenshot;
    EXPECT_FALSE(same_shape(idle, selecting));       // the status entry appears
    EXPECT_FALSE(same_shape(idle, update));          // "Restart to Update" appears
    EXPECT_FALSE(same_shape(recording, no_toggle));  // an accelerator goes
    EXPECT_FALSE(same_shape(idle, screenshot));      // the launch ids change
    auto with_update = lines(model::build(update));
    // Counted from the end, because "Quit Pimo Capture" closes the menu and the update entry
    // belongs right above it.
    EXPECT_EQ(with_update[with_update.size() - 2], "Restart to Update [restart-to-update]");
}

TEST(TrayModel, EveryIdParsesBackToItsAction) {
    std::vector<Action> all;
    for (auto kind :
         {Kind::OpenMain, Kind::RecordingControl, Kind::OpenFolder, Kind::OpenSettings,
          Kind::QuitApp, Kind::OpenRecent, Kind::OpenSharedLinks, Kind::RestartToUpdate})
        all.push_back({kind});
    for (auto tool : {CaptureTool::Screenshot, CaptureTool::Recorder}) {
        all.push_back({Kind::SelectMode, tool});
        for (auto source :
             {CaptureSource::Region, CaptureSource::ActiveWindow, CaptureSource::Screen})
            all.push_back({Kind::Launch, tool, source});
    }
    std::set<std::string> ids;
    for (const auto& each : all) {
        EXPECT_EQ(Action::parse(each.id()), each) << each.id();
        ids.insert(each.id());
    }
    // The set drops duplicates, so its size proves the ids distinct: 8 kinds without a tool, plus
    // one mode and three launches for each of two tools, is 8 + 2 × 4 = 16.
    EXPECT_EQ(ids.size(), 16u);
    // Parsing is exact: the empty id, a wrong case ("Quit" for "quit") and a prefix without its
    // last part all give no action.
    for (auto unknown : {"", "app-settings", "launch-screenshot", "Quit", "select-mode-"})
        EXPECT_EQ(Action::parse(unknown), std::nullopt) << unknown;
}

}  // namespace
}  // namespace pimo_capture_lib::tray
