/*
 * Takes a capture from image to shared link. A blocking task encodes and uploads the PNG, then the
 * main thread delivers the outcome. On success the link and the capture's lease are held until
 * `finish_link` takes them; on failure the capture closes and the Share window offers the job,
 * whose kept PNG `retry` can upload again. `ShareJobs` keeps one current job and one held link,
 * each under its own mutex. Work that outlives its job is recognised by the job's id, and a share
 * that finished uploading for nobody is deleted again.
 */
#include "app/src/share/share.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/src/account/account.hpp"
#include "app/src/capture/capture.hpp"
#include "app/src/capture/platform.hpp"
#include "app/src/commands/share.hpp"
#include "app/src/image_editor/capture.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shell/work_windows.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/window.hpp"

namespace pimo_capture_lib::share {

namespace log = pimo_capture_core::log;
using ipc::IpcError;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::share";
// The ceiling for a job's revision and for the PNG size reported to the pages.
constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();

template <typename T>
using Answer = std::expected<T, IpcError>;

// Null while no `ShareJobs` is registered, so callers check it. The shared pointer keeps the jobs
// alive for as long as a task uses them.
std::shared_ptr<ShareJobs> jobs_of(const Application& app) {
    return shell::managed::of(app).find<ShareJobs>();
}

// The pieces of a share that move between threads but not by copy.
struct Capture {
    SessionId session;
    // Optional so that the lease and the guard can each be let go at a chosen step, although tasks
    // may still share the `Capture` around them.
    std::optional<CaptureExportLease> lease;
    std::optional<shell::shutdown::OutputGuard> guard;
    core::image::RgbaImage image;
    CapturedSelection captured;
};

// Used when the upload succeeded but its capture or job has ended, so the share exists on the
// service with nobody to receive its link. The deletion runs as a blocking task, which holds the
// account itself. A failure is only logged.
void delete_cancelled(Application& app, const std::shared_ptr<account::Account>& account,
                      std::string id) {
    auto tasks = shell::managed::of(app).find<shell::tasks::TaskRuntime>();
    if (!account || !tasks)
        return log::warn(kTarget, "could not delete a share cancelled while uploading: {}",
                         "the account is not set up");
    tasks->spawn_blocking("delete a cancelled share", [account, id = std::move(id)] {
        auto deleted = core::share::delete_share(account->service(), *account->api(), id,
                                                 account->outside().now());
        if (!deleted)
            log::warn(kTarget, "could not delete a share cancelled while uploading: {}",
                      deleted.error());
    });
}

// Tells the pages; a failure is logged, never the share's.
template <typename Record>
void tell_pages(Application& app, const Record& record, std::string_view event) {
    if (auto emitted = ipc::emit(app, record); !emitted)
        log::error(kTarget, "failed to emit {}: {}", event, emitted.error());
}

// Main thread: the Share window, in front or behind; its end drops its job.
void present_window(Application& app, bool foreground) {
    shell::work_windows::present(app, "share", foreground, {},
                                 [&app] { window::on_destroyed(app); });
}

// Main thread: a toast in the failure style.
void warn(const ShareJobs& jobs, std::string_view title, std::optional<std::string> detail) {
    shell::platform::show_toast_now(*jobs.desktop().toasts, title, std::move(detail), false);
}

// Main thread: closes the capture after its PNG could not be made.
void end_capture(Application& app, SessionId session, CaptureExportLease lease) {
    // The lease can only be moved; behind a shared pointer it can travel in a lambda that stays
    // copyable.
    auto held = std::make_shared<std::optional<CaptureExportLease>>(std::move(lease));
    auto scheduled = app.run_on_main_thread([&app, session, held] {
        auto jobs = jobs_of(app);
        // The focus and the toast follow only when this call closed the capture. The lease is
        // released on either path, and not before the close.
        if (jobs && capture::close(app, session, capture::CloseReason::Finished)) {
            capture::platform::yield_focus(app, session.value);
            warn(*jobs, "Couldn't share the image", std::nullopt);
        }
        held->reset();
    });
    if (!scheduled)
        log::error(kTarget, "could not end the capture: {}", scheduled.error());
}

// Main thread: the end of an overlay share.
void finish_upload(Application& app, const std::shared_ptr<Capture>& capture, std::uint32_t job,
                   const Png& png, const UploadResult& result) {
    auto jobs = jobs_of(app);
    if (!jobs)
        return;
    const SessionId session = capture->session;
    // The capture may have ended between the last progress call and this step. A finished upload
    // is then deleted, the job is dropped, and nothing goes to the recent captures.
    if (!jobs->desktop().captures.is_active(session)) {
        discard(app, job, result);
        capture->lease.reset();
        return;
    }
    if (!result) {
        // Asked before closing: closing gives the keyboard back.
        const bool foreground = jobs->desktop().platform->capture_owns_keyboard(session.value);
        (void)capture::close(app, session, capture::CloseReason::Finished);
        // The job gets its error before the window is presented, so a new window that asks for the
        // result finds the failure and not an upload still running.
        jobs->finish(job, result.error());
        present_window(app, foreground);
        capture->lease.reset();
    } else {
        (void)jobs->clear_if(job);
        // The link is held before the pages hear of it, because `finish_link` does nothing for a
        // session without a held link. The lease moves along and keeps its hold until the link is
        // taken, replaced or released.
        jobs->hold(session, result->url, std::move(*capture->lease));
        capture->lease.reset();
        tell_pages(app, ipc::ShareLinkReady{session, result->url}, "share-link-ready");
    }
    // Reached after a failed upload too: the capture is remembered whether or not it got a link.
    auto tasks = shell::managed::of(app).find<shell::tasks::TaskRuntime>();
    if (!tasks || !capture->guard)
        return;
    // The guard stays in `capture` until `remember` has returned, so the output counts as running
    // until the capture has been kept.
    tasks->spawn_blocking("keep a shared capture", [&app, jobs, capture, png] {
        const auto& captured = capture->captured;
        (void)image_editor::capture::remember(app, jobs->recent(), *png, capture->image,
                                              captured.info, captured.source, captured.metadata);
        capture->guard.reset();
    });
}

// Blocking: the upload of a retried job, then its delivery on the main thread.
void upload_again(Application& app, std::uint32_t job, Png png,
                  shell::shutdown::OutputGuard guard) {
    auto jobs = jobs_of(app);
    if (!jobs)
        return;
    const auto& account = jobs->account();
    if (!account) {
        jobs->fail(job);
        return;
    }
    // No session is passed, since a retry belongs to the Share window and not to an overlay. Only
    // the loss of its job can stop it.
    auto result = upload(*account, png, progress_of(*jobs, job, std::nullopt));
    if (!result) {
        jobs->finish(job, result.error());
        return;
    }
    auto scheduled = app.run_on_main_thread([&app, job, file = std::move(*result)] {
        auto jobs = jobs_of(app);
        if (!jobs)
            return;
        // Checked again on the main thread, because the window may have been closed after the
        // upload's last progress call. The new share is then deleted and no link is copied.
        if (!jobs->is_current(job)) {
            discard(app, job, file);
            return;
        }
        // Closing the window may already drop the job, so the delivery below works from the
        // captured id and file. It also runs when there is no window to close, and the link still
        // reaches the clipboard.
        if (auto* window = app.window("share"))
            window->close();
        else
            log::error(kTarget, "failed to close the share window: {}", "no share window");
        window_closed(app, job, file);
    });
    if (!scheduled)
        log::error(kTarget, "could not deliver a retried share: {}", scheduled.error());
    (void)guard;  // released as the upload's last step ends
}

}  // namespace

