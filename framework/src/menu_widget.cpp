/*
 * Builds a GTK menu from the model and keeps a table from entry id to live item, through which
 * labels, sensitivity and check marks are changed later. Building recurses through the submenus
 * and fills that one table, so an id must be unique across the whole tree. A user's choice travels
 * from the item's "activate" signal to the shared handler with the entry's id. The widget owns a
 * reference to the menu and one to the accelerator group, and moving it hands both over.
 */
#include "framework/src/menu_widget.hpp"

#include <utility>

namespace pimo_framework::menu_widget {

namespace {

// One per entry, owned by its signal connection. It shares the handler and copies the id, so it
// refers to neither the model nor the `MenuWidget`, which may be moved after building.
struct Activation {
    std::shared_ptr<ActivationHandler> handler;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    // An empty handler is allowed; calling an empty `std::function` would throw.
    if (*activation->handler)
        (*activation->handler)(activation->id);
}

// GTK's MOD1 is the Alt key. Flags combine by OR, so Control with Shift gives `GDK_CONTROL_MASK |
// GDK_SHIFT_MASK`, and no modifiers give 0.
GdkModifierType modifiers_of(const menu_model::Accelerator& accelerator) {
    unsigned mask = 0;
    if (accelerator.control)
        mask |= GDK_CONTROL_MASK;
    if (accelerator.alt)
        mask |= GDK_MOD1_MASK;
    if (accelerator.shift)
        mask |= GDK_SHIFT_MASK;
    if (accelerator.super)
        mask |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mask);
}

}  // namespace

std::expected<MenuWidget, std::string> MenuWidget::build(const menu_model::Menu& model,
                                                         ActivationHandler on_activate) {
    // Owns the menu from the start, so the early return below destroys whatever was built so far.
    MenuWidget built;
    // Takes a reference of our own, which the destructor gives back.
    built.menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    // Accelerators are only shown: the group is attached to no window, so it never fires.
    built.accelerators_ = gtk_accel_group_new();
    gtk_menu_set_accel_group(built.menu_, built.accelerators_);
    // Shared by every entry's connection, so one handler serves all submenus and lives as long as
    // the last of them.
    auto handler = std::make_shared<ActivationHandler>(std::move(on_activate));
    auto appended = built.append(GTK_MENU_SHELL(built.menu_), model, built.accelerators_, handler);
    if (!appended)
        return std::unexpected(appended.error());
    return built;
}

std::expected<void, std::string> MenuWidget::append(
    GtkMenuShell* shell, const menu_model::Menu& items, GtkAccelGroup* accelerators,
    const std::shared_ptr<ActivationHandler>& handler) {
    for (auto& each : items) {
        if (std::holds_alternative<menu_model::Separator>(each.value)) {
            auto* separator = gtk_separator_menu_item_new();
            gtk_widget_show(separator);
            gtk_menu_shell_append(shell, separator);
        } else if (auto* submenu = std::get_if<menu_model::Submenu>(&each.value)) {
            auto* item = gtk_menu_item_new_with_label(submenu->label.c_str());
            auto* children = gtk_menu_new();
            // Submenus use the root's group, so the accelerators of the whole tree end up in one
            // place.
            gtk_menu_set_accel_group(GTK_MENU(children), accelerators);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), children);
            gtk_widget_set_sensitive(item, submenu->enabled);
            gtk_widget_show(item);
            // Attached before its children are built: if one of them fails, destroying the root
            // menu takes this partial branch with it.
            gtk_menu_shell_append(shell, item);
            if (auto nested =
                    append(GTK_MENU_SHELL(children), submenu->children, accelerators, handler);
                !nested)
                return nested;
        } else {
            auto& entry = std::get<menu_model::Entry>(each.value);
            // The id and accelerator checks come before the item is created, so a failing return
            // leaves no widget without a parent.
            if (entries_.contains(entry.id))
                return std::unexpected("the menu id \"" + entry.id + "\" is used twice");
            std::optional<menu_model::Accelerator> accelerator;
            if (entry.accelerator) {
                auto parsed = menu_model::parse_accelerator(*entry.accelerator);
                if (!parsed)
                    return std::unexpected(parsed.error());
                accelerator = *parsed;
            }
            bool is_check = entry.check != menu_model::Check::Plain;
            auto* item = is_check ? gtk_check_menu_item_new_with_label(entry.label.c_str())
                                  : gtk_menu_item_new_with_label(entry.label.c_str());
            // Must precede the signal connection below: setting a check item active emits
            // "activate", which would otherwise reach the handler as if the user had chosen it.
            if (is_check)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                               entry.check == menu_model::Check::Checked);
            if (accelerator) {
                // The label shows it; the group's entry is what the exported tray menu reads.
                gtk_widget_add_accelerator(item, "activate", accelerators, accelerator->keysym,
                                           modifiers_of(*accelerator), GTK_ACCEL_VISIBLE);
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))),
                                          accelerator->keysym, modifiers_of(*accelerator));
            }
            gtk_widget_set_sensitive(item, entry.enabled);
            // GTK runs the deleter when the connection goes away, at the latest with the item, so
            // the `Activation` is freed exactly once. The connection's id is kept for
            // `set_checked`.
            auto handler_id = g_signal_connect_data(
                item, "activate", G_CALLBACK(on_item_activate), new Activation{handler, entry.id},
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                GConnectFlags(0));
            gtk_widget_show(item);
            gtk_menu_shell_append(shell, item);
            // The item pointer is borrowed: the menu holds the item, and the table must not be
            // used once the menu is destroyed.
            entries_.emplace(entry.id, Live{GTK_MENU_ITEM(item), handler_id, is_check});
        }
    }
    return {};
}

