// The hotkey registry against the real X11 global shortcuts: chords pressed by a second X client
// through XTest, chords held by that client, on Xvfb with openbox.
#include "app/src/shortcuts/registry.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <thread>

#include "core/src/log.hpp"
#include "platform-linux/tests/support/x_desktop.hpp"

// Xlib defines macros (None, Bool) that clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pimo_capture_lib::shortcuts::registry {
namespace {

namespace log = pimo_capture_core::log;
using ipc::IpcError;
using A = ShortcutAction;

// Log target passed to Capture::messages, so the tests read only the lines logged under that name.
constexpr std::string_view kTarget = "pimo_capture_lib::shortcuts::registry";

// One X desktop for the whole test program, started by the first call and kept until exit. The
// registry and OtherClient both connect to it by its display name, so a grab left behind by one
// test would be met by the next.
pimo_capture_platform_linux::testing::XDesktop& desktop() {
    static pimo_capture_platform_linux::testing::XDesktop instance;
    return instance;
}

// Builds a chord from a key name such as Digit1. The command flag stands for the Super key here:
// chord() presses Super_L for it and grab() uses Mod4Mask.
Hotkey super_shift(std::string key) {
    return {.command = true, .shift = true, .key = std::move(key)};
}
// The marker: a chord of `OpenMainWindow`, pressed after the keys under test; once its action
// arrives, every key event sent before it has been handled.
const Hotkey kMarker{.control = true, .option = true, .shift = true, .key = "KeyZ"};

// Code of the last X protocol error, 0 for none. It is a global because an Xlib error handler gets
// no user data.
int last_x_error = 0;

// Another X client: presses keys through XTest and grabs chords of its own.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(desktop().display().c_str())) {
        // Without a handler of its own, Xlib ends the process on a protocol error, and a refused
        // grab is one. The handler holds for the whole process, not just this connection.
        XSetErrorHandler([](Display*, XErrorEvent* error) {
            last_x_error = error->error_code;
            return 0;
        });
    }
    ~OtherClient() { XCloseDisplay(display_); }

    // Sends one press or release. XSync waits until the server has taken it, so keys reach the
    // server in the order of the calls.
    void key(KeySym keysym, bool press) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), press, CurrentTime);
        XSync(display_, False);
    }
    // Only the modifier flags of the hotkey are read; the key itself comes from keysym, so callers
    // must pass a matching pair. Modifiers go down first and up last, because a key grab matches
    // the modifiers held at the moment of the press. For Super+Shift+1 the server sees Shift down,
    // Super down, 1 down, 1 up, Shift up, Super up.
    void chord(const Hotkey& hotkey, KeySym keysym) {
        std::vector<KeySym> held;
        if (hotkey.control)
            held.push_back(XK_Control_L);
        if (hotkey.option)
            held.push_back(XK_Alt_L);
        if (hotkey.shift)
            held.push_back(XK_Shift_L);
        if (hotkey.command)
            held.push_back(XK_Super_L);
        for (auto each : held)
            key(each, true);
        key(keysym, true);
        key(keysym, false);
        for (auto each : held)
            key(each, false);
    }
    // Super + Shift + `keysym` on the root window; true when the server accepted the grab.
    bool grab(KeySym keysym) {
        // XGrabKey returns no result; a refusal comes later as an error event. Clearing the code
        // first and syncing before it is read ties the answer to this very grab.
        last_x_error = 0;
        XGrabKey(display_, XKeysymToKeycode(display_, keysym), ShiftMask | Mod4Mask,
                 DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        return last_x_error == 0;
    }
    // The sync makes sure the server has freed the chord before the test goes on, so a following
    // grab by the registry cannot be refused because of this client.
    void ungrab(KeySym keysym) {
        XUngrabKey(display_, XKeysymToKeycode(display_, keysym), ShiftMask | Mod4Mask,
                   DefaultRootWindow(display_));
        XSync(display_, False);
    }

  private:
    // Connection owned by this object and closed by its destructor. It has to be separate from the
    // registry's, because X refuses a key grab only when another client holds the same
    // combination.
    Display* display_;
};

