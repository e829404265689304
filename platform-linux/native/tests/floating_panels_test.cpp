// The quick-access shelf with its cards and the toast on the test's X desktop (two monitors,
// openbox, a dock whose strut makes the work area smaller than the monitors), driven through the
// bridge and XTest. The shelf's clock and the toast's delays are the test's own. A screen grab of
// a card and of a toast is saved beside the test for a person to look at.
//
// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <vector>

#include "framework/tests/support/gui_leak_suppressions.hpp"
#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/capture/Screenshot.hpp"
#include "platform-linux/native/src/panels/QuickAccess.hpp"
#include "platform-linux/native/src/panels/Toast.hpp"
#include "platform-linux/native/src/x11/Displays.hpp"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// LeakSanitizer looks this function up by its C name and reads the suppression list from it, hence
// the extern "C" and the exact spelling.
extern "C" const char* __lsan_default_suppressions() {
    return pimo_test_support::kGuiLeakSuppressions;
}

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::desktop;
using testing::OwnClient;
using testing::runMainLoopUntil;

// An upper limit for conditions that should come true, not a fixed pause. Waits that prove
// something does not happen pass an always-false condition and a short time instead.
constexpr auto kWait = std::chrono::seconds(30);
constexpr int kDockHeight = 40;
// 1024 - 40 = 984: the y where the work area ends and from which the expected card and toast
// positions are measured.
constexpr int kWorkBottom = 1024 - kDockHeight;  // the dock's strut cuts every monitor

// The bridge takes a plain function pointer, which cannot capture, so record() collects its calls
// in this static list. Each pair is a card id and an action; in these tests 0 comes when a card
// leaves and 2 when it is to be edited.
std::vector<std::pair<std::uint32_t, std::uint32_t>>& reports() {
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    return calls;
}

void record(std::uint32_t card, std::uint32_t action) {
    reports().emplace_back(card, action);
}

// The instant the shelf's clock returns. It moves only when a test adds to it, so card lifetimes
// do not depend on how fast the machine is.
QuickAccessInstant& now() {
    static QuickAccessInstant instant{};
    return instant;
}

// Toast delays, fired by the test.
std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>>& delays() {
    static std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
    return pending;
}

// The list is emptied before the jobs run, so a job that asks for a new delay adds to a fresh list
// instead of the one being walked. Such a job waits for the next call. The recorded durations play
// no part here.
void firePendingDelays() {
    auto pending = std::exchange(delays(), {});
    for (auto& [delay, job] : pending)
        job();
}

// Equality includes `viewable`, so waiting for a Place with true in it also waits until the window
// is mapped.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    bool operator==(const Place&) const = default;
};

// Asks the X server over the test's own connection, so the answer is what the server holds and not
// what GTK believes. A window not yet realized, or already gone, gives an empty, non-viewable
// Place.
Place placeOf(OwnClient& x, GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native)
        return {};
    Window id = gdk_x11_window_get_xid(native);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x.display(), id, &attributes))
        return {};
    int rootX = 0, rootY = 0;
    Window child;
    // The attributes give a position relative to the parent window, which need not be the root, so
    // the origin is translated to root coordinates.
    XTranslateCoordinates(x.display(), id, x.root(), 0, 0, &rootX, &rootY, &child);
    return {rootX, rootY, attributes.width, attributes.height, attributes.map_state == IsViewable};
}

