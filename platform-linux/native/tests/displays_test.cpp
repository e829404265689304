// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/src/x11/Displays.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/tests/x_test_support.hpp"

#include <X11/Xatom.h>

namespace pimo_capture_native {
namespace {

using testing::desktop;
using testing::OwnClient;

// Checks the display list, its scale and the pointer lookups against a live X desktop with two
// monitors side by side: 1920 × 1080 at the origin and 1280 × 1024 to its right. The tests change
// server state through a client connection of their own, by moving the pointer or setting
// properties, and then ask the code under test what it sees. Such changes need an XSync before the
// question, because the two sides may use different connections. GDK_SCALE is process-wide and is
// unset after each test.
class Displays : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop(); }
    void TearDown() override { unsetenv("GDK_SCALE"); }

    // `capacity` displays and one more slot, which the list must leave alone.
    static std::vector<vq_display> records(intptr_t capacity) {
        // Every slot starts as the sentinel, so a slot still holding it was not written. With
        // capacity 1 the result has two slots, and the second must stay as it is.
        std::vector<vq_display> out(static_cast<std::size_t>(capacity + 1), kUntouched);
        last_count = vq_list_displays(out.data(), capacity);
        return out;
    }
    // What the latest `records` call got back as the number of displays, kept aside because the
    // function returns the slots.
    static inline intptr_t last_count = 0;
    static constexpr vq_display kUntouched{7, -7, -7, -7, -7, -7};
};

// The bounds and scale of a display, without its id.
std::vector<double> frame(const vq_display& display) {
    return {display.x, display.y, display.width, display.height, display.scale};
}

TEST_F(Displays, ListsBothMonitorsWithStableIdsInPoints) {
    // A null buffer with capacity 0 asks for the count alone.
    EXPECT_EQ(vq_list_displays(nullptr, 0), 2);

    auto listed = records(2);
    ASSERT_EQ(last_count, 2);
    auto onOutput = listed[0].id;
    auto named = listed[1].id;
    EXPECT_NE(onOutput, 0u);
    EXPECT_EQ(onOutput & kNamedMonitorBit, 0u) << "the output's XID";
    EXPECT_NE(named & kNamedMonitorBit, 0u) << "the name atom, tagged";
    EXPECT_EQ(frame(listed[0]), (std::vector<double>{0, 0, 1920, 1080, 1}));
    EXPECT_EQ(frame(listed[1]), (std::vector<double>{1920, 0, 1280, 1024, 1}));
    EXPECT_EQ(listed[2].id, kUntouched.id) << "nothing written past the records";
    EXPECT_EQ(frame(listed[2]), frame(kUntouched));

    // A second listing must give the same ids, since callers keep an id and look the display up by
    // it later.
    auto again = records(2);
    EXPECT_EQ(again[0].id, onOutput);
    EXPECT_EQ(again[1].id, named);

    auto first = records(1);
    EXPECT_EQ(last_count, 2) << "the count of all displays, though only one fits";
    EXPECT_EQ(first[0].id, onOutput);
    EXPECT_EQ(first[1].id, kUntouched.id);
}

TEST_F(Displays, OneScaleDividesEveryBound) {
    // Positions are divided as well as sizes: the right monitor starts at 1920 / 2 = 960 and
    // measures 640 × 512.
    setenv("GDK_SCALE", "2", 1);
    auto listed = records(2);
    EXPECT_EQ(frame(listed[0]), (std::vector<double>{0, 0, 960, 540, 2}));
    EXPECT_EQ(frame(listed[1]), (std::vector<double>{960, 0, 640, 512, 2}));
}

// An XSETTINGS block of one string, one colour and one integer setting.
std::string xsettings(bool bigEndian, std::int32_t scale) {
    std::string out;
    // Appends a number in the chosen byte order. For 4 bytes the first one uses shift 24 when
    // big-endian and shift 0 when little-endian.
    auto card = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            out.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    };
    auto name = [&](std::string_view text) {
        card(static_cast<std::uint32_t>(text.size()), 2);
        out += text;
        // Pads the name to a multiple of 4: the 13 characters of "Net/ThemeName" get 3 zero bytes.
        // The outer remainder turns a padding of 4 into 0 when the length already fits.
        out.append((4 - text.size() % 4) % 4, '\0');
        card(0, 4);  // serial
    };
    out.push_back(bigEndian ? 1 : 0);
    out.append(3, '\0');
    // The header's serial, followed by the number of settings, 3.
    card(1, 4);
    card(3, 4);
    out.push_back(1);  // string
    out.push_back(0);
    name("Net/ThemeName");
    // A length of 5 forces 3 bytes of padding after the value, so a reader that forgets to round
    // up loses its place before the integer.
    card(5, 4);
    out += "Adwai";
    out.append(3, '\0');
    // The integer comes last on purpose of the checks: a reader reaches it after stepping over
    // both a string and an 8-byte colour.
    out.push_back(2);  // colour
    out.push_back(0);
    name("Gtk/Colour");
    out.append(8, '\x11');
    out.push_back(0);  // integer
    out.push_back(0);
    name("Gdk/WindowScalingFactor");
    card(static_cast<std::uint32_t>(scale), 4);
    return out;
}

