// The tray: one indicator whose menu launches captures, switches the capture tool, shows the
// recording's state and opens the application's places. Its menu follows the application's
// state, edited in place while its shape holds and rebuilt otherwise. Main thread, except the
// two `schedule_` calls.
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

// The managed state: the menu shown and the indicator that shows it.
class TrayState {
  public:
    explicit TrayState(Wiring wiring) : wiring_(std::move(wiring)) {}
    const Wiring& wiring() const { return wiring_; }

  private:
    friend struct Access;
    const Wiring wiring_;
    std::mutex mutex_;  // guards the two below
    pimo_framework::menu_model::Menu model_;
    std::unique_ptr<pimo_framework::tray::Tray> tray_;
};

// The inputs of a model, read now.
model::Inputs inputs(const Wiring& wiring);

// Builds the menu and the indicator (id "main", tooltip "Pimo Capture"), manages `TrayState`,
// and routes the application's menu events to `on_menu_event`.
std::expected<void, std::string> install(pimo_framework::application::Application& app,
                                         Wiring wiring);

// Any thread: an in-place refresh, or a full rebuild, on the main thread.
void schedule_update(pimo_framework::application::Application& app);
void schedule_rebuild(pimo_framework::application::Application& app);

void update_in_place(pimo_framework::application::Application& app);
void set_menu(pimo_framework::application::Application& app);

void on_menu_event(pimo_framework::application::Application& app, const std::string& id);
void on_action(pimo_framework::application::Application& app, const action::Action& action);

// The live menu, for tests and the menu keys: null before `install`.
GtkMenu* live_menu(const pimo_framework::application::Application& app);

}  // namespace pimo_capture_lib::tray