// A second X client whose window takes drops (XDND version 5), on a thread of its own so that it
// answers while the test's loop runs the drag: it accepts a copy, asks for the drop as
// text/uri-list and keeps what came.
class DropTarget {
  public:
    // The thread starts last: the window and its property must exist first, and from then on only
    // the thread may use client_.
    DropTarget(int x, int y, int width, int height) {
        Display* d = client_.display();
        window_ = client_.showWindow(x, y, width, height, 0x447744);
        // Property data of format 32 is handed to Xlib as an array of longs, and Atom has that
        // size, so the version is held in one.
        Atom version = 5;
        XChangeProperty(d, window_, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&version), 1);
        XSync(d, False);
        thread_ = std::thread([this] { run(); });
    }
    // The thread wakes from poll at least every 50 ms and sees the flag, so the join is short. It
    // has to end before client_ is destroyed.
    ~DropTarget() {
        stop_ = true;
        thread_.join();
    }
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    int positions() const { return positions_; }
    std::optional<std::string> dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

  private:
    Atom atom(const char* name) { return XInternAtom(client_.display(), name, False); }

    // XDND messages carry the sender's window in the first long; the other four depend on the
    // message type. The flush matters because the thread may go straight back to waiting in poll.
    void send(Window to, const char* type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = to;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(window_);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(client_.display(), to, False, NoEventMask, &event);
        XFlush(client_.display());
    }

    void handle(const XEvent& event) {
        Display* d = client_.display();
        if (event.type == ClientMessage) {
            const auto& message = event.xclient;
            auto source = static_cast<Window>(message.data.l[0]);
            if (message.message_type == atom("XdndPosition")) {
                // Accepted, more positions wanted, as a copy.
                send(source, "XdndStatus", 3, 0, 0, static_cast<long>(atom("XdndActionCopy")));
                // Counted after the status has gone out, so a test that sees the number rise knows
                // the answer was sent.
                ++positions_;
            } else if (message.message_type == atom("XdndDrop")) {
                // The data arrives later in a SelectionNotify, which does not name the drag's
                // source window, so it is kept until then. The conversion passes on the timestamp
                // that came with the drop.
                source_ = source;
                XConvertSelection(d, atom("XdndSelection"), atom("text/uri-list"),
                                  atom("PIMO_DROPPED"), window_,
                                  static_cast<Time>(message.data.l[2]));
                XFlush(d);
            }
        } else if (event.type == SelectionNotify && source_) {
            bool taken = false;
            // A property of 0 means the source refused the conversion; there is nothing to read
            // then, and the drop ends as not taken.
            if (event.xselection.property != 0) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                // The length is counted in 32-bit units, so 1 << 20 allows 4 MiB. True deletes the
                // property once it has been read completely.
                if (XGetWindowProperty(d, window_, event.xselection.property, 0, 1 << 20, True,
                                       AnyPropertyType, &type, &format, &count, &after,
                                       &data) == Success &&
                    data) {
                    std::lock_guard lock(mutex_);
                    dropped_ = std::string(reinterpret_cast<char*>(data), count);
                    taken = true;
                }
                if (data)
                    XFree(data);
            }
            // Sent after a failed transfer too, with 0 for success and no action, so the source
            // can end its drag in either case.
            send(*source_, "XdndFinished", taken ? 1 : 0,
                 taken ? static_cast<long>(atom("XdndActionCopy")) : 0, 0, 0);
            // Without a pending source, a stray SelectionNotify is ignored.
            source_.reset();
        }
    }

    void run() {
        Display* d = client_.display();
        while (!stop_) {
            // Xlib may already have read events into its own queue, where poll cannot see them, so
            // the queue is drained before each wait on the socket.
            while (XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            pollfd ready{ConnectionNumber(d), POLLIN, 0};
            poll(&ready, 1, 50);
        }
    }

    OwnClient client_;  // used by the thread alone once it runs
    Window window_ = 0;
    std::optional<Window> source_;
    std::atomic<int> positions_{0};
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // guards `dropped_`
    std::optional<std::string> dropped_;
    std::thread thread_;
};

