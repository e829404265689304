// A capture shared as a link: `ShareJobs`, the one current share job that the Share window shows
// and the link an open capture is showing; the overlay's share and its retry from the Share
// window, uploaded on the blocking pool with their progress; the main-thread steps that end them;
// the four share commands, the `share-result` route and the account's hand-backs.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/screenshot/hooks.hpp"
#include "app/src/share/records.hpp"
#include "app/src/shell/shutdown.hpp"
#include "core/src/capture.hpp"
#include "core/src/capture/export.hpp"
#include "core/src/error.hpp"
#include "core/src/ports/capture.hpp"
#include "core/src/ports/desktop.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_platform_linux {
class LinuxPlatform;
}
namespace pimo_capture_lib::account {
class Account;
}
namespace pimo_capture_lib::recent {
struct Services;
}

namespace pimo_capture_lib::share {

namespace core = pimo_capture_core;
using core::capture::CaptureExportLease;
using core::capture::SessionId;
using core::share::SharedFile;
using core::share::ShareError;
using pimo_framework::application::Application;
using screenshot::CapturedSelection;

// The PNG of a job, encoded once and shared by the job, its upload and a retry.
using Png = std::shared_ptr<const std::vector<std::uint8_t>>;
using UploadResult = std::expected<SharedFile, ShareError>;

// The desktop a share reaches directly, handed in at set-up: the clipboard, the toasts, the
// capture sessions it follows and the adapter that says whether a capture holds the keyboard.
// Toasts are shown on the main thread.
struct Desktop {
    std::shared_ptr<core::ports::Clipboard> clipboard;
    std::shared_ptr<core::ports::Toasts> toasts;
    core::capture::CaptureService& captures;
    std::shared_ptr<pimo_capture_platform_linux::LinuxPlatform> platform;
};

class ShareJobs {
  public:
    // Announces to the pages of `app`, closes its captures and shows its Share window. `account`
    // uploads and deletes the shares and opens their links; null: every share fails as not set
    // up. A shared capture is kept as an image project listed in `recent` (null: the list is not
    // open).
    ShareJobs(Application& app, Desktop desktop, std::shared_ptr<account::Account> account,
              std::shared_ptr<const recent::Services> recent)
        : app_(app),
          desktop_(std::move(desktop)),
          account_(std::move(account)),
          recent_(std::move(recent)) {}
    ShareJobs(const ShareJobs&) = delete;
    ShareJobs& operator=(const ShareJobs&) = delete;

    Application& app() const { return app_; }
    const Desktop& desktop() const { return desktop_; }
    const std::shared_ptr<account::Account>& account() const { return account_; }
    const recent::Services* recent() const { return recent_.get(); }

    // A new current job uploading at 0, replacing any other; announced with revision 1.
    std::uint32_t begin(Png png, std::uint32_t width, std::uint32_t height);
    // The job `job`, when current, failed with `error`; announced.
    void finish(std::uint32_t job, const ShareError& error);
    void fail(std::uint32_t job);
    // The failed current job `job` back to uploading at 0, announced; its PNG. None otherwise.
    std::optional<Png> retry(std::uint32_t job);
    // The current job, when `job`, uploading at `progress`; announced. False when not current.
    bool set_progress(std::uint32_t job, float progress);
    // Drops the job without announcing it.
    void clear();
    // Drops the job when it is `job`; false when another (or none) is current.
    bool clear_if(std::uint32_t job);
    bool is_current(std::uint32_t job) const;
    // The current job as the window shows it.
    std::optional<window::ShareResult> result() const;
    // A copy of the PNG of the current job when it is `job`.
    std::optional<std::vector<std::uint8_t>> image(std::uint32_t job) const;
    // The current job's id when it failed because nobody was signed in.
    std::optional<std::uint32_t> waiting_for_sign_in() const;