// ---- ShareJobs ----

window::ShareResult ShareJobs::snapshot(const Job& job) {
    // Reads the job without locking, so callers hold `job_mutex_`. A job without a PNG reports
    // size 0, and a size beyond 32 bits is capped.
    window::ShareResult result{
        .job = job.id,
        .revision = job.revision,
        .width = job.width,
        .height = job.height,
        .size = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(job.png ? job.png->size() : 0, kLargest)),
        .phase = window::phase::Uploading{},
    };
    // `uploading` decides the phase: a value, even 0, means an upload is running, and `error`
    // counts only once it is empty.
    if (job.uploading)
        result.phase = window::phase::Uploading{*job.uploading};
    else
        result.phase = window::failed_phase(job.error);
    return result;
}

window::ShareResult ShareJobs::announced(Job& job) {
    // Stops at the largest value instead of wrapping to 0, which a window would take for an older
    // result. A new job starts at 0, so its first announced revision is 1. Needs `job_mutex_`
    // held.
    if (job.revision < kLargest)
        ++job.revision;
    return snapshot(job);
}

void ShareJobs::announce(const window::ShareResult& result) const {
    // Called after `job_mutex_` is released, so no event is sent under the lock. Events from two
    // threads may therefore arrive out of order, which is what the revision sorts out.
    tell_pages(app_, ShareChanged{result}, "share-changed");
}