class FloatingPanels : public ::testing::Test {
  protected:
    // The dock comes up before any test shows a panel, because the expected positions assume the
    // reduced work area. The clock and the delay hook are replaced once for the suite; SetUp
    // resets the state behind them for each test.
    static void SetUpTestSuite() {
        desktop();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        dock_ = std::make_unique<OwnClient>();
        showDock(*dock_);
        // The process id keeps the folders of test runs going on at the same time apart.
        previews_ = fs::temp_directory_path() / fmt::format("floating-panels-{}", ::getpid());
        fs::create_directories(previews_);
        writePreview(previews_ / "wide.png", 1000, 700, 0x3366cc);
        writePreview(previews_ / "square.png", 400, 400, 0xcc8833);
        setQuickAccessClockForTesting([] { return now(); });
        // Toast timers are collected here instead of started, so a toast hides only when a test
        // runs the job.
        Toast::setDelayForTesting([](std::chrono::milliseconds delay, std::function<void()> job) {
            delays().emplace_back(delay, std::move(job));
        });
        vq_set_quick_access_handler(&record);
    }
    static void TearDownTestSuite() {
        QuickAccessShelf::shared().resetForTesting();
        runMainLoopUntil([] { return false; }, 100ms);  // the panels' idle destruction
        dock_.reset();
        fs::remove_all(previews_);
    }
    void SetUp() override {
        auto& shelf = QuickAccessShelf::shared();
        shelf.resetForTesting();
        shelf.handler = &record;
        reports().clear();
        delays().clear();
        // Every test starts from the same instant, 1000 seconds after the clock's zero.
        now() = QuickAccessInstant{} + 1000s;
        // Panels of the previous test can outlive the reset for a moment, so the test starts only
        // when the shelf reports none left on the server.
        ASSERT_TRUE(runMainLoopUntil([] { return !panelsInServer(); }, kWait));
    }

    // The window manager measures struts from the bottom of the monitors' union.
    static long rootHeight() {
        // Monitors may end at different heights, so the lowest edge counts. If that were 1080, the
        // dock's strut would be 1080 - 984 = 96 and not just its own height of 40.
        double bottom = 0;
        for (const auto& area : displayAreas())
            bottom = std::max(bottom, area.frame.y + area.frame.height);
        return static_cast<long>(bottom);
    }

    // A bottom dock on both monitors, so that the work area is not the monitors.
    static void showDock(OwnClient& x) {
        Display* d = x.display();
        // 3200 is the width of both monitors together, 1920 + 1280.
        Window dock =
            XCreateSimpleWindow(d, x.root(), 0, kWorkBottom, 3200, kDockHeight, 0, 0, 0x202020);
        Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
        long bottom = rootHeight() - kWorkBottom;
        // The first four values are left, right, top and bottom. The last two give the span of the
        // bottom strut, x from 0 to 3199, which covers both monitors. The array is of longs
        // because Xlib expects that for format 32.
        long strut[12] = {0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, 0, 3199};
        XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        // The older property has only the four widths, so the same array serves with a count of 4.
        XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
        // Mapped only after the type and struts are set, so the window manager finds them when it
        // starts to manage the window.
        XMapWindow(d, dock);
        XSync(d, False);
        dockWindow_ = dock;
        ASSERT_TRUE(runMainLoopUntil(
            [] {
                // The strut takes effect asynchronously. Waiting for the second monitor's visible
                // height of 984 keeps tests from placing cards against the old work area.
                auto areas = displayAreas();
                return areas.size() == 2 && areas[1].visible.height == kWorkBottom;
            },
            kWait))
            << "the window manager publishes the work area without the dock: " << [] {
                   std::string text;
                   for (const auto& area : displayAreas())
                       text += fmt::format("{} {},{} {}x{}; ", area.monitor.id, area.visible.x,
                                           area.visible.y, area.visible.width, area.visible.height);
                   return text;
               }();
    }