// The settings store as the registry sees it: saved chords in memory, completed by the defaults
// where an action has no entry and no other action holds the default.
struct Store {
    // An action may be missing, which lets its default apply, or be present without a chord, which
    // means the user wants none.
    Shortcuts saved;
    // When set, write answers "disk full" and leaves the saved chords as they were.
    bool writes_fail = false;

    // With nothing saved, CaptureRegion gets its default Super+Shift+Digit1. If another action has
    // that chord saved, CaptureRegion gets none, so one chord does not serve two actions. The
    // clash is looked up in the saved chords, not in the defaults already filled in.
    Shortcuts in_force() const {
        auto entries = saved.entries();
        for (auto action : pimo_capture_core::shortcuts::kActions) {
            auto fallback = default_hotkey(action);
            if (!saved.has_entry(action) && fallback && !saved.user_of(*fallback))
                entries[action] = fallback;
        }
        return Shortcuts(std::move(entries));
    }
    // The callbacks hold a pointer to this Store, so it must stay in place and outlive the
    // registry that is given them.
    SavedChords access() {
        return {.in_force = [this] { return in_force(); },
                .saved = [this] { return saved; },
                .write = [this](const Shortcuts& next) -> std::expected<void, std::string> {
                    if (writes_fail)
                        return std::unexpected("disk full");
                    saved = next;
                    return {};
                }};
    }
};

// Stands in for the shortcuts the desktop keeps for itself. Tests change the list while a registry
// is alive, and the new list counts from its next query.
struct DesktopChords : pimo_capture_core::ports::SystemShortcuts {
    std::vector<Hotkey> used;
    // Answers by position, one flag for each chord asked about: with Digit2 in use, asking for
    // Digit1 and Digit2 gives false, true.
    std::vector<bool> reserved(std::span<const Hotkey> hotkeys) override {
        std::vector<bool> answer;
        for (const auto& hotkey : hotkeys)
            answer.push_back(std::find(used.begin(), used.end(), hotkey) != used.end());
        return answer;
    }
    pimo_capture_core::Result<void> open_keyboard_settings() override { return {}; }
};

// Each test gets a fresh registry and store on the shared desktop. SetUp only connects, so a test
// can first save chords, mark some as used by the desktop or grab them from the other client, and
// then call start().
class HotkeysTest : public ::testing::Test {
  protected:
    void SetUp() override { connect(); }

    // Nothing is grabbed here yet. The callback only records the action, so the order and number
    // of runs can be compared later.
    void connect() {
        auto made = Hotkeys::connect(
            store_.access(), system_, [this](ShortcutAction action) { ran_.push_back(action); },
            desktop().display().c_str());
        ASSERT_TRUE(made.has_value()) << made.error();
        hotkeys_ = std::move(*made);
    }

    // Registers the saved chords and the marker.
    void start() {
        hotkeys_->register_saved();
        // Assigning also writes to the store, so after start() the saved chords hold an entry for
        // OpenMainWindow.
        ASSERT_TRUE(hotkeys_->assign(A::OpenMainWindow, kMarker).has_value());
    }