std::uint32_t ShareJobs::begin(Png png, std::uint32_t width, std::uint32_t height) {
    // Relaxed order is enough: the counter only has to give different ids, and the job itself is
    // guarded by the mutex.
    const std::uint32_t id = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    {
        std::lock_guard lock(job_mutex_);
        // Replaces whatever job was there. An upload still running for the old one learns of it at
        // its next progress call, where `is_current` turns false.
        job_ = Job{.id = id,
                   .png = std::move(png),
                   .width = width,
                   .height = height,
                   .revision = 0,
                   .uploading = 0.0f};
    }
    std::optional<window::ShareResult> result;
    {
        std::lock_guard lock(job_mutex_);
        // The lock was released in between, so another `begin` may have taken over. This job is
        // then not announced, but its id is still returned, and later calls with it change
        // nothing.
        if (job_ && job_->id == id)
            result = announced(*job_);
    }
    if (result)
        announce(*result);
    return id;
}

void ShareJobs::finish(std::uint32_t job, const ShareError& error) {
    std::optional<window::ShareResult> result;
    {
        std::lock_guard lock(job_mutex_);
        // A late error for a dropped or replaced job is ignored, so it cannot overwrite the state
        // of a newer one.
        if (!job_ || job_->id != job)
            return;
        // Clearing the progress is what turns the job into a failed one. The PNG stays for
        // `retry`.
        job_->uploading.reset();
        job_->error = error;
        result = announced(*job_);
    }
    announce(*result);
}

void ShareJobs::fail(std::uint32_t job) {
    finish(job, ShareError::Kind::Failed);
}

std::optional<Png> ShareJobs::retry(std::uint32_t job) {
    std::optional<window::ShareResult> result;
    Png png;
    {
        std::lock_guard lock(job_mutex_);
        // A job that is already uploading is refused, so asking twice does not start two uploads
        // of it.
        if (!job_ || job_->id != job || job_->uploading)
            return std::nullopt;
        job_->uploading = 0.0f;
        // Copies the pointer, not the bytes: the upload keeps the PNG even if the job is dropped
        // meanwhile.
        png = job_->png;
        result = announced(*job_);
    }
    announce(*result);
    return png;
}

bool ShareJobs::set_progress(std::uint32_t job, float progress) {
    std::optional<window::ShareResult> result;
    {
        std::lock_guard lock(job_mutex_);
        if (!job_ || job_->id != job)
            return false;
        job_->uploading = progress;
        result = announced(*job_);
    }
    announce(*result);
    return true;
}

void ShareJobs::clear() {
    // Declared before the lock and so destroyed after it: the job and its PNG are freed once the
    // mutex is released.
    std::optional<Job> dropped;
    std::lock_guard lock(job_mutex_);
    dropped.swap(job_);
}

bool ShareJobs::clear_if(std::uint32_t job) {
    std::lock_guard lock(job_mutex_);
    if (!job_ || job_->id != job)
        return false;
    job_.reset();
    return true;
}

bool ShareJobs::is_current(std::uint32_t job) const {
    std::lock_guard lock(job_mutex_);
    return job_ && job_->id == job;
}

std::optional<window::ShareResult> ShareJobs::result() const {
    std::lock_guard lock(job_mutex_);
    if (!job_)
        return std::nullopt;
    return snapshot(*job_);
}

std::optional<std::vector<std::uint8_t>> ShareJobs::image(std::uint32_t job) const {
    std::lock_guard lock(job_mutex_);
    if (!job_ || job_->id != job || !job_->png)
        return std::nullopt;
    // A copy of the bytes made under the lock, so the caller can use them after the job is gone.
    return *job_->png;
}

std::optional<std::uint32_t> ShareJobs::waiting_for_sign_in() const {
    std::lock_guard lock(job_mutex_);
    // Only a failed job whose error is `NotSignedIn` qualifies. The error of a running job is left
    // over or unset, so `uploading` is tested before it.
    if (!job_ || job_->uploading || job_->error.kind() != ShareError::Kind::NotSignedIn)
        return std::nullopt;
    return job_->id;
}