    static void writePreview(const fs::path& path, int width, int height, guint32 rgb) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
        // The fill colour is RGBA, so the RGB value moves up one byte and gets an opaque alpha:
        // 0x3366cc becomes 0x3366ccff.
        gdk_pixbuf_fill(pixbuf, rgb << 8 | 0xff);
        ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
        g_object_unref(pixbuf);
    }

    static bool panelsInServer() {
        auto& shelf = QuickAccessShelf::shared();
        return shelf.mayAppearInCapture();
    }

    static std::uint32_t rightMonitor() { return displayAreas().at(1).monitor.id; }

    // Returns the bridge's answer, so a test can also expect a refusal. The file is the wide
    // picture whatever the preview, and the selection is fixed. Doubled braces in the format
    // string come out as single JSON braces.
    static bool show(std::uint32_t id, std::uint32_t display, bool editable = true,
                     const char* preview = "wide.png") {
        auto json = fmt::format(
            R"({{"id":{},"file":"{}","preview":"{}","message":"Saved","editable":{},)"
            R"("display":{},"selection":{{"x":300,"y":200,"width":400,"height":300}}}})",
            id, (previews_ / "wide.png").string(), (previews_ / preview).string(),
            editable ? "true" : "false", display);
        return vq_show_quick_access(json.c_str());
    }

    // The pointer belongs to the shelf and dies with the card, so tests look the card up again
    // after the main loop has run. Null means the card has left.
    static QuickAccessCard* card(std::uint32_t id) {
        for (const auto& card : QuickAccessShelf::shared().cards())
            if (card->snapshot().id == id)
                return card.get();
        return nullptr;
    }

    // Moves the pointer there and, once `ready` holds, clicks.
    static void click(
        OwnClient& x, int rootX, int rootY,
        const std::function<bool()>& ready = [] { return true; }) {
        XTestFakeMotionEvent(x.display(), -1, rootX, rootY, CurrentTime);
        XSync(x.display(), False);
        // The panel learns of the pointer only through the main loop, so the button waits for
        // `ready`. A failed assertion here returns from click() alone; the calling test goes on.
        ASSERT_TRUE(runMainLoopUntil(ready, kWait));
        XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
        XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
        XSync(x.display(), False);
    }

    static void saveGrab(const char* name, const Place& place) {
        // Takes 20 pixels of desktop on each side, hence 40 more in width and height.
        GdkPixbuf* grab =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), place.x - 20, place.y - 20,
                                       place.width + 40, place.height + 40);
        ASSERT_NE(grab, nullptr);
        gdk_pixbuf_save(grab, (fs::path(PIMO_TEST_OUTPUT) / name).c_str(), "png", nullptr, nullptr);
        g_object_unref(grab);
    }

    // Sets the dock's strut to `bottom` pixels from the root's bottom edge.
    static void setStrut(long bottom) {
        Display* d = dock_->display();
        long strut[12] = {0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, 0, 3199};
        XChangeProperty(d, dockWindow_, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        // Both strut properties are changed, as in showDock, so they never disagree once the call
        // is done.
        XChangeProperty(d, dockWindow_, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 4);
        XSync(d, False);
    }

    static inline std::unique_ptr<OwnClient> dock_;
    static inline unsigned long dockWindow_ = 0;
    static inline fs::path previews_;
};

// Covers the stacking order, the limit of three cards counted over both monitors, the reuse of an
// id and the common expiry.
TEST_F(FloatingPanels, CardsStackInTheWorkAreaCornerOfTheirMonitor) {
    OwnClient x;
    std::uint32_t right = rightMonitor();
    ASSERT_TRUE(show(1, right));
    EXPECT_FALSE(show(1, right)) << "one card per id";
    // Slot 0 has its top at 984 - 16 - 149 = 819, and slot 1 lies 159 higher at 660. The newest
    // card takes slot 0 and pushes the older ones up.
    auto slot = [](int fromBottom) {
        // A 1000 x 700 preview gives an image 137 high and a panel 208 x 149.
        return Place{1920 + 16, kWorkBottom - 16 - 149 - fromBottom * (149 + 10), 208, 149, true};
    };
    auto* first = card(1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] { return placeOf(x, first->panel()) == slot(0); }, kWait))
        << "the second monitor's bottom-left corner above the dock";
    saveGrab("quick_access_card.png", placeOf(x, first->panel()));

    ASSERT_TRUE(show(2, right));
    ASSERT_TRUE(show(3, 0xdead));  // a display that is gone stacks on the primary monitor
    EXPECT_TRUE(runMainLoopUntil(
        [&] {
            // Card 1 has moved up for card 2, while card 3 has the primary monitor's corner to
            // itself, so stacks are kept per monitor.
            return placeOf(x, card(1)->panel()) == slot(1) &&
                   placeOf(x, card(2)->panel()) == slot(0) &&
                   placeOf(x, card(3)->panel()) ==
                       Place{16, kWorkBottom - 16 - 149, 208, 149, true};
        },
        kWait));
    EXPECT_TRUE(reports().empty());

    // The shelf is full: the oldest card gives way inside the call that shows the newest.
    ASSERT_TRUE(show(4, right, true, "square.png"));
    // Checked without running the main loop, which proves that the handler was called from within
    // show().
    EXPECT_EQ(reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0}}));
    EXPECT_EQ(card(1), nullptr);
    EXPECT_TRUE(show(1, right)) << "an id that left is free again";  // gives way: card 2
    EXPECT_EQ(reports().back(), (std::pair<std::uint32_t, std::uint32_t>{2, 0}));

    // Time runs out for every card at once; each leaves through the handler.
    reports().clear();
    // Six seconds is the whole lifetime of a card, and none of the three has been hovered, so they
    // expire together.
    now() += 6s;
    EXPECT_TRUE(runMainLoopUntil([] { return QuickAccessShelf::shared().cards().empty(); }, kWait));
    EXPECT_EQ(reports().size(), 3u);
    for (const auto& [id, action] : reports())
        EXPECT_EQ(action, 0u) << id;
}