// The source is left with null pointers, so its destructor releases nothing.
MenuWidget::MenuWidget(MenuWidget&& other) noexcept
    : menu_(std::exchange(other.menu_, nullptr)),
      accelerators_(std::exchange(other.accelerators_, nullptr)),
      entries_(std::move(other.entries_)) {}

MenuWidget& MenuWidget::operator=(MenuWidget&& other) noexcept {
    // Assigning to itself must be skipped: `old` would take the menu and destroy it.
    if (this != &other) {
        // Takes over the present menu and releases it at the end of this block, after the new
        // members are in place.
        MenuWidget old(std::move(*this));
        menu_ = std::exchange(other.menu_, nullptr);
        accelerators_ = std::exchange(other.accelerators_, nullptr);
        entries_ = std::move(other.entries_);
    }
    return *this;
}

MenuWidget::~MenuWidget() {
    // Null after a move.
    if (menu_) {
        // The menu sits in a popup window of its own, which keeps it alive until destroyed.
        gtk_widget_destroy(GTK_WIDGET(menu_));
        g_object_unref(menu_);
    }
    // Released last: destroying the items disconnects them from the group.
    if (accelerators_)
        g_object_unref(accelerators_);
}

// Knows entries only; separators and submenus have no id and cannot be reached. The pointer leads
// into `entries_`, and the setters use it at once instead of keeping it.
std::expected<MenuWidget::Live*, std::string> MenuWidget::find(std::string_view id) {
    auto found = entries_.find(id);
    if (found == entries_.end())
        return std::unexpected("the menu has no entry \"" + std::string(id) + "\"");
    return &found->second;
}

std::expected<void, std::string> MenuWidget::set_label(std::string_view id,
                                                       std::string_view label) {
    auto live = find(id);
    if (!live)
        return std::unexpected(live.error());
    // The copy supplies the terminating zero that a `string_view` need not have; it lives until
    // the call returns.
    gtk_menu_item_set_label((*live)->item, std::string(label).c_str());
    return {};
}

std::expected<void, std::string> MenuWidget::set_enabled(std::string_view id, bool enabled) {
    auto live = find(id);
    if (!live)
        return std::unexpected(live.error());
    gtk_widget_set_sensitive(GTK_WIDGET((*live)->item), enabled);
    return {};
}

std::expected<void, std::string> MenuWidget::set_checked(std::string_view id, bool checked) {
    auto live = find(id);
    if (!live)
        return std::unexpected(live.error());
    // Plain entries were created as ordinary menu items, so the cast to a check item below would
    // not fit them.
    if (!(*live)->is_check)
        return std::unexpected("the menu entry \"" + std::string(id) + "\" is no check entry");
    // GTK activates a check item whose state changes; code setting it is no user's choice.
    g_signal_handler_block((*live)->item, (*live)->activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM((*live)->item), checked);
    // Blocks are counted, so each needs its unblock; a return between the two would leave the
    // entry silent for the user as well.
    g_signal_handler_unblock((*live)->item, (*live)->activate_handler);
    return {};
}

}  // namespace pimo_framework::menu_widget
