/*
 * Exercises global shortcuts against a real X server. OtherClient is a second connection that
 * fakes key presses and takes competing grabs, while the GlobalShortcuts under test reports fired
 * ids into the fixture's list through the GLib main loop. A test registers a chord, plays keys,
 * then calls fired_until_marker(), which uses a chord of its own as an end mark, so that "nothing
 * fired" can be told without guessing a delay. The server is shared by the tests, so changes to
 * lock keys or the keymap have to be undone.
 */
#include "framework/src/global_shortcuts.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/tests/support/services.hpp"

// Xlib defines macros (None, Bool) that clash with GoogleTest's names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pimo_framework::global_shortcuts {
namespace {

// Started on first use and kept until the process ends, so the keymap and lock state carry over
// from one test to the next.
testing::XServer& server() {
    static testing::XServer instance;
    return instance;
}

// A global, because an Xlib error handler is a plain function and gets no user data.
int last_x_error = 0;

// Another X client: presses keys through XTest and grabs chords of its own.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(server().display().c_str())) {
        // The handler counts for the whole process. Xlib's default one would exit on the first
        // refused grab, which some tests provoke on purpose.
        XSetErrorHandler([](Display*, XErrorEvent* error) {
            last_x_error = error->error_code;
            return 0;
        });
    }
    ~OtherClient() { XCloseDisplay(display_); }

    // Gives 0 when no key produces the keysym.
    KeyCode keycode(KeySym keysym) { return XKeysymToKeycode(display_, keysym); }

    void key(KeySym keysym, bool press) {
        XTestFakeKeyEvent(display_, keycode(keysym), press, CurrentTime);
        // Returns once the server has handled the event, so the key comes before whatever is sent
        // after this call, by any client.
        XSync(display_, False);
    }
    void tap(KeySym keysym) {
        key(keysym, true);
        key(keysym, false);
    }
    // The modifiers stay down around the tap, so the server sees the key with the full set held.
    void chord(std::vector<KeySym> modifiers, KeySym keysym) {
        for (auto each : modifiers)
            key(each, true);
        tap(keysym);
        for (auto each : modifiers)
            key(each, false);
    }

    // Changes a single keycode. The first keysym is the plain one, the second the one with Shift,
    // as in {XK_w, XK_W}.
    void set_keysyms(KeyCode keycode, std::vector<KeySym> keysyms) {
        XChangeKeyboardMapping(display_, keycode, static_cast<int>(keysyms.size()), keysyms.data(),
                               1);
        XSync(display_, False);
    }

    void set_repeat(unsigned delay_ms, unsigned interval_ms) {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay_ms, interval_ms);
        XSync(display_, False);
    }

    // True when the server accepted the grab.
    bool grab(unsigned modifiers, int keycode) {
        // A grab request has no reply: a refusal arrives later as an error. The reset drops an
        // older error, and the XSync below brings in this one before it is read.
        last_x_error = 0;
        XGrabKey(display_, keycode, modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
        return last_x_error == 0;
    }
    void ungrab(unsigned modifiers, int keycode) {
        XUngrabKey(display_, keycode, modifiers, DefaultRootWindow(display_));
        XSync(display_, False);
    }

  private:
    Display* display_;
};

// Registers the marker chord, Control+Alt+Shift+KeyZ, before each test. A test must not register
// or play that chord itself, or fired_until_marker() would take it for the end mark.
class GlobalShortcutsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto connected = GlobalShortcuts::connect([this](ShortcutId id) { fired_.push_back(id); },
                                                  server().display().c_str());
        ASSERT_TRUE(connected.has_value()) << connected.error();
        shortcuts_ = std::move(*connected);
        auto marker = shortcuts_->register_chord(kControl | kAlt | kShift, "KeyZ");
        ASSERT_TRUE(marker.has_value()) << marker.error().message;
        marker_ = *marker;
    }

    // Presses the marker chord and runs the main loop until it arrives: every key event sent
    // before it has then been handled, since the server keeps their order.
    std::vector<ShortcutId> fired_until_marker() {
        keyboard_.chord({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_z);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::find(fired_.begin(), fired_.end(), marker_) == fired_.end() &&
               std::chrono::steady_clock::now() < deadline) {
            // The iteration does not block, so the deadline is checked even when no event comes;
            // the short sleep avoids a busy loop.
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Copied before clearing, so the next call starts from an empty list.
        auto seen = fired_;
        fired_.clear();
        // The marker must be there and be the last entry: an id behind it would belong to keys
        // played after it. It is then removed, so callers compare their own ids alone.
        EXPECT_FALSE(seen.empty() || seen.back() != marker_) << "the marker chord never arrived";
        if (!seen.empty() && seen.back() == marker_)
            seen.pop_back();
        return seen;
    }

    OtherClient keyboard_;
    std::unique_ptr<GlobalShortcuts> shortcuts_;
    std::vector<ShortcutId> fired_;
    ShortcutId marker_ = 0;
};