TEST_F(FloatingPanels, CardsFollowTheWorkArea) {
    OwnClient x;
    ASSERT_TRUE(show(31, rightMonitor()));
    auto bottomOf = [&] {
        // The -1 for an unmapped panel cannot equal an expected edge, so the waits below also
        // require a visible card.
        auto place = placeOf(x, card(31)->panel());
        return place.viewable ? place.y + place.height : -1;
    };
    ASSERT_TRUE(runMainLoopUntil([&] { return bottomOf() == kWorkBottom - 16; }, kWait));
    // A strut 60 pixels taller lifts the card's bottom edge from 968 to 908; restoring it brings
    // the card back down.
    setStrut(rootHeight() - kWorkBottom + 60);
    EXPECT_TRUE(runMainLoopUntil([&] { return bottomOf() == kWorkBottom - 60 - 16; }, kWait));
    setStrut(rootHeight() - kWorkBottom);
    EXPECT_TRUE(runMainLoopUntil([&] { return bottomOf() == kWorkBottom - 16; }, kWait));
}

TEST_F(FloatingPanels, SuspendTakesCardsOffTheServerAndResumeGivesThemFreshTime) {
    OwnClient x;
    auto& shelf = QuickAccessShelf::shared();
    ASSERT_TRUE(show(7, rightMonitor()));
    GtkWindow* panel = card(7)->panel();
    ASSERT_TRUE(runMainLoopUntil([&] { return placeOf(x, panel).viewable; }, kWait));

    shelf.suspend();
    // No main loop runs between suspend() and this check, so the unmapping has to be complete on
    // the server by the time the call returns.
    EXPECT_FALSE(placeOf(x, panel).viewable) << "unmapped on the server when suspend returns";
    EXPECT_TRUE(shelf.mayAppearInCapture());
    EXPECT_TRUE(ownWindowsMayAppear()) << "the grab waits for the screen under the card";
    ASSERT_TRUE(show(8, rightMonitor()));
    EXPECT_FALSE(placeOf(x, card(8)->panel()).viewable) << "new cards wait for resume";

    // Ten seconds is past the six-second lifetime, so the cards would expire here if time counted
    // while suspended.
    now() += 10s;
    runMainLoopUntil([] { return false; }, 600ms);  // a tick during the capture does nothing
    EXPECT_TRUE(reports().empty());
    shelf.resume();
    EXPECT_TRUE(runMainLoopUntil(
        [&] { return placeOf(x, panel).viewable && placeOf(x, card(8)->panel()).viewable; },
        kWait));
    // One nanosecond short of six seconds after the resume, both cards must still be there. The
    // 600 ms of real time lets the shelf's tick run, so that silence means something.
    now() += 6s - 1ns;
    runMainLoopUntil([] { return false; }, 600ms);
    EXPECT_TRUE(reports().empty()) << "six seconds from the resume";
    now() += 1ns;
    // Both cards go, including card 8, which was added during the suspension: its time also began
    // at the resume.
    EXPECT_TRUE(runMainLoopUntil([] { return reports().size() == 2; }, kWait));
}

