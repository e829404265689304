/*
 * These tests build a Tray with a GTK menu and check it from two sides: through the objects it
 * hands out and the PNG it writes, and over D-Bus as a desktop panel would. The first two tests
 * compare pixels, names and menu pointers in process. The last one stands in for the panel's
 * watcher, waits for the item to register, reads the exported menu as text and sends a click back.
 * Registration, menu export and later updates arrive through the main loop, so the D-Bus checks
 * wait with run_until instead of reading once.
 */
#include "framework/src/tray.hpp"

#include <map>

#include <gtest/gtest.h>

#include "framework/tests/support/bus_service.hpp"
#include "framework/tests/support/gtk_display.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_framework::tray {
namespace {

// Four bytes per pixel, with the colours following the byte index so that a swapped channel,
// shifted row or wrong size shows up in a comparison. With seed 1 the first pixel is 1, 8, 15,
// 255; values wrap at 256, so byte 37 is 260 - 256 = 4. Different seeds give different images.
std::vector<std::uint8_t> pixels(int width, int height, std::uint8_t seed) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t index = 0; index < out.size(); ++index)
        out[index] = static_cast<std::uint8_t>(index * 7 + seed);
    for (std::size_t alpha = 3; alpha < out.size(); alpha += 4)
        out[alpha] = 255;  // opaque, so the PNG keeps every colour exactly
    return out;
}

// Gives back the file's pixels in the same packed layout that pixels() produces, so the two
// vectors compare directly. A file that can't be loaded records a test failure and yields an empty
// vector. The copy takes four bytes per pixel, so the image must have an alpha channel.
std::vector<std::uint8_t> read_png(const std::filesystem::path& path) {
    GError* error = nullptr;
    auto* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_NE(pixbuf, nullptr) << (error ? error->message : "");
    if (!pixbuf)
        return {};
    std::vector<std::uint8_t> out;
    auto* data = gdk_pixbuf_read_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int width = gdk_pixbuf_get_width(pixbuf);
    // Rows are copied one at a time because the row stride may be larger than width * 4, and
    // padding bytes would spoil the comparison.
    for (int row = 0; row < gdk_pixbuf_get_height(pixbuf); ++row)
        out.insert(out.end(), data + row * stride, data + row * stride + width * 4);
    g_object_unref(pixbuf);
    return out;
}

// folder_ is built from scratch_, so it has to be declared after it. The fixture only names the
// icons folder and doesn't create it.
class TrayTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test touches GTK without a
    // display.
    void SetUp() override { ASSERT_TRUE(testing::start_gtk()); }

    // One entry and an empty click handler: enough for tests that check which menu is attached,
    // not for tests that click.
    menu_widget::MenuWidget menu(std::string label) {
        return std::move(*menu_widget::MenuWidget::build(
            {{menu_model::Entry{.id = "quit", .label = std::move(label)}}}, {}));
    }

    testing::TempFolder scratch_{"pimo-tray-test"};
    std::filesystem::path folder_ = scratch_ / "icons";
};

TEST_F(TrayTest, TheIndicatorShowsTheIconFileTheTitleAndTheMenu) {
    auto image = pixels(44, 44, 1);
    auto tray = Tray::create({.id = "main", .title = "Pimo Capture", .icon_folder = folder_},
                             {44, 44, image}, menu("Quit Pimo Capture"));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    auto* indicator = (*tray)->indicator();
    auto file = (*tray)->icon_file();
    EXPECT_EQ(file.parent_path(), folder_);
    // Compares the decoded pixels, not the file's bytes, so the PNG encoding itself is free to
    // change.
    EXPECT_EQ(read_png(file), image);
    EXPECT_EQ(std::string(app_indicator_get_icon_theme_path(indicator)), folder_.string());
    // The indicator is given a folder and an icon name, not a path, so the name has to be the
    // file's name without its extension.
    EXPECT_EQ(std::string(app_indicator_get_icon(indicator)), file.stem().string());
    EXPECT_EQ(std::string(app_indicator_get_title(indicator)), "Pimo Capture");
    EXPECT_EQ(app_indicator_get_menu(indicator), (*tray)->menu().gtk_menu());
    // Exactly 0700: the owner has full access, and a single bit for group or others would fail
    // this.
    EXPECT_EQ(std::filesystem::status(folder_).permissions(), std::filesystem::perms::owner_all);
}