// Names are matched exactly: "F01" and "Keya" have no code. Codes do not follow the names evenly
// either: Digit0 comes after Digit9, and F13 does not continue from F12 (0x45) but starts at 0x68.
TEST(GlobalShortcutKeys, KeyNamesHaveFixedCodesAndIdsCarryTheModifiers) {
    struct Case {
        std::string_view name;
        std::optional<std::uint8_t> code;
    };
    for (auto [name, code] : std::vector<Case>{{"KeyA", 0x04},
                                               {"KeyZ", 0x1D},
                                               {"Digit1", 0x1E},
                                               {"Digit9", 0x26},
                                               {"Digit0", 0x27},
                                               {"F1", 0x3A},
                                               {"F12", 0x45},
                                               {"F13", 0x68},
                                               {"F20", 0x6F},
                                               {"F0", std::nullopt},
                                               {"F21", std::nullopt},
                                               {"F01", std::nullopt},
                                               {"Keya", std::nullopt},
                                               {"A", std::nullopt},
                                               {"Digit10", std::nullopt},
                                               {"", std::nullopt}}) {
        EXPECT_EQ(key_code(name), code) << name;
    }
    // The key code fits in 8 bits and the modifiers start at bit 16, so the two parts cannot
    // overlap.
    EXPECT_EQ(shortcut_id(kSuper | kShift, 0x1E), (ShortcutId{kSuper | kShift} << 16) | 0x1E);
}

TEST_F(GlobalShortcutsTest, EachPressReachesTheHandlerOnceWithTheChordsId) {
    struct Case {
        Modifiers modifiers;
        std::string_view key;
        std::vector<KeySym> held;
        KeySym keysym;
    };
    std::vector<Case> cases{
        {kSuper | kShift, "Digit1", {XK_Super_L, XK_Shift_L}, XK_1},
        {kControl | kAlt, "KeyK", {XK_Control_L, XK_Alt_L}, XK_k},
        {0, "F5", {}, XK_F5},
    };
    // Chords from earlier rounds stay registered, so each round also shows that they do not fire
    // along with the new one.
    for (auto& each : cases) {
        auto id = shortcuts_->register_chord(each.modifiers, each.key);
        ASSERT_TRUE(id.has_value()) << each.key << ": " << id.error().message;
        EXPECT_EQ(*id, shortcut_id(each.modifiers, *key_code(each.key)));
        keyboard_.chord(each.held, each.keysym);
        EXPECT_EQ(fired_until_marker(), std::vector<ShortcutId>{*id}) << each.key;
    }
    // Other modifiers make another chord.
    keyboard_.chord({XK_Super_L}, XK_1);
    // Super+Shift+Digit1 is still registered, so this shows that a chord with one of its modifiers
    // missing does not count.
    EXPECT_TRUE(fired_until_marker().empty());
}

TEST_F(GlobalShortcutsTest, AutoRepeatedPressesAreIgnored) {
    auto id = shortcuts_->register_chord(kSuper, "KeyR");
    ASSERT_TRUE(id.has_value());
    // Holding the key makes the server repeat it every 10 ms after 20 ms.
    keyboard_.set_repeat(20, 10);
    keyboard_.key(XK_Super_L, true);
    keyboard_.key(XK_r, true);
    // After the first 20 ms this leaves about 180 ms, or some 18 repeats, of which none may reach
    // the handler.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keyboard_.key(XK_r, false);
    keyboard_.key(XK_Super_L, false);
    EXPECT_EQ(fired_until_marker(), std::vector<ShortcutId>{*id});
}

// X counts Caps Lock and Num Lock as modifiers, and a grab matches its modifier set exactly. A
// grab of the plain chord alone would therefore miss the press while either is on.
TEST_F(GlobalShortcutsTest, FiresWithNumLockAndCapsLockOn) {
    auto id = shortcuts_->register_chord(kSuper | kShift, "KeyS");
    ASSERT_TRUE(id.has_value());
    for (auto locks : std::vector<std::vector<KeySym>>{
             {XK_Caps_Lock}, {XK_Num_Lock}, {XK_Caps_Lock, XK_Num_Lock}}) {
        for (auto each : locks)
            keyboard_.tap(each);
        keyboard_.chord({XK_Super_L, XK_Shift_L}, XK_s);
        EXPECT_EQ(fired_until_marker(), std::vector<ShortcutId>{*id}) << locks.size();
        // A second tap turns the lock off again; otherwise it would still be on in the next round
        // and in later tests.
        for (auto each : locks)
            keyboard_.tap(each);
    }
}