TEST_F(FloatingPanels, PointerHoverAndClicksReachTheShelfAsActions) {
    OwnClient x;
    // Reduced motion: the controls are there the moment the pointer is.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    // A failed ASSERT leaves the test early. The destructor still turns animations back on, since
    // the setting is shared by the tests that follow.
    struct Restore {
        ~Restore() {
            g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
        }
    } restore;
    ASSERT_TRUE(show(11, rightMonitor()));
    ASSERT_TRUE(show(12, rightMonitor(), false));
    std::optional<Place> editable, plain;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            auto a = placeOf(x, card(11)->panel()), b = placeOf(x, card(12)->panel());
            // Waits for the final stack, with card 12 at the bottom and card 11 above it, because
            // the clicks use the positions saved here.
            if (a.viewable && b.viewable && a.y < b.y && b.y == kWorkBottom - 16 - 149) {
                editable = a;
                plain = b;
                return true;
            }
            return false;
        },
        kWait));

    // Hovering shows the controls; a click on the thumbnail of a card without a project does
    // nothing.
    click(x, plain->x + 104, plain->y + 100, [] { return card(12)->hovered(); });
    // Gives an unwanted report time to arrive before the list is checked for being empty.
    runMainLoopUntil([] { return false; }, 200ms);
    EXPECT_TRUE(reports().empty());
    // Dismiss, in the image's top-left corner.
    click(x, plain->x + 6 + 6 + 13, plain->y + 6 + 6 + 13, [] { return card(12)->hovered(); });
    EXPECT_TRUE(runMainLoopUntil([] { return !reports().empty(); }, kWait));
    EXPECT_EQ(reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{12, 0}}));

    // The card above slides down into the free slot; Edit in its top-right corner.
    ASSERT_TRUE(
        runMainLoopUntil([&] { return placeOf(x, card(11)->panel()).y == plain->y; }, kWait));
    // Clears the dismissal of card 12, so the next count covers card 11 alone.
    reports().clear();
    click(x, plain->x + 6 + 196 - 6 - 10, plain->y + 6 + 6 + 13,
          [] { return card(11)->hovered(); });
    EXPECT_TRUE(runMainLoopUntil([] { return reports().size() == 2; }, kWait));
    // Editing reports twice: first the edit, then the card leaving the shelf.
    EXPECT_EQ(reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 2}, {11, 0}}));

    // A click on the thumbnail of an editable card edits it.
    reports().clear();
    ASSERT_TRUE(show(13, rightMonitor()));
    ASSERT_TRUE(runMainLoopUntil([&] { return placeOf(x, card(13)->panel()) == *plain; }, kWait));
    click(x, plain->x + 104, plain->y + 100);
    EXPECT_TRUE(runMainLoopUntil([] { return reports().size() == 2; }, kWait));
    EXPECT_EQ(reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{13, 2}, {13, 0}}));
}

TEST_F(FloatingPanels, ADragOffersTheFileAndItsBytes) {
    auto file = (previews_ / "wide.png").string();
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // Each line of a URI list ends in CRLF, even when there is only one.
    EXPECT_EQ(quickAccessDragData(file, kUriListTarget), std::string(uri) + "\r\n");
    g_free(uri);
    gchar* bytes = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &bytes, &length, nullptr));
    // The length is passed explicitly, because PNG data contains zero bytes that would cut a C
    // string short.
    EXPECT_EQ(quickAccessDragData(file, kPngTarget), std::string(bytes, length));
    g_free(bytes);
    // A target that is not offered and a file that cannot be read both give no data, not an empty
    // string.
    EXPECT_EQ(quickAccessDragData(file, "text/plain"), std::nullopt);
    EXPECT_EQ(quickAccessDragData("/no/such.png", kPngTarget), std::nullopt);
}