void ShareJobs::hold(SessionId session, std::string url, CaptureExportLease lease) {
    // Outlives the inner block, so a replaced link's lease is released after `held_mutex_` is
    // free.
    std::optional<Held> replaced;
    {
        std::lock_guard lock(held_mutex_);
        replaced = std::exchange(held_, Held{session, std::move(url), std::move(lease)});
    }
}

std::optional<ShareJobs::Held> ShareJobs::take_held(SessionId session) {
    std::lock_guard lock(held_mutex_);
    if (!held_ || held_->session != session)
        return std::nullopt;
    // Taking empties the slot: a second call for the same session gets nothing, and the lease now
    // belongs to the caller.
    return std::exchange(held_, std::nullopt);
}

void ShareJobs::release_capture(SessionId session) {
    (void)take_held(session);
}

// ---- The steps ----

core::share::UploadProgress progress_of(ShareJobs& jobs, std::uint32_t job,
                                        std::optional<SessionId> session) {
    // One upload calls it from one thread at a time; the last fraction is its own.
    auto published = std::make_shared<float>(0.0f);
    // Holds `jobs` by reference, so the caller must keep the `ShareJobs` alive until the upload
    // returns. Copies of the callback share `published` through its pointer. Returning false tells
    // the upload to stop.
    return [&jobs, job, session, published](float fraction) {
        // The job is updated in steps of at least 0.02, plus the end: after 0.50 was published,
        // 0.51 is skipped and 0.53 goes out. A fraction of 1 passes whatever came before it.
        if (fraction >= 1.0f || fraction >= *published + 0.02f) {
            *published = fraction;
            (void)jobs.set_progress(job, fraction);
        }
        if (session) {
            // Tested before the event, so an ended capture gets no more progress and its upload
            // stops. The overlay's event is not thinned out like the job's.
            if (!jobs.desktop().captures.is_active(*session))
                return false;
            tell_pages(jobs.app(), ipc::ShareProgress{*session, fraction}, "share-progress");
        }
        return jobs.is_current(job);
    };
}

UploadResult upload(account::Account& account, const Png& png,
                    const core::share::UploadProgress& progress) {
    // Blocks the calling thread until the upload ends. Both outcomes are logged here, so callers
    // only act on the result.
    auto shared = core::share::share_png(account.service(), *account.api(), *png,
                                         account.outside().now(), progress);
    if (shared)
        log::info(kTarget, "shared a capture ({} KB)", shared->size / 1024);
    else
        log::warn(kTarget, "sharing failed: {}", shared.error());
    return shared;
}

core::Result<void> start(Application& app, SessionId session, CaptureExportLease lease,
                         core::image::RgbaImage image, CapturedSelection captured) {
    // Taken before anything else: if no output may begin, the caller gets the error and no task is
    // started.
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        return std::unexpected(std::move(guard.error()));
    auto tasks = shell::managed::of(app).find<shell::tasks::TaskRuntime>();
    if (!tasks)
        return std::unexpected(core::Error::not_supported());
    auto held = std::make_shared<Capture>(Capture{session, std::move(lease), std::move(*guard),
                                                  std::move(image), std::move(captured)});
    tasks->spawn_blocking("share a capture", [&app, held] {
        // Both optionals were filled just above and this task is their only user, so they are read
        // without a check.
        upload_capture(app, held->session, std::move(*held->lease), std::move(*held->guard),
                       std::move(held->image), std::move(held->captured));
    });
    return {};
}