    // The actions run by the keys pressed so far, less the marker's.
    std::vector<ShortcutAction> ran_until_marker() {
        keyboard_.chord(kMarker, XK_z);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Actions arrive through the GLib main context, so it has to be turned by hand. The turn
        // does not block, and the deadline ends the wait when the marker never comes.
        while ((ran_.empty() || ran_.back() != A::OpenMainWindow) &&
               std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Clearing the record makes each call report only what ran since the one before. After one
        // press of Digit1 the record is CaptureRegion, OpenMainWindow and the answer is
        // CaptureRegion alone; an action run twice would show up twice.
        auto seen = ran_;
        ran_.clear();
        EXPECT_TRUE(!seen.empty() && seen.back() == A::OpenMainWindow) << "no marker";
        if (!seen.empty())
            seen.pop_back();
        return seen;
    }

    // The store and the desktop's chords are declared before the registry, so they are destroyed
    // after it and its callbacks never point to a dead store.
    Store store_;
    std::shared_ptr<DesktopChords> system_ = std::make_shared<DesktopChords>();
    OtherClient keyboard_;
    std::shared_ptr<Hotkeys> hotkeys_;
    std::vector<ShortcutAction> ran_;
};

TEST_F(HotkeysTest, FirstLaunchGrabsTheDefaultChordsAndAPressRunsItsActionOnce) {
    start();
    auto registered = hotkeys_->registrations();
    EXPECT_EQ(registered.at(A::CaptureRegion).hotkey, super_shift("Digit1"));
    EXPECT_EQ(registered.at(A::ToggleRecording).hotkey, super_shift("Digit2"));
    // CaptureFullScreen has no default chord, so with nothing saved it stays unregistered.
    EXPECT_FALSE(registered.contains(A::CaptureFullScreen));
    for (auto action : {A::CaptureRegion, A::ToggleRecording})
        EXPECT_EQ(hotkeys_->problem(action), std::nullopt);

    // The press runs it; the release does nothing.
    keyboard_.chord(super_shift("Digit1"), XK_1);
    EXPECT_EQ(ran_until_marker(), std::vector{A::CaptureRegion});
    keyboard_.chord(super_shift("Digit2"), XK_2);
    EXPECT_EQ(ran_until_marker(), std::vector{A::ToggleRecording});
}

TEST_F(HotkeysTest, AChordHeldByAnotherClientIsUnavailableAndLeftOutOfTheWorkingOnes) {
    // The other client has to hold the chord before start(), or the registry would get it first.
    ASSERT_TRUE(keyboard_.grab(XK_1));
    log::Capture lines;
    start();
    // Freed again at once: the checks below show that the problem found at registration is
    // remembered, not looked up anew.
    keyboard_.ungrab(XK_1);
    EXPECT_EQ(hotkeys_->problem(A::CaptureRegion), HotkeyProblem::Unavailable);
    // Only the start of the line is compared; the reason after the colon is left open.
    EXPECT_EQ(lines.messages(kTarget).front().rfind("could not register the hotkey of "
                                                    "CaptureRegion: ",
                                                    0),
              0u);
    auto working = hotkeys_->effective_shortcuts();
    EXPECT_EQ(working.get(A::CaptureRegion), std::nullopt);
    EXPECT_EQ(working.get(A::ToggleRecording), super_shift("Digit2"));
    // With false as second argument the call only tells whether the chord is one of the working
    // ones; with true it also runs the action.
    EXPECT_FALSE(hotkeys_->on_hotkey(super_shift("Digit1"), false));
    EXPECT_TRUE(hotkeys_->on_hotkey(super_shift("Digit2"), false));
}

TEST_F(HotkeysTest, SavedChordsTheDesktopUsesOrThatNameNoKeyAreNotRegistered) {
    // CaptureRegion is saved as none, CaptureFullScreen has a key name that does not exist, and
    // ToggleRecording has no entry, so it falls back to Digit2, which the desktop uses.
    store_.saved = Shortcuts({{A::CaptureRegion, std::nullopt},
                              {A::CaptureFullScreen, Hotkey{.control = true, .key = "Key1"}}});
    system_->used = {super_shift("Digit2")};
    log::Capture lines;
    start();
    auto registered = hotkeys_->registrations();
    EXPECT_FALSE(registered.contains(A::CaptureRegion));  // saved as none: no default
    EXPECT_FALSE(registered.contains(A::CaptureFullScreen));
    EXPECT_EQ(hotkeys_->problem(A::ToggleRecording), HotkeyProblem::Reserved);
    // An invalid saved chord is reported in the log only, not as a problem of the action.
    EXPECT_EQ(hotkeys_->problem(A::CaptureFullScreen), std::nullopt);
    EXPECT_EQ(lines.messages(kTarget),
              (std::vector<std::string>{
                  "saved hotkey Hotkey { command: false, control: true, option: false, shift: "
                  "false, key: \"Key1\" } of CaptureFullScreen is not a valid shortcut",
                  "the desktop uses the hotkey of ToggleRecording; not registering it"}));
    EXPECT_TRUE(keyboard_.grab(XK_2));  // never grabbed by us
    keyboard_.ungrab(XK_2);
}

TEST_F(HotkeysTest, AssignRefusesInOrderAndLeavesChordsAndGrabsAsTheyWere) {
    start();
    // Set after start(), so the refusal below shows that assign asks the desktop anew instead of
    // relying on what registration found.
    system_->used = {super_shift("KeyR")};
    ASSERT_TRUE(keyboard_.grab(XK_u));
    struct Case {
        ShortcutAction action;
        Hotkey hotkey;
        bool writes_fail;
        IpcError error;
    };
    // Each row passes the checks of the rows before it and fails the next one: a valid chord, not
    // used by another action, not used by the desktop, and a write that succeeds.
    const Case cases[] = {
        {A::CaptureFullScreen, Hotkey{.key = "KeyA"}, false,
         IpcError::invalid_hotkey("letters and digits need Command, Control or Option")},
        {A::CaptureFullScreen, super_shift("Digit2"), false,
         IpcError::shortcut_in_use(A::ToggleRecording)},
        {A::CaptureFullScreen, super_shift("KeyR"), false, IpcError::hotkey_reserved()},
        {A::CaptureRegion, super_shift("KeyY"), true, IpcError::platform("disk full")},
    };
    const auto saved = store_.saved;
    for (const auto& [action, hotkey, writes_fail, error] : cases) {
        store_.writes_fail = writes_fail;
        EXPECT_EQ(hotkeys_->assign(action, hotkey), std::unexpected(error)) << hotkey.key;
    }
    store_.writes_fail = false;
    // Writing works again, so this refusal can only come from the grab the other client holds.
    auto unavailable = hotkeys_->assign(A::CaptureRegion, super_shift("KeyU"));
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().kind(), IpcError::Kind::HotkeyUnavailable);
    keyboard_.ungrab(XK_u);

