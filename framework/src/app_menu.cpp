/*
 * Turns a menu model into a GTK menu bar whose entries are actions of the application. `Builder`
 * first walks the whole model, making the GMenu tree and noting entries and accelerators without
 * touching the application. Only when that succeeds does `install` remove the former menu, add one
 * action per entry, set the accelerators and show the new bar. An activated action passes its
 * entry's id to the handler given to `install`.
 */
#include "framework/src/app_menu.hpp"

#include <memory>
#include <set>

#include <gtk/gtk.h>

namespace pimo_framework::app_menu {

namespace {

// What one action reports when activated.
struct Activation {
    // Shared by the actions of one installed menu, so the handler lives until the last of them is
    // gone.
    std::shared_ptr<AppMenu::ActivationHandler> handler;
    std::string id;

    static void activate(GSimpleAction*, GVariant*, gpointer self) {
        auto& activation = *static_cast<Activation*>(self);
        (*activation.handler)(activation.id);
    }
    // Each signal connection owns its Activation; GLib calls this when it drops the connection's
    // closure.
    static void forget(gpointer self, GClosure*) { delete static_cast<Activation*>(self); }
};

// One Builder serves a whole menu tree: `build` calls itself for submenus, so ids are checked for
// duplicates and actions numbered across all levels.
struct Builder {
    std::vector<std::string> actions;
    std::vector<std::pair<std::string, std::string>> accelerators;  // detailed action, GTK text
    // The pointers lead into the caller's model, which must outlive the Builder.
    std::vector<std::pair<std::string, const menu_model::Entry*>> entries;  // action name, entry
    std::set<std::string, std::less<>> ids;

    // Separators split a menu into GMenu sections; a menu without one holds its items itself,
    // so that a menu bar's submenus stand at its top level.
    Result<GMenu*> build(const menu_model::Menu& items) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        bool split = false;
        // An empty section is dropped, so a leading, trailing or doubled separator leaves no blank
        // group. Either way the local reference is released; an appended section is kept alive by
        // the menu.
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
        };
        for (const auto& item : items) {
            if (std::holds_alternative<menu_model::Separator>(item.value)) {
                close_section();
                section = g_menu_new();
                split = true;
            } else if (const auto* submenu = std::get_if<menu_model::Submenu>(&item.value)) {
                auto children = build(submenu->children);
                if (!children) {
                    // Each failure gives back what this level has made so far; the levels above do
                    // the same as the error passes through them.
                    g_object_unref(section);
                    g_object_unref(menu);
                    return children;
                }
                g_menu_append_submenu(section, submenu->label.c_str(), G_MENU_MODEL(*children));
                g_object_unref(*children);
            } else {
                const auto& entry = std::get<menu_model::Entry>(item.value);
                if (!ids.insert(entry.id).second) {
                    g_object_unref(section);
                    g_object_unref(menu);
                    return fail(fmt::format("the menu id {} is used twice", entry.id));
                }
                // Actions are named by position, "menu.0", "menu.1" and so on, because an entry's
                // id may hold characters an action name may not, such as the colon in `kQuit`.
                auto action = fmt::format("menu.{}", entries.size());
                entries.emplace_back(action, &entry);
                // Menus and accelerators refer to an application's action with the prefix "app.",
                // while the action map knows it without.
                GMenuItem* made = g_menu_item_new(entry.label.c_str(), ("app." + action).c_str());
                if (entry.accelerator) {
                    auto parsed = menu_model::parse_accelerator(*entry.accelerator);
                    if (!parsed) {
                        g_object_unref(made);
                        g_object_unref(section);
                        g_object_unref(menu);
                        return fail(parsed.error());
                    }
                    int modifiers = (parsed->control ? GDK_CONTROL_MASK : 0) |
                                    (parsed->alt ? GDK_MOD1_MASK : 0) |
                                    (parsed->shift ? GDK_SHIFT_MASK : 0) |
                                    (parsed->super ? GDK_SUPER_MASK : 0);
                    char* text = gtk_accelerator_name(parsed->keysym, GdkModifierType(modifiers));
                    g_menu_item_set_attribute(made, "accel", "s", text);
                    accelerators.emplace_back("app." + action, text);
                    g_free(text);
                }
                g_menu_append_item(section, made);
                g_object_unref(made);
            }
        }
        if (!split) {
            g_object_unref(menu);
            return section;
        }
        close_section();
        return menu;
    }
};

}  // namespace

// `Application::State::menu_event` recognises these two ids and acts on them itself, without
// calling the menu handlers.
menu_model::Menu default_menu(std::string_view app_name) {
    using namespace menu_model;
    return {
        Item{Submenu{
            std::string(app_name),
            true,
            {Item{Entry{std::string(kQuit), fmt::format("Quit {}", app_name), "CmdOrCtrl+Q"}}}}},
        Item{Submenu{
            "File", true, {Item{Entry{std::string(kCloseWindow), "Close Window", "CmdOrCtrl+W"}}}}},
    };
}

AppMenu::~AppMenu() {
    remove();
}

void AppMenu::remove() {
    for (const auto& action : actions_) {
        // A list holding just the terminator clears the action's accelerators.
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(application_, ("app." + action).c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(application_), action.c_str());
    }
    actions_.clear();
    if (model_) {
        gtk_application_set_menubar(application_, nullptr);
        g_object_unref(model_);
        model_ = nullptr;
    }
}

Result<void> AppMenu::install(const menu_model::Menu& menu, ActivationHandler on_activate) {
    Builder builder;
    auto model = builder.build(menu);
    if (!model)
        return std::unexpected(model.error());
    // Removal comes after the build, so a refused model leaves the old menu in place, and before
    // the adding, because numbering starts at 0 each time: removing later would take away new
    // actions with the same names.
    remove();
    auto handler = std::make_shared<ActivationHandler>(std::move(on_activate));
    for (const auto& [name, entry] : builder.entries) {
        // A check entry becomes an action with a boolean state, which GTK draws as a check mark.
        // GLib toggles such a state by itself only where no "activate" handler is connected, so
        // here activation reports the id and leaves the mark as installed.
        bool is_check = entry->check != menu_model::Check::Plain;
        GSimpleAction* action =
            is_check ? g_simple_action_new_stateful(
                           name.c_str(), nullptr,
                           g_variant_new_boolean(entry->check == menu_model::Check::Checked))
                     : g_simple_action_new(name.c_str(), nullptr);
        g_simple_action_set_enabled(action, entry->enabled);
        g_signal_connect_data(action, "activate", G_CALLBACK(&Activation::activate),
                              new Activation{handler, entry->id}, &Activation::forget,
                              GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
        g_object_unref(action);
        actions_.push_back(name);
    }
    for (const auto& [action, text] : builder.accelerators) {
        const char* accels[] = {text.c_str(), nullptr};
        gtk_application_set_accels_for_action(application_, action.c_str(), accels);
    }
    // The reference returned by `build` passes to `model_`, and `remove` releases it.
    model_ = *model;
    gtk_application_set_menubar(application_, G_MENU_MODEL(model_));
    return {};
}

}  // namespace pimo_framework::app_menu