void upload_capture(Application& app, SessionId session, CaptureExportLease lease,
                    shell::shutdown::OutputGuard guard, core::image::RgbaImage image,
                    CapturedSelection captured) {
    auto jobs = jobs_of(app);
    auto account = jobs ? jobs->account() : nullptr;
    auto encoded = image.encode_png();
    if (!encoded || !jobs || !account) {
        log::error(kTarget, "share failed: {}",
                   encoded ? std::string("sharing is not set up") : encoded.error().display());
        // No job exists yet, so there is nothing for the Share window to show. The capture is
        // closed with a toast instead.
        end_capture(app, session, std::move(lease));
        return;
    }
    // Read before `image` is moved into the `Capture` below.
    const std::uint32_t width = image.width();
    const std::uint32_t height = image.height();
    Png png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*encoded));
    const std::uint32_t job = jobs->begin(png, width, height);
    auto result = upload(*account, png, progress_of(*jobs, job, session));
    auto capture = std::make_shared<Capture>(Capture{session, std::move(lease), std::move(guard),
                                                     std::move(image), std::move(captured)});
    auto scheduled = app.run_on_main_thread(
        [&app, capture, job, png, result] { finish_upload(app, capture, job, png, result); });
    if (!scheduled) {
        log::error(kTarget, "could not end the shared capture: {}", scheduled.error());
        // `finish_upload` will not run, so the job is marked failed here instead of showing an
        // upload forever.
        jobs->fail(job);
    }
}

void finish_link(Application& app, SessionId session, LinkOutcome outcome) {
    auto jobs = jobs_of(app);
    if (!jobs)
        return;
    // Taking the link first makes a repeated request harmless: the second one finds nothing and
    // returns. The lease stays in `held` until the capture is closed and the link dealt with.
    auto held = jobs->take_held(session);
    if (!held)
        return;
    // If the close does not succeed, the link is neither copied nor opened. `Keep` needs nothing
    // beyond this block's close and focus change.
    if (capture::close(app, session, capture::CloseReason::Finished)) {
        capture::platform::yield_focus(app, session.value);
        if (outcome == LinkOutcome::Copy) {
            (void)copy_link(app, held->url);
        } else if (outcome == LinkOutcome::Open) {
            std::optional<std::string> failure;
            // The checks run in order and the first failure wins, so text that is not a web link
            // is never passed to `open_link`.
            if (!core::share::is_web_link(held->url))
                failure = "not a web link";
            else if (!jobs->account())
                failure = "the account is not set up";
            else if (auto opened = jobs->account()->outside().open_link(held->url); !opened)
                failure = opened.error();
            if (failure) {
                log::error(kTarget, "could not open the shared link: {}", *failure);
                // The toast carries the link itself, so the user still has it when the browser did
                // not open.
                warn(*jobs, "Couldn't open the link", held->url);
            }
        }
    }
    held.reset();  // the lease released, the link dropped
}

bool copy_link(Application& app, const std::string& link) {
    auto jobs = jobs_of(app);
    if (!jobs)
        return false;
    auto copied = jobs->desktop().clipboard->copy_text(link);
    if (copied)
        return true;
    log::error(kTarget, "could not copy the shared link: {}", copied.error().display());
    warn(*jobs, "Couldn't copy the link", link);
    return false;
}

void window_closed(Application& app, std::uint32_t job, const SharedFile& file) {
    auto jobs = jobs_of(app);
    if (!jobs)
        return;
    (void)jobs->clear_if(job);
    // The success toast depends on the copy; a failed one has already shown its own toast in
    // `copy_link`.
    if (copy_link(app, file.url))
        jobs->desktop().toasts->show_link_toast("Link copied", file.url);
}

void discard(Application& app, std::uint32_t job, const UploadResult& result) {
    auto jobs = jobs_of(app);
    if (jobs)
        (void)jobs->clear_if(job);
    // A failed upload left no id to delete, so only a successful one is taken back.
    if (result)
        delete_cancelled(app, jobs ? jobs->account() : nullptr, result->id);
}

// ---- The Share window ----

