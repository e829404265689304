/*
 * Checks the decisions behind the launcher: whether a new capture may start, which capture mode a
 * chosen source becomes, and which shortcut labels are listed. Each is a plain function from
 * arguments to a result, so the tests need no window, session or recorder.
 */
#include "app/src/launcher/state.hpp"

#include <gtest/gtest.h>

namespace pimo_capture_lib::launcher {
namespace {

using pimo_capture_core::hotkey::Hotkey;
using pimo_capture_core::recording::RecordingPhase;
using pimo_capture_core::shortcuts::ShortcutAction;
using pimo_capture_core::shortcuts::Shortcuts;

TEST(LaunchAdmission, BusyWhileQuittingWithASessionOpenOrARecordingInHand) {
    using P = RecordingPhase;
    struct Case {
        bool accepts_work;
        bool session_open;
        RecordingPhase phase;
        bool admitted;
    };
    // A launch passes when work is accepted, no session is open and the phase is Idle, Completed
    // or Failed. Each refused row breaks just one of these, so a failure points at the condition
    // at fault.
    const Case cases[] = {
        {true, false, P::Idle, true},        {true, false, P::Completed, true},
        {true, false, P::Failed, true},      {false, false, P::Idle, false},
        {true, true, P::Idle, false},        {true, false, P::Selecting, false},
        {true, false, P::Countdown, false},  {true, false, P::Starting, false},
        {true, false, P::Recording, false},  {true, false, P::Pausing, false},
        {true, false, P::Paused, false},     {true, false, P::Resuming, false},
        {true, false, P::Finalizing, false},
    };
    for (const auto& [accepts, open, phase, admitted] : cases) {
        auto answer = admission(accepts, open, phase);
        EXPECT_EQ(answer.has_value(), admitted) << accepts << open << int(phase);
        // Whatever stands in the way, the caller gets the same busy error.
        if (!answer) {
            EXPECT_EQ(answer.error(), ipc::IpcError::busy());
        }
    }
}

TEST(LaunchAdmission, SourcesBecomeCaptureModes) {
    EXPECT_EQ(mode_of(CaptureSource::Region), CaptureMode::Region);
    EXPECT_EQ(mode_of(CaptureSource::ActiveWindow), CaptureMode::ActiveWindow);
    EXPECT_EQ(mode_of(CaptureSource::Screen), CaptureMode::FullScreen);
}

TEST(LauncherShortcuts, OneLabelPerSourceWithAWorkingChord) {
    const Hotkey region{.command = true, .shift = true, .key = "Digit4"};
    const Hotkey screen{.control = true, .option = true, .key = "F5"};
    // CaptureActiveWindow has no chord and OpenMainWindow has no capture source, so both drop out.
    // In the labels command reads as Super, option as Alt, and "Digit4" shortens to 4.
    EXPECT_EQ(collect_shortcuts(Shortcuts({{ShortcutAction::CaptureRegion, region},
                                           {ShortcutAction::CaptureActiveWindow, std::nullopt},
                                           {ShortcutAction::CaptureFullScreen, screen},
                                           {ShortcutAction::OpenMainWindow, region}})),
              (std::vector<LauncherShortcut>{{CaptureSource::Region, "Shift+Super+4"},
                                             {CaptureSource::Screen, "Ctrl+Alt+F5"}}));
    EXPECT_TRUE(collect_shortcuts(Shortcuts()).empty());
}

}  // namespace
}  // namespace pimo_capture_lib::launcher
