/*
 * Builds real GTK menus from a small model and checks them by turning the widgets back into text.
 * The fixture starts GTK before a test body runs and collects the ids reported by activations in
 * activated_. describe_menu renders the widget tree as strings to compare, while item_labelled
 * finds a live item to activate or to compare by address.
 */
#include "framework/src/menu_widget.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "framework/tests/support/gtk_display.hpp"

namespace pimo_framework::menu_widget {
namespace {

using menu_model::Check;
using menu_model::Entry;
using menu_model::Item;
using menu_model::Separator;
using menu_model::Submenu;

class MenuWidgetTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no menu is built when GTK could
    // not start.
    void SetUp() override { ASSERT_TRUE(testing::start_gtk()); }

    // The callback captures the fixture, so the widget must not outlive it. Ids are appended in
    // the order of activation.
    MenuWidget build(const menu_model::Menu& model) {
        auto built =
            MenuWidget::build(model, [this](std::string_view id) { activated_.emplace_back(id); });
        EXPECT_TRUE(built.has_value()) << built.error();
        return std::move(*built);
    }

    std::vector<std::string> activated_;
};

// GTK hands over the list nodes but not the widgets in them: the list is freed here, and the
// returned pointers last only as long as the menu that owns them.
std::vector<GtkWidget*> children(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    auto* list = gtk_container_get_children(GTK_CONTAINER(shell));
    for (auto* each = list; each; each = each->next)
        out.push_back(GTK_WIDGET(each->data));
    g_list_free(list);
    return out;
}

// How an item looks: label, accelerator label, enabled, check state.
std::string describe(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item))
        return "---";
    std::string out = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    auto* label = gtk_bin_get_child(GTK_BIN(item));
    // Stays 0 for an item without an accelerator, which is how the bracketed part comes to be left
    // out.
    guint key = 0;
    GdkModifierType modifiers{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &modifiers);
    if (key != 0) {
        auto* text = gtk_accelerator_get_label(key, modifiers);
        out += " [" + std::string(text) + "]";
        g_free(text);
    }
    if (!gtk_widget_get_sensitive(item))
        out += " disabled";
    if (GTK_IS_CHECK_MENU_ITEM(item))
        out += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? " (x)" : " ( )";
    // Recurses into the submenu, so nested items carry the same marks: two check items become
    // "Select Mode { Screenshot (x); Recorder ( ); }".
    if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
        out += " {";
        for (auto* child : children(submenu))
            out += " " + describe(child) + ";";
        out += " }";
    }
    return out;
}

std::vector<std::string> describe_menu(const MenuWidget& menu) {
    std::vector<std::string> out;
    for (auto* each : children(GTK_WIDGET(menu.gtk_menu())))
        out.push_back(describe(each));
    return out;
}

// Searches depth first and returns the first match, looking at an item's own label before its
// submenu. The result is null when no label matches, so callers must pass a label that the menu
// has at that moment.
GtkMenuItem* item_labelled(GtkWidget* shell, std::string_view label) {
    for (auto* each : children(shell)) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(each))
            continue;
        if (gtk_menu_item_get_label(GTK_MENU_ITEM(each)) == label)
            return GTK_MENU_ITEM(each);
        if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(each))) {
            if (auto* found = item_labelled(submenu, label))
                return found;
        }
    }
    return nullptr;
}

// The tests pick rows of describe_menu by position (0 is Region, 1 is Screen, 3 is the submenu),
// so adding or moving an entry here means changing those indexes too.
const menu_model::Menu kTrayLike{
    {Entry{.id = "launch-region", .label = "Region", .accelerator = "Shift+Cmd+Digit1"}},
    {Entry{.id = "launch-screen", .label = "Screen", .enabled = false}},
    {Separator{}},
    {Submenu{.label = "Select Mode",
             .children = {{Entry{.id = "select-mode-screenshot",
                                 .label = "Screenshot",
                                 .check = Check::Checked}},
                          {Entry{.id = "select-mode-recorder",
                                 .label = "Recorder",
                                 .check = Check::Unchecked}}}}},
    {Separator{}},
    {Entry{.id = "settings", .label = "Settings…", .accelerator = "CmdOrCtrl+,"}},
    {Entry{.id = "quit", .label = "Quit Pimo Capture", .accelerator = "CmdOrCtrl+Q"}},
};

