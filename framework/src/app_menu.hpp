// The application menu: every entry of a menu model becomes an action of the application, its
// accelerator works in every window of the application, and the model is the menu bar wherever
// the desktop shows one.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/src/error.hpp"
#include "framework/src/menu_model.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GMenu GMenu;

namespace pimo_framework::app_menu {

// Entries of the default menu, which the framework answers itself.
inline constexpr std::string_view kQuit = "pimo-framework:quit";
inline constexpr std::string_view kCloseWindow = "pimo-framework:close-window";

// What an application starts from: its own submenu with "Quit <name>" (CmdOrCtrl+Q), and
// "File" with "Close Window" (CmdOrCtrl+W).
menu_model::Menu default_menu(std::string_view app_name);

// The installed menu of one application; main thread.
class AppMenu {
  public:
    using ActivationHandler = std::function<void(const std::string& id)>;

    explicit AppMenu(GtkApplication* application) : application_(application) {}
    ~AppMenu();
    AppMenu(const AppMenu&) = delete;
    AppMenu& operator=(const AppMenu&) = delete;

    // Replaces the menu. Fails, changing nothing, on an accelerator that does not parse or an
    // id used twice.
    Result<void> install(const menu_model::Menu& menu, ActivationHandler on_activate);

  private:
    void remove();

    GtkApplication* application_;
    std::vector<std::string> actions_;  // names of the actions installed, "menu.<n>"
    GMenu* model_ = nullptr;
};

}  // namespace pimo_framework::app_menu