    // The link an open capture shows: a newer one replaces it (its lease released).
    void hold(SessionId session, std::string url, CaptureExportLease lease);
    // Drops the held link of `session` (the capture closed otherwise); the link stays online.
    void release_capture(SessionId session);

  private:
    friend void finish_link(Application& app, SessionId session, LinkOutcome outcome);
    struct Job {
        std::uint32_t id = 0;
        Png png;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t revision = 0;
        std::optional<float> uploading;  // none: failed with `error`
        ShareError error = ShareError::Kind::Failed;
    };
    struct Held {
        SessionId session;
        std::string url;
        CaptureExportLease lease;
    };
    // Raises the revision of `job` and snapshots it (job lock held).
    static window::ShareResult announced(Job& job);
    static window::ShareResult snapshot(const Job& job);
    void announce(const window::ShareResult& result) const;
    std::optional<Held> take_held(SessionId session);

    Application& app_;
    const Desktop desktop_;
    const std::shared_ptr<account::Account> account_;
    const std::shared_ptr<const recent::Services> recent_;
    std::atomic<std::uint32_t> counter_{0};
    mutable std::mutex job_mutex_;  // guards job_; never held with held_mutex_
    std::optional<Job> job_;
    std::mutex held_mutex_;  // guards held_
    std::optional<Held> held_;
};

// The progress callbacks of an overlay share (`session`) and of a retry (none): the job is told
// at 1 and at every step of 0.02 or more; an overlay share is also told `share-progress` and
// stops when its capture is no longer active; both stop when the job is no longer current.
core::share::UploadProgress progress_of(ShareJobs& jobs, std::uint32_t job,
                                        std::optional<SessionId> session);

// The upload on the blocking pool, with its log line.
UploadResult upload(account::Account& account, const Png& png,
                    const core::share::UploadProgress& progress);

// The overlay's share action: an output is registered (refused while quitting), then the PNG is
// made, the job begun and uploaded on the blocking pool. Returns at once.
core::Result<void> start(Application& app, SessionId session, CaptureExportLease lease,
                         core::image::RgbaImage image, CapturedSelection captured);
// The overlay share flow itself (blocking).
void upload_capture(Application& app, SessionId session, CaptureExportLease lease,
                    shell::shutdown::OutputGuard guard, core::image::RgbaImage image,
                    CapturedSelection captured);

// Main thread: the end of `finish_share`.
void finish_link(Application& app, SessionId session, LinkOutcome outcome);
// Copies `link`; a failure is logged and shown. Whether it reached the clipboard.
bool copy_link(Application& app, const std::string& link);
// Main thread: a retried link delivered once its Share window closed.
void window_closed(Application& app, std::uint32_t job, const SharedFile& file);
// An upload nobody waits for any more: its job cleared, a link made anyway deleted again.
void discard(Application& app, std::uint32_t job, const UploadResult& result);

namespace window {

std::optional<ShareResult> result(const Application& app);
// `retry_share`: `sessionEnded` unless `job` is the current failed job.
std::expected<void, ipc::IpcError> retry(Application& app, std::uint32_t job);
std::optional<std::vector<std::uint8_t>> image(const Application& app, std::uint32_t job);
// The sign-in's hand-back: presents the Share window when `job` still waits for a sign-in.
bool reopen(Application& app, std::uint32_t job);
// After a sign-in: retries the job that waited for it.
void continue_after_sign_in(Application& app);
// The Share window was destroyed: its job is dropped.
void on_destroyed(Application& app);

}  // namespace window

// Gives `finish_share`, `share_result`, `retry_share` and `copy_share_result_image` bodies.
void serve(ipc::Catalogue& catalogue);

// Set-up: manages `ShareJobs` over `desktop`, `account` and `recent` and connects the export
// route's share, the `share-result` route and the capture's close.
void install(Application& app, Desktop desktop, std::shared_ptr<account::Account> account,
             std::shared_ptr<const recent::Services> recent);

}  // namespace pimo_capture_lib::share