namespace window {

std::optional<ShareResult> result(const Application& app) {
    auto jobs = jobs_of(app);
    return jobs ? jobs->result() : std::nullopt;
}

std::expected<void, IpcError> retry(Application& app, std::uint32_t job) {
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        return std::unexpected(IpcError::from(guard.error()));
    auto jobs = jobs_of(app);
    auto tasks = shell::managed::of(app).find<shell::tasks::TaskRuntime>();
    if (!jobs || !tasks)
        return std::unexpected(IpcError::session_ended());
    // Asked last, because it switches the job to uploading. With the guard and the task runtime
    // already in hand, the job is not left uploading without a task to do it.
    auto png = jobs->retry(job);
    if (!png)
        return std::unexpected(IpcError::session_ended());
    auto held = std::make_shared<std::optional<shell::shutdown::OutputGuard>>(std::move(*guard));
    tasks->spawn_blocking("share again", [&app, job, png = std::move(*png), held] {
        upload_again(app, job, png, std::move(**held));
    });
    return {};
}

std::optional<std::vector<std::uint8_t>> image(const Application& app, std::uint32_t job) {
    auto jobs = jobs_of(app);
    return jobs ? jobs->image(job) : std::nullopt;
}

bool reopen(Application& app, std::uint32_t job) {
    auto jobs = jobs_of(app);
    // Compares an optional with the id, so having no waiting job also counts as different and
    // gives false.
    if (!jobs || jobs->waiting_for_sign_in() != job)
        return false;
    present_window(app, true);
    return true;
}

void continue_after_sign_in(Application& app) {
    auto jobs = jobs_of(app);
    auto waiting = jobs ? jobs->waiting_for_sign_in() : std::nullopt;
    if (!waiting)
        return;
    if (auto retried = retry(app, *waiting); !retried)
        log::warn(kTarget, "could not continue a share after signing in: {}",
                  retried.error().message());
}

void on_destroyed(Application& app) {
    // With the job gone, a running retry is told to stop at its next progress call, and one that
    // had just finished is discarded at delivery.
    if (auto jobs = jobs_of(app))
        jobs->clear();
}

}  // namespace window

// ---- Set-up ----

void serve(ipc::Catalogue& catalogue) {
    namespace cmd = pimo_capture_lib::commands::share;
    catalogue.serve(cmd::finish_share,
                    [](Application& app, SessionId session, LinkOutcome outcome) -> Answer<void> {
                        // The page gets its answer once the step is scheduled. Success does not
                        // mean that the link was copied or opened; those failures show as toasts.
                        auto scheduled = app.run_on_main_thread(
                            [&app, session, outcome] { finish_link(app, session, outcome); });
                        if (!scheduled)
                            return std::unexpected(IpcError::from(scheduled.error()));
                        return {};
                    });
    catalogue.serve(cmd::share_result, [](Application& app) { return window::result(app); });
    catalogue.serve(cmd::retry_share,
                    [](Application& app, std::uint32_t job) { return window::retry(app, job); });
    catalogue.serve(cmd::copy_share_result_image,
                    [](Application& app, shell::tasks::TaskRuntime& tasks,
                       std::uint32_t job) -> asio::awaitable<Answer<void>> {
                        auto jobs = jobs_of(app);
                        auto png = jobs ? jobs->image(job) : std::nullopt;
                        if (!png)
                            co_return std::unexpected(IpcError::session_ended());
                        // The raw pointer stays valid because `jobs` lives in the coroutine until
                        // the awaited work is done.
                        ShareJobs* held = jobs.get();
                        auto work = [held, png = std::move(*png)] {
                            return held->desktop().clipboard->copy_png(png);
                        };
                        auto copied =
                            co_await tasks.blocking("copy a share's image", std::move(work));
                        // Two results are nested: the outer one says whether the task ran, the
                        // inner one whether the clipboard took the image.
                        if (!copied)
                            co_return std::unexpected(IpcError::from(copied.error()));
                        if (!*copied)
                            co_return std::unexpected(IpcError::from(copied->error()));
                        co_return Answer<void>();
                    });
}

void install(Application& app, Desktop desktop, std::shared_ptr<account::Account> account,
             std::shared_ptr<const recent::Services> recent) {
    // Registered before the hooks below, which look the jobs up again through `jobs_of` whenever
    // they run.
    shell::managed::of(app).manage(std::make_shared<ShareJobs>(
        app, std::move(desktop), std::move(account), std::move(recent)));
    screenshot::outputs(app).update([](screenshot::Hooks& hooks) { hooks.start_share = &start; });
    // Drops the link held for that session and its lease; a link held for another session stays.
    capture::shell(app).hooks.release_share = [&app](SessionId session) {
        if (auto jobs = jobs_of(app))
            jobs->release_capture(session);
    };
    shell::protocol::registry(app).update([&app](shell::protocol::Providers& providers) {
        providers.share_result =
            [&app](std::uint32_t job) -> core::Result<std::vector<std::uint8_t>> {
            // The id must match the current job, so an address with an old id gets an error and
            // not the image of a newer share.
            auto png = window::image(app, job);
            if (!png)
                return std::unexpected(core::Error::session_ended());
            return std::move(*png);
        };
    });
}

}  // namespace pimo_capture_lib::share