TEST_F(FloatingPanels, ADropOnNothingKeepsTheCard) {
    OwnClient x;
    ASSERT_TRUE(show(21, rightMonitor()));
    Place place;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            // The card has to be in its final slot before the pointer is aimed, or the press could
            // miss it.
            place = placeOf(x, card(21)->panel());
            return place.viewable && place.y == kWorkBottom - 16 - 149;
        },
        kWait));
    Display* d = x.display();
    XTestFakeMotionEvent(d, -1, place.x + 104, place.y + 100, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(runMainLoopUntil([] { return card(21)->hovered(); }, kWait));
    // Far enough to start the drag, then out over the bare desktop, where nothing takes a drop.
    for (int step = 1; step <= 20; ++step) {
        // Twenty steps of 20 pixels end 400 to the right and 400 up from the press, well clear of
        // the 208 x 149 panel.
        XTestFakeMotionEvent(d, -1, place.x + 104 + step * 20, place.y + 100 - step * 20,
                             CurrentTime);
        XSync(d, False);
        // Lets GTK handle the motion step by step while the pointer is still moving.
        g_main_context_iteration(nullptr, FALSE);
    }
    // The button may go up only once the drag has begun; released earlier, the press could count
    // as a click, which edits the card.
    ASSERT_TRUE(runMainLoopUntil(
        [] { return card(21)->lifetime.phase.kind == QuickAccessLifetime::Kind::dragging; },
        kWait));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(runMainLoopUntil(
        [] { return card(21)->lifetime.phase.kind != QuickAccessLifetime::Kind::dragging; },
        kWait));
    EXPECT_TRUE(reports().empty()) << "the card stays";
    // The drag's end puts the card back to a full lifetime counted from the current instant.
    EXPECT_EQ(card(21)->lifetime.phase, QuickAccessLifetime::availableFrom(now()));
}

TEST_F(FloatingPanels, ADropIntoAnotherClientDeliversTheFileAndEndsTheCard) {
    OwnClient x;
    // The window covers x 2400 to 2800 and y 150 to 450 on the second monitor, away from the
    // card's corner. The drop point at 2600, 300 is its centre.
    DropTarget target(2400, 150, 400, 300);
    ASSERT_TRUE(show(22, rightMonitor()));
    Place place;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            place = placeOf(x, card(22)->panel());
            return place.viewable && place.y == kWorkBottom - 16 - 149;
        },
        kWait));
    Display* d = x.display();
    XTestFakeMotionEvent(d, -1, place.x + 104, place.y + 100, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(runMainLoopUntil([] { return card(22)->hovered(); }, kWait));
    // Past the 4-point rule, then in steps over the other client's window.
    const int toX = 2600, toY = 300;
    for (int step = 1; step <= 20; ++step) {
        // Moves in a straight line: step 10 is halfway, and step 20 lands exactly on the target
        // point.
        XTestFakeMotionEvent(d, -1, place.x + 104 + (toX - place.x - 104) * step / 20,
                             place.y + 100 + (toY - place.y - 100) * step / 20, CurrentTime);
        XSync(d, False);
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return target.positions() > 0; }, kWait));
    // A later position is sent only once the first answer has reached the card: it knows the
    // drop is taken before the button goes up.
    const int answered = target.positions();
    // Moves five pixels, still inside the window, to prompt another position message.
    XTestFakeMotionEvent(d, -1, toX + 5, toY + 5, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(runMainLoopUntil([&] { return target.positions() > answered; }, kWait));
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);

    gchar* uri = g_filename_to_uri((previews_ / "wide.png").c_str(), nullptr, nullptr);
    const std::string expected = std::string(uri) + "\r\n";
    g_free(uri);
    // The transfer runs between this process's main loop and the target's thread, so the loop must
    // keep turning until the data has arrived.
    EXPECT_TRUE(runMainLoopUntil([&] { return target.dropped().has_value(); }, kWait));
    EXPECT_EQ(target.dropped(), expected);
    EXPECT_TRUE(runMainLoopUntil([] { return !reports().empty(); }, kWait));
    // A drop that was taken reports only the card's leaving, without an edit.
    EXPECT_EQ(reports(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{22, 0}}));
    EXPECT_EQ(card(22), nullptr) << "a card dropped elsewhere leaves the shelf";
}

