// The input of a recorded segment on an X server of the test's own: keys, clicks, drags and the
// pointer produced with XTest by another X client, the chunks they end up in and the cursor
// images beside them.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform-linux/native/src/recording/RawInput.hpp"
#include "platform-linux/native/src/recording/RecordedEventReader.hpp"
#include "platform-linux/native/src/recording/RecordingInputCapture.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

// After Xlib (x_test_support.hpp includes it last).
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pimo_capture_native {
namespace {

using pimo_capture_project_storage::testing_support::TempDir;
using testing::desktop;
using testing::OwnClient;
using testing::TestWindow;
using testing::WindowClient;
using Kind = RecordedInputEvent::Kind;
using Texts = std::vector<std::string>;

// Runs the main context for `ms` milliseconds.
void pump(int ms) {
    // The deadline is looked at only between rounds. Each round runs every source that is ready
    // without blocking and then sleeps 2 ms, so a call lasts at least the time asked for and can
    // overrun by one round. The steady clock keeps a change of the wall clock from stretching or
    // cutting the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The input of another X client, through XTest.
class Input {
  public:
    Input() { std::ignore = desktop(); }
    Display* display() const { return client_.display(); }
    void key(KeySym symbol, bool down) {
        // XTest takes a keycode, so the symbol is looked up in the keyboard mapping of this
        // connection. A symbol the layout lacks gives keycode 0, which is why the layout test
        // below looks its key up in advance. XSync returns once the server has handled the
        // request, so the order of calls is the order of events.
        XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), symbol), down, CurrentTime);
        XSync(display(), False);
    }
    // Presses in the order given and releases in reverse, so the modifiers enclose the last key:
    // Control, Shift, b go down and b, Shift, Control come up. The final pump gives sources on the
    // main context time to take the events in before the next input.
    void tap(std::initializer_list<KeySym> chord) {
        for (KeySym symbol : chord)
            key(symbol, true);
        for (auto it = std::rbegin(chord); it != std::rend(chord); ++it)
            key(*it, false);
        pump(30);
    }
    void button(unsigned int number, bool down) {
        // Does not run the main context, so a caller that needs the press handled before its next
        // step has to pump itself.
        XTestFakeButtonEvent(display(), number, down, CurrentTime);
        XSync(display(), False);
    }
    // The pause is short on purpose: three clicks in a row must stay close enough together to
    // count as a double and then a triple click.
    void click(unsigned int number) {
        button(number, true);
        button(number, false);
        pump(20);
    }
    void moveTo(int x, int y) {
        // Screen -1 stands for the screen the pointer is on; x and y are absolute positions in its
        // root window.
        XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
        XSync(display(), False);
        pump(20);
    }

  private:
    OwnClient client_;
};

// One recording with its own package directory. Members are destroyed in reverse order, so the
// capture goes before the directory it writes to. The epoch is read before the constructor body
// runs, and event times in the tests count from it.
struct Recording {
    TempDir package;
    std::shared_ptr<RecordingFramePlacement> placement =
        std::make_shared<RecordingFramePlacement>();
    std::unique_ptr<RecordingInputCapture> capture;
    std::int64_t epochUs = hostTimeUs();

    // With geometry, screen and content are the same rectangle at scale 1, so recorded positions
    // equal root window positions. Without it the capture gets a null placement and has only the
    // pixel size to go by.
    explicit Recording(RecordingInputRequest request, bool withGeometry = true,
                       double pixelsWidth = 1920, double pixelsHeight = 1080) {
        if (withGeometry)
            placement->update(
                {.screen = {0, 0, 1920, 1080}, .content = {0, 0, 1920, 1080}, .scale = 1});
        // A failed start is reported here but leaves the capture null, as a constructor cannot end
        // the test. Each test therefore asserts the capture before it uses it.
        auto started =
            RecordingInputCapture::start(request, pixelsWidth, pixelsHeight, recordingTime(epochUs),
                                         package.path(), 0, withGeometry ? placement : nullptr);
        EXPECT_TRUE(started) << started.error().message;
        if (started)
            capture = std::move(*started);
    }