TEST_F(TrayTest, ANewIconGetsANewFileAndTheOldOneGoes) {
    auto first = pixels(44, 44, 1);
    auto tray = Tray::create({.id = "main", .title = "Pimo Capture", .icon_folder = folder_},
                             {44, 44, first}, menu("Quit"));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    auto old_file = (*tray)->icon_file();
    auto second = pixels(22, 22, 9);
    // Both the size and the seed change, so a file left over from the first icon can't pass for
    // the second.
    ASSERT_TRUE((*tray)->set_icon({22, 22, second}).has_value());
    // The indicator knows the icon only by name, so new pixels need a new name as well.
    EXPECT_NE((*tray)->icon_file(), old_file);
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_EQ(read_png((*tray)->icon_file()), second);
    EXPECT_EQ(std::string(app_indicator_get_icon((*tray)->indicator())),
              (*tray)->icon_file().stem().string());

    // The buffer holds 22 * 22 * 4 = 1936 bytes while 22 by 21 needs 1848, so the size mismatch
    // must be refused.
    EXPECT_FALSE((*tray)->set_icon({22, 21, second}).has_value());
    auto kept = (*tray)->icon_file();
    (*tray)->set_menu(menu("Quit Pimo Capture"));
    // The replacement menu must be the one attached to the indicator, not just the one the tray
    // stores.
    EXPECT_EQ(app_indicator_get_menu((*tray)->indicator()), (*tray)->menu().gtk_menu());
    // This resets the owning pointer inside the result and so destroys the Tray, which must take
    // its current icon file with it.
    tray->reset();
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// A panel's view of one exported menu item and its children, as the dbusmenu layout gives it.
std::string describe(GVariant* node, std::map<std::string, int>& ids) {
    // Walks the layout recursively and writes each item as its label, then shortcut, disabled
    // mark, check mark and children in braces. It also records each label's id in ids for sending
    // clicks; if two items share a label, the later one wins.
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // The @ formats hand over new references to the properties and children, which are released at
    // the end of the function.
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    std::string out;
    const gchar* text = nullptr;
    // The &s format borrows text from properties, so it must be copied before properties is
    // released.
    if (g_variant_lookup(properties, "type", "&s", &text) && std::string(text) == "separator")
        out = "---";
    if (g_variant_lookup(properties, "label", "&s", &text)) {
        out = text;
        ids[text] = id;
    }
    // A shortcut is a list of key combinations, each a list of key names. Only the first
    // combination is shown, for example " [Shift+Super+1]".
    if (auto* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
        out += " [";
        GVariantIter* keys = nullptr;
        g_variant_get_child(shortcut, 0, "as", &keys);
        const gchar* key = nullptr;
        for (bool first = true; g_variant_iter_loop(keys, "&s", &key); first = false)
            out += (first ? "" : "+") + std::string(key);
        g_variant_iter_free(keys);
        out += "]";
        g_variant_unref(shortcut);
    }
    // An item without this property counts as enabled, so only an explicit false is written out.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled) && !enabled)
        out += " disabled";
    gint32 state = 0;
    // Items without a toggle state get no mark at all, which tells a plain entry from an unchecked
    // one.
    if (g_variant_lookup(properties, "toggle-state", "i", &state))
        out += state == 1 ? " (x)" : " ( )";
    // An unlabelled root leaves the text before the brace empty, so the whole description starts
    // with a space.
    if (g_variant_n_children(children) > 0) {
        out += " {";
        for (gsize index = 0; index < g_variant_n_children(children); ++index) {
            // Children arrive wrapped in a variant, so both the wrapper and its content hold a
            // reference to release.
            auto* boxed = g_variant_get_child_value(children, index);
            auto* child = g_variant_get_variant(boxed);
            out += " " + describe(child, ids) + ";";
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        out += " }";
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return out;
}

TEST_F(TrayTest, APanelSeesTheItemAndItsMenuAndClicksReachTheApplication) {
    // The watcher's handler writes to these two strings by reference, so they are declared before
    // it and outlive it.
    std::string item_bus;
    std::string item_path;
    testing::BusService watcher(
        "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "<interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/></interface>",
        [&](const std::string& method, GVariant* parameters, const std::string& sender) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            if (method == "RegisterStatusNotifierItem") {
                // An item may register with an object path or with a bus name. A path such as
                // "/org/example/Item" belongs to the sender's connection; a bus name implies the
                // standard path /StatusNotifierItem.
                bool is_path = service[0] == '/';
                item_bus = is_path ? sender : service;
                item_path = is_path ? service : "/StatusNotifierItem";
            }
            // Neither declared method has an output argument, so there is no value to answer with.
            return static_cast<GVariant*>(nullptr);
        },
        {{"RegisteredStatusNotifierItems", g_variant_new_strv(nullptr, 0)},
         {"IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE)},
         {"ProtocolVersion", g_variant_new_int32(0)}});

    std::vector<std::string> activated;
    auto menu = menu_widget::MenuWidget::build(
        {{menu_model::Entry{.id = "launch-screenshot-region",
                            .label = "Region",
                            .accelerator = "Shift+Cmd+Digit1"}},
         {menu_model::Separator{}},
         {menu_model::Submenu{
             .label = "Select Mode",
             .children = {{menu_model::Entry{.id = "select-mode-screenshot",
                                             .label = "Screenshot",
                                             .check = menu_model::Check::Checked}},
                          {menu_model::Entry{.id = "select-mode-recorder",
                                             .label = "Recorder",
                                             .check = menu_model::Check::Unchecked}}}}},
         {menu_model::Entry{.id = "quit",
                            .label = "Quit Pimo Capture",
                            .accelerator = "CmdOrCtrl+Q",
                            .enabled = false}}},
        [&](std::string_view id) { activated.emplace_back(id); });
    ASSERT_TRUE(menu.has_value()) << menu.error();
    auto image = pixels(44, 44, 3);
    auto tray = Tray::create({.id = "main", .title = "Pimo Capture", .icon_folder = folder_},
                             {44, 44, image}, std::move(*menu));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    // item_path is assigned after item_bus, so once it is filled both are usable.
    ASSERT_TRUE(testing::run_until([&] { return !item_path.empty(); }));

    auto* all = testing::call(item_bus, item_path, "org.freedesktop.DBus.Properties", "GetAll",
                              g_variant_new("(s)", "org.kde.StatusNotifierItem"));
    GVariant* properties = g_variant_get_child_value(all, 0);
    // A missing property, or one that isn't a string, becomes "(none)", so the comparison fails
    // with readable text.
    auto text = [&](const char* name) {
        const gchar* value = nullptr;
        return g_variant_lookup(properties, name, "&s", &value) ? std::string(value)
                                                                : std::string("(none)");
    };
    EXPECT_EQ(text("Title"), "Pimo Capture");
    EXPECT_EQ(text("IconName"), (*tray)->icon_file().stem().string());
    EXPECT_EQ(text("IconThemePath"), folder_.string());
    EXPECT_EQ(text("Status"), "Active");
    const gchar* menu_path = nullptr;
    ASSERT_TRUE(g_variant_lookup(properties, "Menu", "&o", &menu_path));
    // Copied because menu_path points into properties, which is released just below.
    std::string menu_object = menu_path;
    g_variant_unref(properties);
    g_variant_unref(all);

    // The menu is exported by its own server, which may come after the item has registered.
    ASSERT_TRUE(testing::run_until([&] {
        // A failed call throws while the menu server isn't there yet; that counts as not ready and
        // is tried again. Depth 0 asks for the root alone, which is enough as a probe.
        try {
            g_variant_unref(
                testing::call(item_bus, menu_object, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0))));
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }));
    auto layout = [&] {
        std::map<std::string, int> ids;
        // Parent 0 is the root, depth -1 asks for the whole tree and the empty name list asks for
        // every property. The reply's first child is a revision number, so the tree is child 1.
        auto* reply =
            testing::call(item_bus, menu_object, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        auto* root = g_variant_get_child_value(reply, 1);
        auto described = describe(root, ids);
        g_variant_unref(root);
        g_variant_unref(reply);
        return std::pair(described, ids);
    };
    auto [shown, ids] = layout();
    EXPECT_EQ(shown,
              " { Region [Shift+Super+1]; ---; Select Mode { Screenshot (x); Recorder ( ); }; "
              "Quit Pimo Capture [Control+q] disabled; }");

    // Uses the ids from the first layout; a label that wasn't in it makes at() throw.
    auto click = [&](const std::string& label) {
        auto* reply = testing::call(
            item_bus, menu_object, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", ids.at(label), "clicked", g_variant_new_int32(0), 0u));
        g_variant_unref(reply);
    };
    click("Recorder");
    ASSERT_TRUE(testing::run_until([&] { return !activated.empty(); }));
    // Exactly one report, for the clicked entry, although its check mark changes too.
    EXPECT_EQ(activated, std::vector<std::string>{"select-mode-recorder"});

    // Changes made in place reach the panel; a check state set by code reports nothing.
    activated.clear();
    auto& live = (*tray)->menu();
    ASSERT_TRUE(live.set_checked("select-mode-screenshot", false).has_value());
    ASSERT_TRUE(live.set_label("launch-screenshot-region", "Stop Recording").has_value());
    ASSERT_TRUE(live.set_enabled("quit", true).has_value());
    // Recorder's mark comes from the click above, while Screenshot's is removed by set_checked.
    std::string expected =
        " { Stop Recording [Shift+Super+1]; ---; Select Mode { Screenshot ( ); Recorder (x); }; "
        "Quit Pimo Capture [Control+q]; }";
    // The layout is fetched again on each try because the changes reach the bus some time after
    // the setters return.
    EXPECT_TRUE(testing::run_until([&] { return layout().first == expected; })) << layout().first;
    EXPECT_TRUE(activated.empty());

    // The exported menu lets go of its items from the main loop; let it, so nothing is left
    // behind for the leak check at exit.
    tray->reset();
    // The condition is never true, so the loop runs for the full second.
    testing::run_until([] { return false; }, std::chrono::seconds(1));
}

}  // namespace
}  // namespace pimo_framework::tray