    EXPECT_EQ(store_.saved, saved);
    EXPECT_EQ(hotkeys_->registrations().at(A::CaptureRegion).hotkey, super_shift("Digit1"));
    // KeyY was free and only its write failed, so the registry must have given up any grab on it.
    EXPECT_TRUE(keyboard_.grab(XK_y)) << "a refused write left its chord grabbed";
    keyboard_.ungrab(XK_y);
    // A real press shows that the old grab is still live, not just listed.
    keyboard_.chord(super_shift("Digit1"), XK_1);
    EXPECT_EQ(ran_until_marker(), std::vector{A::CaptureRegion});
}

TEST_F(HotkeysTest, AssignMovesTheGrabSavesTheChordAndClearsIt) {
    start();
    // The action's own chord: accepted, nothing changes at the service.
    ASSERT_TRUE(hotkeys_->assign(A::CaptureRegion, super_shift("Digit1")).has_value());
    ASSERT_TRUE(hotkeys_->assign(A::CaptureRegion, super_shift("Digit3")).has_value());
    EXPECT_EQ(store_.saved.get(A::CaptureRegion), super_shift("Digit3"));
    EXPECT_TRUE(keyboard_.grab(XK_1)) << "the old chord stayed grabbed";
    keyboard_.ungrab(XK_1);
    keyboard_.chord(super_shift("Digit3"), XK_3);
    EXPECT_EQ(ran_until_marker(), std::vector{A::CaptureRegion});

    ASSERT_TRUE(hotkeys_->assign(A::CaptureRegion, std::nullopt).has_value());
    // The entry stays, without a chord. Were it removed, in_force() would bring the default Digit1
    // back.
    EXPECT_TRUE(store_.saved.has_entry(A::CaptureRegion));
    EXPECT_EQ(store_.saved.get(A::CaptureRegion), std::nullopt);
    EXPECT_FALSE(hotkeys_->registrations().contains(A::CaptureRegion));
    EXPECT_EQ(hotkeys_->problem(A::CaptureRegion), std::nullopt);
    EXPECT_TRUE(keyboard_.grab(XK_3));
    keyboard_.ungrab(XK_3);
}