    // Turns the callback into a plain return value by running the main context until the answer
    // arrives, for at most 500 rounds of 10 ms, about 5 seconds. After that the expectation fails
    // and an empty result is returned, so the caller's own checks still run.
    RecordingInputResult finish() {
        std::optional<RecordingInputResult> result;
        capture->finish(recordingTime(hostTimeUs()),
                        [&result](RecordingInputResult done) { result = std::move(done); });
        for (int i = 0; i < 500 && !result; ++i)
            pump(10);
        EXPECT_TRUE(result);
        return result.value_or(RecordingInputResult{});
    }

    // Every event once: each chunk's own interval (its history lies before its start).
    std::vector<RecordedInputEvent> events(const RecordingInputResult& result) {
        auto reader = RecordedEventReader::create(package.path(), result.chunks);
        EXPECT_TRUE(reader);
        std::vector<RecordedInputEvent> all;
        for (const RecordedEventChunk& chunk : result.chunks) {
            auto events = (*reader)->events(chunk.startUs);
            EXPECT_TRUE(events) << events.error().message;
            for (const RecordedInputEvent& event : *events) {
                // A chunk that starts at 2,000,000 can also hold a click from 300,000. That click
                // was already collected from the first chunk, and without this test it would be
                // counted twice.
                if (event.timeUs >= chunk.startUs)
                    all.push_back(event);
            }
        }
        return all;
    }
};

// Keeps the labels of the keys events only, in recorded order. Clicks and drags that are shown as
// keystrokes arrive as such events too, beside their events of kind click.
std::vector<Texts> shownKeys(const std::vector<RecordedInputEvent>& events) {
    std::vector<Texts> shown;
    for (const RecordedInputEvent& event : events) {
        if (event.kind == Kind::keys)
            shown.push_back(*event.keys);
    }
    return shown;
}

std::size_t count(const std::vector<RecordedInputEvent>& events, Kind kind) {
    // The algorithm returns a signed count; the cast lets callers compare with unsigned literals
    // without a sign warning.
    return static_cast<std::size_t>(std::ranges::count(events, kind, &RecordedInputEvent::kind));
}

RecordingInputRequest displayRequest(KeystrokeMode mode) {
    // The display form of a request: no window and an empty rectangle. Further down, kind 0 goes
    // with a rectangle and kind 2 with a window id.
    return {.kind = 1, .display = 0, .window = 0, .rect = {}, .keystrokes = mode};
}