TEST_F(GlobalShortcutsTest, AChordAnotherClientHoldsIsUnavailableAndLeavesNoGrab) {
    auto keycode = keyboard_.keycode(XK_2);
    // Takes the chord without locks only. Its variants with Caps Lock or Num Lock remain free, so
    // the registration can get part of what it wants and has to undo it.
    ASSERT_TRUE(keyboard_.grab(ShiftMask | Mod4Mask, keycode));
    auto refused = shortcuts_->register_chord(kSuper | kShift, "Digit2");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Failure::Kind::Unavailable);
    EXPECT_FALSE(shortcuts_->is_registered(shortcut_id(kSuper | kShift, *key_code("Digit2"))));
    // The lock combinations it did get were given back.
    EXPECT_TRUE(keyboard_.grab(ShiftMask | Mod4Mask | LockMask, keycode));
    EXPECT_TRUE(keyboard_.grab(ShiftMask | Mod4Mask | Mod2Mask, keycode));
}

// The marker's Control comes with Alt and Shift, which is another modifier set, so it does not
// stand in the way of the grab on Control alone.
TEST_F(GlobalShortcutsTest, AKeyWithoutKeycodeIsUnavailableAndGrabsNothing) {
    // The default keymap of Xvfb has no key producing F13.
    ASSERT_EQ(keyboard_.keycode(XK_F13), 0);
    auto refused = shortcuts_->register_chord(kControl, "F13");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Failure::Kind::Unavailable);
    // Keycode 0 would have been a grab of every key with Control.
    EXPECT_TRUE(keyboard_.grab(ControlMask, AnyKey));
    keyboard_.ungrab(ControlMask, AnyKey);
}

TEST_F(GlobalShortcutsTest, UnregisteringReleasesTheChord) {
    auto id = shortcuts_->register_chord(kAlt, "KeyU");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(shortcuts_->unregister(*id).has_value());
    keyboard_.chord({XK_Alt_L}, XK_u);
    EXPECT_TRUE(fired_until_marker().empty());
    // The other client can take these only if the service let go of both the plain chord and its
    // variant with the locks.
    EXPECT_TRUE(keyboard_.grab(Mod1Mask, keyboard_.keycode(XK_u)));
    EXPECT_TRUE(keyboard_.grab(Mod1Mask | LockMask | Mod2Mask, keyboard_.keycode(XK_u)));
    // The id is forgotten after the first call, so a second one reports an error instead of
    // passing silently.
    EXPECT_EQ(shortcuts_->unregister(*id).error().kind, Failure::Kind::NotRegistered);
}

TEST_F(GlobalShortcutsTest, FollowsTheKeyWhenTheKeymapChanges) {
    auto id = shortcuts_->register_chord(kSuper, "KeyQ");
    ASSERT_TRUE(id.has_value());
    // Another layout: the key that produced "q" now produces "w", and the other way round.
    auto q = keyboard_.keycode(XK_q);
    auto w = keyboard_.keycode(XK_w);
    // Both the plain and the Shift keysym are swapped, as on a real layout.
    keyboard_.set_keysyms(q, {XK_w, XK_W});
    keyboard_.set_keysyms(w, {XK_q, XK_Q});
    // The rest means nothing unless the swap took effect: "q" must now come from the key that used
    // to give "w".
    ASSERT_EQ(keyboard_.keycode(XK_q), w);
    // Once the marker is back, the keymap change that went before it has been taken in.
    EXPECT_TRUE(fired_until_marker().empty());
    keyboard_.chord({XK_Super_L}, XK_q);
    EXPECT_EQ(fired_until_marker(), std::vector<ShortcutId>{*id});
    // This plays the physical key that was grabbed at first. Silence shows that the old grab was
    // dropped, not just a new one added.
    keyboard_.chord({XK_Super_L}, XK_w);
    EXPECT_TRUE(fired_until_marker().empty());
    // The keymap belongs to the shared server, so it is put back for later tests.
    keyboard_.set_keysyms(q, {XK_q, XK_Q});
    keyboard_.set_keysyms(w, {XK_w, XK_W});
}

// InvalidChord is for a key name or modifier bit the service does not know. A known key that the
// server cannot provide, such as F13 above, is Unavailable instead.
TEST_F(GlobalShortcutsTest, RefusesWhatIsNoChord) {
    EXPECT_EQ(shortcuts_->register_chord(kSuper, "Enter").error().kind,
              Failure::Kind::InvalidChord);
    EXPECT_EQ(shortcuts_->register_chord(1 << 7, "KeyA").error().kind, Failure::Kind::InvalidChord);
}

}  // namespace
}  // namespace pimo_framework::global_shortcuts