TEST_F(HotkeysTest, PausingTwiceThenResumingUngrabsAndGrabsOnceAndKeepsReservedChordsOut) {
    system_->used = {super_shift("Digit2")};
    start();
    // Capturing starts after start(), which already logged the reserved chord, so the list shows
    // only what pausing and resuming add.
    log::Capture lines;
    hotkeys_->set_paused(true);
    hotkeys_->set_paused(true);
    EXPECT_TRUE(hotkeys_->is_paused());
    EXPECT_FALSE(hotkeys_->on_hotkey(super_shift("Digit1"), true));
    // While paused another client may take the chord.
    EXPECT_TRUE(keyboard_.grab(XK_1));
    keyboard_.ungrab(XK_1);

    hotkeys_->set_paused(false);
    EXPECT_FALSE(hotkeys_->is_paused());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(lines.messages(kTarget).empty()) << lines.messages(kTarget).front();
    // A refusal is the wanted answer: it proves the registry's connection holds the chord again.
    // Nothing was granted, so there is nothing to ungrab.
    EXPECT_FALSE(keyboard_.grab(XK_1)) << "resuming did not grab the chord again";
    EXPECT_TRUE(keyboard_.grab(XK_2)) << "a reserved chord was grabbed on resume";
    keyboard_.ungrab(XK_2);
    EXPECT_EQ(hotkeys_->problem(A::ToggleRecording), HotkeyProblem::Reserved);
    EXPECT_TRUE(ran_.empty());
}

TEST_F(HotkeysTest, AssignEndsAPause) {
    start();
    hotkeys_->set_paused(true);
    ASSERT_TRUE(hotkeys_->assign(A::CaptureFullScreen, super_shift("Digit5")).has_value());
    EXPECT_FALSE(hotkeys_->is_paused());
    // Digit1 belongs to an action the assignment did not touch; it works again because the whole
    // pause ended.
    keyboard_.chord(super_shift("Digit1"), XK_1);
    keyboard_.chord(super_shift("Digit5"), XK_5);
    EXPECT_EQ(ran_until_marker(), (std::vector{A::CaptureRegion, A::CaptureFullScreen}));
}

TEST_F(HotkeysTest, RefreshFollowsTheDesktopsOwnChords) {
    start();
    system_->used = {super_shift("Digit1")};
    // True means the outcome changed. The second call, with the same desktop chords, finds nothing
    // new and answers false.
    EXPECT_TRUE(hotkeys_->refresh());
    EXPECT_EQ(hotkeys_->problem(A::CaptureRegion), HotkeyProblem::Reserved);
    EXPECT_TRUE(keyboard_.grab(XK_1)) << "a chord the desktop took stayed grabbed";
    keyboard_.ungrab(XK_1);
    EXPECT_FALSE(hotkeys_->refresh());

    system_->used.clear();
    EXPECT_TRUE(hotkeys_->refresh());
    EXPECT_EQ(hotkeys_->problem(A::CaptureRegion), std::nullopt);
    keyboard_.chord(super_shift("Digit1"), XK_1);
    EXPECT_EQ(ran_until_marker(), std::vector{A::CaptureRegion});
}

TEST_F(HotkeysTest, KeysOfAnOpenMenuAreShortcutsOnlyWhenTheirChordWorks) {
    start();
    struct Case {
        Hotkey hotkey;
        bool claimed;
    };
    const Case cases[] = {
        {super_shift("Digit1"), true},
        {super_shift("Digit9"), false},       // no action
        {Hotkey{.key = "ArrowDown"}, false},  // no key of ours
        {Hotkey{.command = true, .key = "Digit1"}, false},
    };
    for (const auto& [hotkey, claimed] : cases)
        EXPECT_EQ(hotkeys_->on_hotkey(hotkey, false), claimed) << hotkey.key;
    EXPECT_TRUE(ran_.empty());
    EXPECT_TRUE(hotkeys_->on_hotkey(super_shift("Digit1"), true));
    // Checked without turning the main context: on_hotkey runs the action before it returns.
    EXPECT_EQ(ran_, std::vector{A::CaptureRegion});
}

}  // namespace
}  // namespace pimo_capture_lib::shortcuts::registry
