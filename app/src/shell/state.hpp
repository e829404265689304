// `AppState`: the main managed state, made once from the document store and never replaced. It
// holds the platform adapter, the store and the services over the adapter's ports; the
// recording and video-edit services join it with the adapter's recorder and editor ports.
#pragma once

#include <memory>
#include <mutex>

#include "app/src/settings/store.hpp"
#include "core/src/capture.hpp"
#include "core/src/recording.hpp"
#include "core/src/video_edit.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_lib::shell {

class AppState {
  public:
    static std::shared_ptr<AppState> create(
        std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents);

    const std::shared_ptr<pimo_capture_platform_linux::LinuxPlatform>& platform() const {
        return platform_;
    }
    const std::shared_ptr<pimo_capture_project_storage::DocumentStore>& documents() const {
        return documents_;
    }
    pimo_capture_core::capture::CaptureService& capture() { return *capture_; }
    // The one recording, over the adapter's recorder.
    pimo_capture_core::recording::RecordingService& recording() { return *recording_; }
    // The video editor's one editing service (its session and export), over the adapter.
    pimo_capture_core::video_edit::VideoEditService& video_edit() { return *video_edit_; }
    // Held while a capture is admitted, so that two starts cannot both pass their checks.
    std::mutex& capture_admission() { return capture_admission_; }
    // The settings store; set once by set-up, before any page or hotkey can reach it.
    settings::store::SettingsStore& settings() const { return *settings_; }
    void install_settings(std::shared_ptr<settings::store::SettingsStore> store) {
        settings_ = std::move(store);
    }

  private:
    AppState() = default;

    std::shared_ptr<pimo_capture_platform_linux::LinuxPlatform> platform_;
    std::shared_ptr<pimo_capture_project_storage::DocumentStore> documents_;
    std::unique_ptr<pimo_capture_core::capture::CaptureService> capture_;
    std::unique_ptr<pimo_capture_core::recording::RecordingService> recording_;
    std::unique_ptr<pimo_capture_core::video_edit::VideoEditService> video_edit_;
    std::mutex capture_admission_;
    std::shared_ptr<settings::store::SettingsStore> settings_;
};

}  // namespace pimo_capture_lib::shell