TEST_F(MenuWidgetTest, BuildsTheModelWithAcceleratorsStatesAndSubmenus) {
    auto menu = build(kTrayLike);
    // The accelerators appear in GTK's own wording: "Shift+Cmd+Digit1" becomes "Shift+Super+1" and
    // "CmdOrCtrl+," becomes "Ctrl+,".
    EXPECT_EQ(describe_menu(menu), (std::vector<std::string>{
                                       "Region [Shift+Super+1]",
                                       "Screen disabled",
                                       "---",
                                       "Select Mode { Screenshot (x); Recorder ( ); }",
                                       "---",
                                       "Settings… [Ctrl+,]",
                                       "Quit Pimo Capture [Ctrl+Q]",
                                   }));
}

TEST_F(MenuWidgetTest, ActivationReportsTheIdAndCodeSetCheckStatesReportNothing) {
    auto menu = build(kTrayLike);
    auto* root = GTK_WIDGET(menu.gtk_menu());
    gtk_menu_item_activate(item_labelled(root, "Quit Pimo Capture"));
    gtk_menu_item_activate(item_labelled(root, "Recorder"));
    EXPECT_EQ(activated_, (std::vector<std::string>{"quit", "select-mode-recorder"}));
    // Activating a check item also flips it, so Recorder, unchecked in the model, is now checked.
    EXPECT_TRUE(
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_labelled(root, "Recorder"))));

    activated_.clear();
    // GTK emits the same signal when code changes a check state as when a user does, so the widget
    // has to tell them apart. Recorder is checked at this point, and Screenshot goes off before it
    // goes on, so these calls make real changes that could have been reported.
    ASSERT_TRUE(menu.set_checked("select-mode-recorder", false).has_value());
    ASSERT_TRUE(menu.set_checked("select-mode-screenshot", false).has_value());
    ASSERT_TRUE(menu.set_checked("select-mode-screenshot", true).has_value());
    EXPECT_TRUE(activated_.empty());
    EXPECT_EQ(describe_menu(menu)[3], "Select Mode { Screenshot (x); Recorder ( ); }");
}

TEST_F(MenuWidgetTest, UpdatesLabelsAndEnabledStatesInPlace) {
    auto menu = build(kTrayLike);
    auto* before = item_labelled(GTK_WIDGET(menu.gtk_menu()), "Region");
    ASSERT_TRUE(menu.set_label("launch-region", "Stop Recording").has_value());
    ASSERT_TRUE(menu.set_enabled("launch-region", false).has_value());
    ASSERT_TRUE(menu.set_enabled("launch-screen", true).has_value());
    // The same address under the new label shows that the existing item was changed, not replaced
    // by a new one.
    EXPECT_EQ(item_labelled(GTK_WIDGET(menu.gtk_menu()), "Stop Recording"), before);
    // The accelerator must survive the new label, since both are shown by the same child widget of
    // the item.
    EXPECT_EQ(describe_menu(menu)[0], "Stop Recording [Shift+Super+1] disabled");
    EXPECT_EQ(describe_menu(menu)[1], "Screen");

    // No entry has the id "recent", and "quit" exists but has no check state; both calls must
    // answer with an error.
    EXPECT_FALSE(menu.set_label("recent", "x").has_value());
    EXPECT_FALSE(menu.set_checked("quit", true).has_value());
    EXPECT_TRUE(activated_.empty());
}

TEST_F(MenuWidgetTest, RefusesABadAcceleratorOrAnIdUsedTwice) {
    // "Cmd+" names a modifier but no key, so the parser's error must come through build unchanged
    // at its start.
    auto bad = MenuWidget::build({{Entry{.id = "a", .label = "A", .accelerator = "Cmd+"}}}, {});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("invalid accelerator")) << bad.error();
    // The two entries sit at different levels, one at the top and one in a submenu: ids must be
    // unique over the whole tree, because the setters find an item by its id alone.
    auto twice = MenuWidget::build({{Entry{.id = "a", .label = "A"}},
                                    {Submenu{.label = "S", .children = {{Entry{.id = "a"}}}}}},
                                   {});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error(), "the menu id \"a\" is used twice");
}

}  // namespace
}  // namespace pimo_framework::menu_widget