TEST_F(Displays, ReadsTheScaleFromXsettings) {
    EXPECT_EQ(xsettingsInteger(xsettings(false, 2), "Gdk/WindowScalingFactor"), 2);
    EXPECT_EQ(xsettingsInteger(xsettings(true, 3), "Gdk/WindowScalingFactor"), 3);
    EXPECT_EQ(xsettingsInteger(xsettings(false, 2), "Xft/DPI"), std::nullopt);
    auto cut = xsettings(false, 2);
    // Cuts the integer's 4-byte value in half; the reader has to give up instead of reading past
    // the end.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(xsettingsInteger(cut, "Gdk/WindowScalingFactor"), std::nullopt);
    EXPECT_EQ(xsettingsInteger("", "Gdk/WindowScalingFactor"), std::nullopt);

    // A settings manager of the test's own owns the selection.
    OwnClient manager;
    Window owner = XCreateSimpleWindow(manager.display(), manager.root(), 0, 0, 1, 1, 0, 0, 0);
    Atom settings = XInternAtom(manager.display(), "_XSETTINGS_SETTINGS", False);
    auto block = xsettings(false, 2);
    // With format 8 the server passes the bytes on unswapped, so the byte order mark inside the
    // block stays true. The property is set before the selection is claimed, so whoever finds the
    // owner also finds its settings.
    XChangeProperty(manager.display(), owner, settings, settings, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(block.data()),
                    static_cast<int>(block.size()));
    XSetSelectionOwner(manager.display(), XInternAtom(manager.display(), "_XSETTINGS_S0", False),
                       owner, CurrentTime);
    // Makes the server handle the requests above before the display code asks for the selection.
    XSync(manager.display(), False);
    auto listed = records(2);
    EXPECT_EQ(frame(listed[0]), (std::vector<double>{0, 0, 960, 540, 2}));
    // GDK_SCALE overrides the desktop's setting, as in GTK.
    setenv("GDK_SCALE", "1", 1);
    EXPECT_EQ(records(2)[0].scale, 1.0);
}

TEST_F(Displays, TheDisplayUnderThePointer) {
    auto listed = records(2);
    auto left = listed[0].id;
    auto right = listed[1].id;
    OwnClient client;
    struct Case {
        int x, y;
        std::uint32_t display;
    };
    // The right and bottom edges are exclusive: x = 1919 is still left, 1920 is right. The point
    // 2500,1100 lies below the 1024 pixel high right monitor, in no display, and gives 0.
    for (auto [x, y, display] : {Case{100, 100, left}, Case{1919, 1079, left}, Case{1920, 0, right},
                                 Case{2500, 1023, right}, Case{2500, 1100, 0u}}) {
        client.warpPointer(x, y);
        EXPECT_EQ(vq_display_under_cursor(), display) << x << "," << y;
    }
}

TEST_F(Displays, ScreenHelpersFollowThePointer) {
    auto listed = records(2);
    OwnClient client;
    client.warpPointer(2500, 500);
    EXPECT_EQ(displayUnderPointer()->id, listed[1].id);
    EXPECT_EQ(displayShowing(listed[1].id)->bounds, (PixelRect{1920, 0, 1280, 1024}));
    EXPECT_EQ(displayShowing(12345), std::nullopt);
    // openbox's work area is 3200 × 1080 here; the right display is smaller still.
    EXPECT_EQ(visibleFrameUnderPointer(), (PointRect{1920, 0, 1280, 1024}));

    // Outside every display: the first one stands in.
    client.warpPointer(2500, 1100);
    // This differs from vq_display_under_cursor, which gives 0 at the same point.
    EXPECT_EQ(displayUnderPointer()->id, listed[0].id);

    // A work area that leaves room for a panel along the top.
    long area[4] = {0, 40, 3200, 1040};
    XChangeProperty(client.display(), client.root(),
                    XInternAtom(client.display(), "_NET_WORKAREA", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
    // The work area property holds four values per desktop, and the current desktop's index
    // selects the group; 0 is the one written above.
    long current = 0;
    XChangeProperty(client.display(), client.root(),
                    XInternAtom(client.display(), "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&current), 1);
    XSync(client.display(), False);
    client.warpPointer(10, 10);
    // The work area cut to the left monitor: the width shrinks from 3200 to 1920, and rows 40 to
    // 1080 leave a height of 1040.
    EXPECT_EQ(visibleFrameUnderPointer(), (PointRect{0, 40, 1920, 1040}));
}

}  // namespace
}  // namespace pimo_capture_native
