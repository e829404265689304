// The tray: one indicator whose menu launches captures, switches the capture tool, shows the
// recording's state and opens the application's places. Its menu follows the application's
// state, edited in place while its shape holds and rebuilt otherwise. Main thread, except where
// a declaration says otherwise.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/src/ipc/error.hpp"
#include "app/src/tray/model.hpp"
#include "framework/src/tray.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::tray {

// What the tray reads and what its entries run, filled in by their owners at set-up. A source
// not set reads as its default; an action not set is logged.
struct Wiring {
    std::function<pimo_capture_core::shortcuts::Shortcuts()> shortcuts{};
    std::function<pimo_capture_core::recording::RecordingPhase()> recording_phase{};
    std::function<CaptureTool()> capture_tool{};
    std::function<bool()> capture_active{};
    std::function<bool()> update_ready{};

    std::function<std::expected<void, ipc::IpcError>(CaptureTool, CaptureSource)> launch{};
    // Runs on the blocking pool.
    std::function<std::expected<void, ipc::IpcError>(CaptureTool)> select_tool{};
    std::function<void()> toggle_recording{};
    std::function<void()> present_main{};
    std::function<void()> open_settings{};
    std::function<void()> open_recent{};
    std::function<void()> open_shared_links{};
    std::function<void()> restart_to_update{};
    std::function<std::expected<void, ipc::IpcError>()> open_save_folder{};
};

// The tray: the menu shown and the indicator that shows it, with what its entries read and run.
class TrayState {
  public:
    TrayState(pimo_framework::application::Application& app,
              std::shared_ptr<shell::tasks::TaskRuntime> tasks, Wiring wiring)
        : app_(app), tasks_(std::move(tasks)), wiring_(std::move(wiring)) {}
    const Wiring& wiring() const { return wiring_; }

  private:
    friend struct Access;
    pimo_framework::application::Application& app_;
    const std::shared_ptr<shell::tasks::TaskRuntime> tasks_;
    const Wiring wiring_;
    std::mutex mutex_;  // guards the two below
    pimo_framework::menu_model::Menu model_;
    std::unique_ptr<pimo_framework::tray::Tray> tray_;
};

// The tray's menu as the features whose state it shows refresh it: made early in set-up and
// handed to them, it reaches the tray once `install` attaches one. Until then, and once the tray
// is gone, a refresh does nothing. Made shared; any thread.
class MenuRefresh : public std::enable_shared_from_this<MenuRefresh> {
  public:
    explicit MenuRefresh(pimo_framework::application::Application& app) : app_(app) {}

    // An in-place refresh, or a full rebuild, on the main thread.
    void schedule_update();
    void schedule_rebuild();

    // The tray attached; null before `install`.
    std::shared_ptr<TrayState> tray() const;

  private:
    friend struct Access;
    void schedule(void (*refresh)(TrayState&));

    pimo_framework::application::Application& app_;
    mutable std::mutex mutex_;  // guards `tray_`
    // Weak: the tray's wiring holds features that hold this refresh.
    std::weak_ptr<TrayState> tray_;
};

// The refresh set-up made, for a command body handed only the application; in a program
// without one, a refresh that reaches no tray.
std::shared_ptr<MenuRefresh> refresh_of(pimo_framework::application::Application& app);

// The inputs of a model, read now.
model::Inputs inputs(const Wiring& wiring);

// Builds the menu and the indicator (id "main", tooltip "Pimo Capture"), attaches the tray to
// `refresh` and routes the application's menu events to `on_menu_event`. The caller keeps the
// tray; the select-mode entry runs on `tasks`' blocking pool.
std::expected<std::shared_ptr<TrayState>, std::string> install(
    pimo_framework::application::Application& app, MenuRefresh& refresh,
    std::shared_ptr<shell::tasks::TaskRuntime> tasks, Wiring wiring);

// Main thread.
void update_in_place(TrayState& tray);
void set_menu(TrayState& tray);

void on_menu_event(TrayState& tray, const std::string& id);
void on_action(TrayState& tray, const action::Action& action);

// The live menu, for tests and the menu keys.
GtkMenu* live_menu(TrayState& tray);

}  // namespace pimo_capture_lib::tray