TEST_F(FloatingPanels, ToastsComeOnTheMonitorUnderThePointerAndGoAfterTheirDelay) {
    OwnClient x;
    x.warpPointer(2500, 300);
    EXPECT_FALSE(toastIsVisible());
    vq_show_toast("Saved", "~/Pictures/Screenshot 2026-03-01 at 12.00.00.png", true);
    auto& toast = Toast::shared();
    Place first;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            first = placeOf(x, toast.panel());
            // The toast's size follows its text, so its right and bottom edges are checked
            // instead: 1920 + 1280 - 16 = 3184 and 984 - 16 = 968.
            return first.viewable && first.x + first.width == 1920 + 1280 - 16 &&
                   first.y + first.height == kWorkBottom - 16;
        },
        kWait))
        << first.x << "," << first.y << " " << first.width << "x" << first.height;
    EXPECT_TRUE(toastIsVisible());
    EXPECT_TRUE(ownWindowsMayAppear());
    saveGrab("toast.png", first);

    // A newer toast takes the panel over; the first one's hide no longer acts.
    vq_show_toast("Couldn't save the PNG", "", false);
    ASSERT_EQ(delays().size(), 2u);
    EXPECT_EQ(delays()[0].first, 1800ms);
    // Taken out of the list so that firePendingDelays() runs only the first toast's outdated hide;
    // the second is then run by hand.
    auto second = std::move(delays()[1]);
    delays().erase(delays().begin() + 1);
    firePendingDelays();
    // Leaves time for a wrongly started hide to show itself.
    runMainLoopUntil([] { return false; }, 400ms);
    EXPECT_TRUE(toastIsVisible());
    second.second();
    EXPECT_TRUE(runMainLoopUntil([] { return !toastIsVisible(); }, kWait));
    // A separate wait, since the toast may stop counting as visible before its window is unmapped.
    EXPECT_TRUE(runMainLoopUntil([&] { return !placeOf(x, toast.panel()).viewable; }, kWait));
}

TEST_F(FloatingPanels, ASuccessToastLetsClicksThroughAndAHoveredLinkToastStays) {
    OwnClient x;
    // On the first monitor this time, so the toast's right edge is expected at 1920 - 16 = 1904.
    x.warpPointer(500, 300);
    vq_show_toast("Saved", "", true);
    Place place;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            place = placeOf(x, Toast::shared().panel());
            return place.viewable && place.x + place.width == 1920 - 16 &&
                   place.y + place.height == kWorkBottom - 16;
        },
        kWait));
    // A window of the test's own client under the toast hears the click.
    Display* d = x.display();
    // Override-redirect keeps the window manager from moving, framing or raising this window, so
    // it stays where it is put, beneath the toast.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    Window beneath = XCreateWindow(
        d, x.root(), place.x - 10, place.y - 10, static_cast<unsigned>(place.width + 20),
        static_cast<unsigned>(place.height + 20), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(d, beneath);
    XLowerWindow(d, beneath);
    XSync(d, False);
    click(x, place.x + place.width / 2, place.y + place.height / 2);
    XEvent event;
    // The press arrives on the test's own connection, which the GTK loop does not read, so each
    // turn checks that queue directly.
    EXPECT_TRUE(runMainLoopUntil(
        [&] { return XCheckWindowEvent(d, beneath, ButtonPressMask, &event) == True; }, kWait));
    XDestroyWindow(d, beneath);
    XSync(d, False);

    // A link toast with the pointer on it outlives its delay; leaving starts a new one.
    delays().clear();
    vq_show_link_toast("Link copied", "https://example.com/s/abcdef");
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            // The first toast may still be on screen; the minimum width of 340 makes sure the
            // measured place belongs to the link toast.
            place = placeOf(x, Toast::shared().panel());
            return place.viewable && place.width >= 340 && place.x + place.width == 1920 - 16 &&
                   place.y + place.height == kWorkBottom - 16;
        },
        kWait));
    x.warpPointer(place.x + 40, place.y + place.height / 2);
    ASSERT_TRUE(runMainLoopUntil([] { return Toast::shared().hovered(); }, kWait));
    // Runs the hide queued when the toast appeared and leaves the list empty, so a later entry can
    // only come from the pointer leaving.
    firePendingDelays();  // the hover made the pending hide void
    runMainLoopUntil([] { return false; }, 400ms);
    EXPECT_TRUE(toastIsVisible());
    EXPECT_TRUE(placeOf(x, Toast::shared().panel()).viewable);
    x.warpPointer(500, 100);
    ASSERT_TRUE(runMainLoopUntil([] { return !delays().empty(); }, kWait));
    // The time after the pointer leaves is 2500 ms, a new delay and not the rest of the first one.
    EXPECT_EQ(delays().back().first, 2500ms);
    firePendingDelays();
    EXPECT_TRUE(runMainLoopUntil([] { return !toastIsVisible(); }, kWait));
}

}  // namespace
}  // namespace pimo_capture_native
