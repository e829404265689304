// The GTK menu built from a menu model: entries carry their ids, activation reports the id on the
// main thread, and labels, enabled and check states can be changed in place. Changing a check
// state from code reports nothing; only the user's choice does.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/src/menu_model.hpp"

namespace pimo_framework::menu_widget {

using ActivationHandler = std::function<void(std::string_view id)>;

class MenuWidget {
  public:
    // Fails on the first accelerator that does not parse or the first id used twice.
    static std::expected<MenuWidget, std::string> build(const menu_model::Menu& model,
                                                        ActivationHandler on_activate);

    MenuWidget(MenuWidget&& other) noexcept;
    MenuWidget& operator=(MenuWidget&& other) noexcept;
    ~MenuWidget();

    GtkMenu* gtk_menu() const { return menu_; }
    bool contains(std::string_view id) const { return entries_.contains(id); }

    std::expected<void, std::string> set_label(std::string_view id, std::string_view label);
    std::expected<void, std::string> set_enabled(std::string_view id, bool enabled);
    // Only for check entries.
    std::expected<void, std::string> set_checked(std::string_view id, bool checked);

  private:
    struct Live {
        GtkMenuItem* item;
        gulong activate_handler;
        bool is_check;
    };
    MenuWidget() = default;
    std::expected<void, std::string> append(GtkMenuShell* shell, const menu_model::Menu& items,
                                            GtkAccelGroup* accelerators,
                                            const std::shared_ptr<ActivationHandler>& handler);
    std::expected<Live*, std::string> find(std::string_view id);

    GtkMenu* menu_ = nullptr;  // one reference of ours; owned by the main thread
    GtkAccelGroup* accelerators_ = nullptr;
    std::map<std::string, Live, std::less<>> entries_;
};

}  // namespace pimo_framework::menu_widget