TEST(ServerClock, UnwrapsTheServersMillisecondsNearTheHostClock) {
    // The server's time is a 32-bit count of milliseconds, so it starts again from 0 after
    // 4,294,967,296 ms, about 49.7 days.
    constexpr std::int64_t kWrap = std::int64_t{1} << 32;
    struct Case {
        std::uint32_t serverMs;
        std::int64_t receiptUs;
        std::int64_t hostUs;
    };
    // The expected time is the one nearest the receipt whose low 32 bits match the server's count.
    // In the second row 0xFFFFFFF0 is 16 below the wrap and the receipt is 5 ms after it, so the
    // event is 21 ms old. Taking the receipt's own round instead would put it almost 50 days in
    // the future.
    const Case cases[] = {
        {1'000, 1'000'500, 1'000'000},
        // Received just after the 32-bit count wrapped, sent just before.
        {0xFFFF'FFF0u, (kWrap + 5) * 1'000, (kWrap - 16) * 1'000},
        // Sent just after the wrap, received at 3 × 2^32 ms.
        {3, (3 * kWrap + 10) * 1'000, (3 * kWrap + 3) * 1'000},
    };
    for (const Case& c : cases) {
        // A new clock for each row, because the first event settles how a clock treats the later
        // ones.
        ServerClock clock;
        EXPECT_EQ(clock.hostUs(c.serverMs, c.receiptUs), c.hostUs) << c.serverMs;
    }
    // A server counting on another clock: receipt times, decided by its first event.
    ServerClock other;
    // 5 ms on the server against a receipt at 10,000 seconds: far too wide a gap for a delay in
    // delivery, so the receipt time is returned unchanged.
    EXPECT_EQ(other.hostUs(5, 10'000'000'000), 10'000'000'000);
    EXPECT_EQ(other.hostUs(10'000'000, 10'000'000'000), 10'000'000'000);
}

TEST(RecordingInputCapture, KeysClicksAndDragsInModeAll) {
    Input input;
    // Puts the pointer where the drag at the end of the test starts, so that its distances can be
    // read off the x values.
    input.moveTo(100, 100);
    Recording recording(displayRequest(KeystrokeMode::all));
    ASSERT_TRUE(recording.capture);
    EXPECT_TRUE(recording.capture->keyboardCaptured());
    input.tap({XK_a});
    input.tap({XK_Control_L, XK_Shift_L, XK_b});
    input.tap({XK_Return});
    // A held key repeats as presses without releases: one press, one release.
    input.key(XK_c, true);
    for (int i = 0; i < 3; ++i)
        input.key(XK_c, true);
    input.key(XK_c, false);
    pump(30);
    input.click(4);  // the wheel
    input.click(5);
    input.click(8);  // a side button: a click of button 3, no keystroke
    input.click(1);
    input.click(1);
    input.click(1);
    // Half a second ends the run of clicks. Without it the next press could be counted as a
    // continuation of the triple click.
    pump(500);
    input.click(3);
    pump(500);
    // A drag: 5 pixels is not one yet, 9 is.
    input.button(1, true);
    // From x = 100 these moves reach distances of 5, 9 and 30 pixels. The last one goes on with a
    // drag already under way and must not add a second "Drag".
    input.moveTo(105, 100);
    input.moveTo(109, 100);
    input.moveTo(130, 100);
    input.button(1, false);
    pump(50);

    auto result = recording.finish();
    // The warning is dereferenced only when the expectation fails, and then it holds a value.
    EXPECT_FALSE(result.warning) << *result.warning;
    auto events = recording.events(result);
    // The last two entries come from one gesture: the press is shown as "Click" at once, and
    // "Drag" follows when the pointer has moved far enough.
    EXPECT_EQ(shownKeys(events), (std::vector<Texts>{{"A"},
                                                     {"⌃", "⇧", "B"},
                                                     {"↩"},
                                                     {"C"},
                                                     {"Click"},
                                                     {"Double click"},
                                                     {"Triple click"},
                                                     {"Right click"},
                                                     {"Click"},
                                                     {"Drag"}}));
    // One release for each of the four key taps. The modifiers of the chord add none of their own,
    // nor do the mouse buttons.
    EXPECT_EQ(count(events, Kind::release), 4u);
    // Wheel turns give no click; the side button, three left, one right and the drag's press give
    // a down and an up each.
    EXPECT_EQ(count(events, Kind::click), 12u);
    std::vector<std::int64_t> buttons;
    for (const RecordedInputEvent& event : events) {
        if (event.kind != Kind::click)
            continue;
        // An event without a button is entered as -1, so it shows up as a mismatch in the list
        // below.
        buttons.push_back(event.button.value_or(-1));
        EXPECT_TRUE(event.x && event.y);
    }
    // Recorded numbers differ from X's: X button 1 becomes 0, button 3 becomes 1 and the side
    // button 8 becomes 3. Each appears twice, for down and up.
    EXPECT_EQ(buttons, (std::vector<std::int64_t>{3, 3, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}));
}

TEST(RecordingInputCapture, ModeShortcutsShowsChordsAndNotableActionsOnly) {
    Input input;
    input.moveTo(200, 200);
    Recording recording(displayRequest(KeystrokeMode::shortcuts));
    ASSERT_TRUE(recording.capture);
    // The first three taps are plain typing, with Shift counted as part of it, and must leave
    // nothing. The next three are shown because of Super, because Escape is notable by itself, and
    // because Control turns the space into a chord.
    input.tap({XK_a});
    input.tap({XK_Shift_L, XK_a});
    input.tap({XK_space});
    input.tap({XK_Super_L, XK_a});
    input.tap({XK_Escape});
    input.tap({XK_Control_L, XK_space});
    // A left click is not notable in this mode, while the right click after it is. The pause keeps
    // the two apart.
    input.click(1);
    pump(500);
    input.click(3);
    auto events = recording.events(recording.finish());
    EXPECT_EQ(shownKeys(events),
              (std::vector<Texts>{{"⌘", "A"}, {"⎋"}, {"⌃", "Space"}, {"Right click"}}));
    // Releases only of shown keys.
    EXPECT_EQ(count(events, Kind::release), 3u);
}

TEST(RecordingInputCapture, KeysHeldBackWhileAnotherClientGrabsTheKeyboard) {
    Input input;
    OwnClient other;
    const Window window = other.showWindow(300, 300, 100, 100, 0x336699);
    XSetInputFocus(other.display(), window, RevertToPointerRoot, CurrentTime);
    XSync(other.display(), False);
    pump(200);
    Recording recording(displayRequest(KeystrokeMode::all));
    ASSERT_TRUE(recording.capture);
    // A key before the grab shows that recording works, so the missing ones later can be put down
    // to the grab.
    input.tap({XK_a});
    // The grab has to succeed, or the two keys below would be recorded as usual and the test would
    // show nothing about grabs.
    ASSERT_EQ(XGrabKeyboard(other.display(), other.root(), False, GrabModeAsync, GrabModeAsync,
                            CurrentTime),
              GrabSuccess);
    XSync(other.display(), False);
    pump(100);
    input.tap({XK_s});
    input.tap({XK_e});
    XUngrabKeyboard(other.display(), CurrentTime);
    XSync(other.display(), False);
    pump(100);
    // A key after the grab has ended: recording has to resume by itself within the same segment.
    input.tap({XK_d});
    auto result = recording.finish();
    EXPECT_EQ(result.warning,
              "Keystrokes were not recorded while another application held the keyboard");
    auto events = recording.events(result);
    EXPECT_EQ(shownKeys(events), (std::vector<Texts>{{"A"}, {"D"}}));
    // Releases belong to A and D. The held back keys leave neither a press nor a lone release.
    EXPECT_EQ(count(events, Kind::release), 2u);
}

// The test desktop's left monitor, which the region and display requests name.
std::uint32_t leftMonitor() {
    auto connection = x11::connect();
    EXPECT_TRUE(connection);
    auto monitors = connection ? activeMonitors(**connection) : std::nullopt;
    EXPECT_TRUE(monitors && !monitors->empty());
    // Without a monitor the expectation above has already failed; 0 lets the calling test go on to
    // its own checks.
    return monitors && !monitors->empty() ? monitors->front().id : 0;
}

TEST(RecordingInputCapture, ChunksEveryTwoSecondsWithHistoryTheLastPointerAndCursors) {
    Input input;
    input.moveTo(150, 200);
    // No frame geometry yet: the region (100, 100, 400 × 300) is fitted into 800 × 600 pixels.
    Recording recording({.kind = 0,
                         .display = leftMonitor(),
                         .rect = {100, 100, 400, 300},
                         .keystrokes = KeystrokeMode::off},
                        false, 800, 600);
    ASSERT_TRUE(recording.capture);
    EXPECT_FALSE(recording.capture->keyboardCaptured());
    // Together with the time taken after the click this brackets the event in recording time,
    // counted from the epoch.
    const std::int64_t before = hostTimeUs() - recording.epochUs;
    input.click(1);
    const std::int64_t after = hostTimeUs() - recording.epochUs;
    // Typed with keystrokes off; the count of keys events below has to stay 0.
    input.tap({XK_a});
    // Over a window with a cursor of its own: a second cursor image.
    OwnClient other;
    const Window window = other.showWindow(600, 600, 100, 100, 0x884422);
    XDefineCursor(other.display(), window, XCreateFontCursor(other.display(), 60));
    XSync(other.display(), False);
    // The region spans 100 to 500 across and 100 to 400 down, so this point is outside it, and the
    // move to (160, 200) comes back in.
    input.moveTo(650, 650);
    pump(200);
    input.moveTo(160, 200);
    // Long enough for chunks to close at about 2 and 4 seconds, with the remainder written as a
    // third one by the finish.
    pump(4'300);
    auto result = recording.finish();
    EXPECT_FALSE(result.warning);
    ASSERT_GE(result.chunks.size(), 3u);
    EXPECT_EQ(result.chunks[0].startUs, 0);
    EXPECT_GE(result.chunks[0].endUs, 2'000'000);
    EXPECT_LT(result.chunks[0].endUs, 2'200'000);
    // Chunks meet without gap or overlap. The events helper relies on this to find each event in
    // exactly one interval.
    for (std::size_t i = 1; i < result.chunks.size(); ++i)
        EXPECT_EQ(result.chunks[i].startUs, result.chunks[i - 1].endUs);

    auto events = recording.events(result);
    ASSERT_FALSE(events.empty());
    const RecordedInputEvent& first = events.front();
    EXPECT_EQ(first.kind, Kind::pointer);
    EXPECT_LT(first.timeUs, 100'000);
    // Two pixels to a point, as 800 / 400 = 2. The pointer at (150, 200) is 50 and 100 points into
    // the region, which gives (100, 200).
    EXPECT_EQ(first.x, 100.0);
    EXPECT_EQ(first.y, 200.0);
    EXPECT_EQ(first.scale, 2.0);
    EXPECT_EQ(count(events, Kind::keys), 0u);
    // Outside the region the pointer has no position, once.
    EXPECT_EQ(
        std::ranges::count_if(
            events, [](const RecordedInputEvent& e) { return e.kind == Kind::pointer && !e.x; }),
        1);
    auto click = std::ranges::find(events, Kind::click, &RecordedInputEvent::kind);
    ASSERT_NE(click, events.end());
    // The 5 ms of slack on either side allow for event times that derive from a server clock
    // counting whole milliseconds.
    EXPECT_GE(click->timeUs, before - 5'000);
    EXPECT_LE(click->timeUs, after + 5'000);
    EXPECT_EQ(click->button, 0);

    // The second chunk repeats the click and holds the last pointer event before it.
    auto reader = RecordedEventReader::create(recording.package.path(), result.chunks);
    auto second = (*reader)->events(result.chunks[1].startUs);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::ranges::count_if(*second,
                                    [&](const RecordedInputEvent& e) {
                                        return e.kind == Kind::pointer &&
                                               e.timeUs < result.chunks[1].startUs;
                                    }),
              1);
    // Two events, the down and the up of the one click made in the first chunk.
    EXPECT_EQ(std::ranges::count(*second, Kind::click, &RecordedInputEvent::kind), 2);

    // One image per cursor, each event's cursor among them.
    const auto& cursors = recording.capture->cursors();
    // The cursor at the start and the one over the window. Coming back to the first adds no third
    // entry.
    EXPECT_EQ(cursors.size(), 2u);
    for (const auto& [id, asset] : cursors) {
        EXPECT_EQ(asset.path, "inputs/cursors/" + id + ".png");
        EXPECT_TRUE(std::filesystem::is_regular_file(recording.package / asset.path));
        EXPECT_GT(asset.width, 0);
    }
    // Counting the files as well shows that nothing besides the listed images was left in the
    // directory.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(recording.package / "inputs/cursors"),
                      std::filesystem::directory_iterator()),
        2);
    for (const RecordedInputEvent& event : events) {
        if (event.kind == Kind::pointer) {
            EXPECT_TRUE(event.cursor && cursors.contains(*event.cursor));
        }
    }

    // A second finish writes nothing and answers the same.
    std::optional<RecordingInputResult> again;
    recording.capture->finish(recordingTime(hostTimeUs()),
                              [&again](RecordingInputResult done) { again = std::move(done); });
    for (int i = 0; i < 100 && !again; ++i)
        pump(10);
    // A call that is never answered leaves the optional empty, and an empty optional does not
    // equal a result, so this also checks that the callback ran.
    EXPECT_EQ(again, result);
}

// A 16 × 16 cursor of one bitmap with its hot spot at (hot, hot).
Cursor squareCursor(Display* display, Window window, unsigned int hot) {
    // 16 rows of 16 pixels at one bit each take 32 bytes; those not listed are zero.
    static const char bits[32] = {'\xff', '\x0f', '\x01', '\x08'};
    Pixmap pixmap = XCreateBitmapFromData(display, window, bits, 16, 16);
    XColor black{};
    XColor white{};
    white.red = white.green = white.blue = 0xffff;
    // The same bitmap serves as shape and mask, so just its set bits are drawn, in black, and the
    // rest is transparent. White has to be passed but never shows. The pixmap may be freed
    // straight afterwards, as the cursor no longer needs it.
    Cursor cursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &white, hot, hot);
    XFreePixmap(display, pixmap);
    return cursor;
}

TEST(RecordingInputCapture, OneImagePerCursorAndHotSpot) {
    Input input;
    OwnClient other;
    const Window left = other.showWindow(1000, 100, 100, 100, 0x202020);
    const Window right = other.showWindow(1200, 100, 100, 100, 0x404040);
    const Window again = other.showWindow(1400, 100, 100, 100, 0x606060);
    XDefineCursor(other.display(), left, squareCursor(other.display(), left, 1));
    XDefineCursor(other.display(), right, squareCursor(other.display(), right, 3));
    // The same image and hot spot under another cursor: no new file.
    XDefineCursor(other.display(), again, squareCursor(other.display(), again, 1));
    XSync(other.display(), False);
    // The pointer rests on the first window before the recording starts, so that no other cursor
    // is recorded ahead of it.
    input.moveTo(1050, 150);
    Recording recording(displayRequest(KeystrokeMode::off));
    ASSERT_TRUE(recording.capture);
    pump(100);
    input.moveTo(1250, 150);
    pump(100);
    input.moveTo(1450, 150);
    pump(100);
    recording.finish();
    const auto& cursors = recording.capture->cursors();
    ASSERT_EQ(cursors.size(), 2u);
    // The checks below need the ids in sorted order: with equal digests, "-100-100" comes before
    // "-300-300".
    const std::string first = cursors.begin()->first;
    const std::string second = std::next(cursors.begin())->first;
    // One digest, two hot spots (in points × 100).
    EXPECT_EQ(first.substr(0, 65), second.substr(0, 65));
    // The digest is 64 characters long, so the suffix starts at index 64 with its dash. A hot spot
    // at 1 point is written as 100.
    EXPECT_EQ(first.substr(64), "-100-100");
    EXPECT_EQ(second.substr(64), "-300-300");
    EXPECT_EQ(cursors.begin()->second.width, 16);
    EXPECT_EQ(cursors.begin()->second.hotspotX, 1);
}

TEST(RecordingInputCapture, NoClickOrKeystrokeFromPressesOnOurOwnWindows) {
    Input input;
    OwnClient own;
    own.showWindow(500, 500, 100, 100, 0x00ff00);
    // An unmanaged one too, as the recording's controls are.
    own.showPanel(800, 500, 100, 50, 0xff0000);
    input.moveTo(550, 550);
    Recording recording(displayRequest(KeystrokeMode::all));
    ASSERT_TRUE(recording.capture);
    input.click(1);
    // Pressed on ours, dragged off and released elsewhere: no drag, no lone release.
    input.moveTo(850, 520);
    input.button(1, true);
    pump(100);  // where a press lands is read when it is handled
    // Both moves go far beyond the distance that makes a drag, so it is the place of the press
    // that has to suppress it.
    input.moveTo(700, 700);
    input.moveTo(650, 650);
    input.button(1, false);
    pump(500);
    input.moveTo(450, 450);
    // A click outside both windows, to show that the capture was working all along. It alone
    // accounts for the label and the two click events below.
    input.click(1);
    auto events = recording.events(recording.finish());
    EXPECT_EQ(shownKeys(events), (std::vector<Texts>{{"Click"}}));
    EXPECT_EQ(count(events, Kind::click), 2u);
    for (const RecordedInputEvent& event : events) {
        if (event.kind == Kind::click) {
            EXPECT_EQ(event.x, 450.0);
        }
    }
}

void activate(std::uint32_t window) {
    // The sync option waits until the window is active, so keys sent afterwards go to it. A failed
    // assertion leaves this helper only; the calling test carries on.
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + std::to_string(window)).c_str()), 0);
    pump(100);
}

TEST(RecordingInputCapture, AWindowRecordingKeepsKeysOfItsApplicationOnly) {
    Input input;
    // Two separate clients stand for two applications, each with one window.
    WindowClient recorded({TestWindow(100, 100, 300, 200, 0xaa0000, "Recorded")});
    WindowClient elsewhere({TestWindow(500, 100, 300, 200, 0x0000aa, "Elsewhere")});
    activate(recorded.ids()[0]);
    Recording recording({.kind = 2,
                         .display = 0,
                         .window = recorded.ids()[0],
                         .rect = {},
                         .keystrokes = KeystrokeMode::all});
    ASSERT_TRUE(recording.capture);
    input.tap({XK_a});
    activate(elsewhere.ids()[0]);
    input.tap({XK_b});
    activate(recorded.ids()[0]);
    // Back in the recorded application keys must count again; B, typed in the other one, is
    // dropped.
    input.tap({XK_c});
    auto events = recording.events(recording.finish());
    EXPECT_EQ(shownKeys(events), (std::vector<Texts>{{"A"}, {"C"}}));
}

TEST(RecordingInputCapture, LabelsFollowTheKeyboardLayout) {
    Input input;
    Recording recording(displayRequest(KeystrokeMode::all));
    ASSERT_TRUE(recording.capture);
    const std::string display = desktop().display();
    // On the Russian layout the key of Latin A types Ф.
    const KeyCode a = XKeysymToKeycode(input.display(), XK_a);
    ASSERT_EQ(std::system(("setxkbmap -display " + display + " ru").c_str()), 0);
    pump(100);
    // Sent by keycode and not through the helper, whose lookup by symbol depends on the layout in
    // force.
    XTestFakeKeyEvent(input.display(), a, True, CurrentTime);
    XTestFakeKeyEvent(input.display(), a, False, CurrentTime);
    XSync(input.display(), False);
    pump(50);
    // A second change during the same recording: the label of Q shows that the capture follows
    // each switch and not just the first.
    ASSERT_EQ(std::system(("setxkbmap -display " + display + " us").c_str()), 0);
    pump(100);
    input.tap({XK_q});
    auto events = recording.events(recording.finish());
    EXPECT_EQ(shownKeys(events), (std::vector<Texts>{{"Ф"}, {"Q"}}));
}

}  // namespace
}  // namespace pimo_capture_native
