/*
 * Keeps one open editor session, a short history of closed ones and the state of one export, all
 * behind a single lock. A video passes through prepare, which reads it without the lock, and then
 * open_prepared, which makes it the session whose id later calls must present. begin_export checks
 * the plan and hands out a self-contained job, and run_export works through it without the lock,
 * taking the lock again just to record progress and the outcome. Listeners get snapshots whose
 * revision is drawn under that same lock, so revision order matches the order of state changes.
 */
#include "core/src/video_edit.hpp"

#include <limits>

#include "core/src/json.hpp"
#include "core/src/json/utf8.hpp"
#include "core/src/ports/guard.hpp"

namespace pimo_capture_core::video_edit {
namespace {

constexpr std::string_view kModule = "pimo_capture_core::video_edit";
// Shared ceiling of the counters. Session and job ids refuse to go past it, since a reused id
// could match an old caller, while the snapshot revision just stays there.
constexpr std::uint32_t kLastId = std::numeric_limits<std::uint32_t>::max();

Error empty_video() {
    return Error::invalid_request("the video is empty");
}

// A path as text for the page: every byte that is not part of well-formed UTF-8 becomes U+FFFD.
std::string lossy_text(const std::filesystem::path& path) {
    // On POSIX the native form is a plain byte string with no promised encoding, so it has to be
    // checked before it goes into JSON text.
    const std::string& bytes = path.native();
    std::string text;
    text.reserve(bytes.size());
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto end = p + bytes.size();
    while (p < end) {
        const std::size_t n = *p < 0x80 ? 1 : json::utf8::sequence_length(p, end);
        if (n == 0) {
            // The replacement takes three bytes and the loop moves on by one, so each bad byte
            // gets its own mark. The bytes 'a', 0xFF, 'b' become five bytes of text, which means
            // the result can outgrow the reservation.
            text += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        text.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return text;
}

}  // namespace

// A failed exchange reloads `revision`, so the loop retries with the current value. On success
// `revision` still holds the old value, hence the + 1 at the end: a counter at 4 becomes 5 and 5
// is returned. Two callers can't get the same number below the maximum.
std::uint32_t next_revision(std::atomic<std::uint32_t>& counter) {
    std::uint32_t revision = counter.load();
    while (revision != kLastId && !counter.compare_exchange_weak(revision, revision + 1)) {
    }
    return revision == kLastId ? kLastId : revision + 1;
}

Error VideoEditService::being_trashed() {
    return Error::invalid_request("The video is being moved to Trash");
}

// editor_ is const and set just here, which lets prepare and run_export use it without holding
// lock_.
VideoEditService::VideoEditService(std::shared_ptr<ports::VideoEditor> editor)
    : editor_(std::move(editor)) {}

Result<VideoInfo> VideoEditService::prepare(const std::filesystem::path& path) const {
    auto info = ports::guarded(ports::kVideoAdapter, [&] { return editor_->video_info(path); });
    // A failed read skips this test and is returned with its own error.
    if (info && info->is_empty())
        return std::unexpected(empty_video());
    return info;
}

Result<EditorSession> VideoEditService::open_prepared(std::filesystem::path path, VideoInfo video) {
    // Checked again although prepare does it too, because the caller passes the facts in and they
    // need not come from prepare.
    if (video.is_empty())
        return std::unexpected(empty_video());
    std::lock_guard guard(lock_);
    if (trashing_)
        return std::unexpected(being_trashed());
    if (export_.phase == VideoExportPhase::Exporting)
        return std::unexpected(Error::export_in_progress());
    if (session_counter_ == kLastId)
        return std::unexpected(Error::invalid_request("session id exhausted"));
    // Reached only after every refusal, so a refused open uses up no id and leaves the current
    // session and export state as they were. The first session gets id 1.
    ++session_counter_;
    // The old session must move to the history before open_ is overwritten, or saved_source could
    // no longer find it.
    if (open_)
        keep_closed(std::move(*open_));
    open_ = EditorSession{std::move(path), EditorSessionId{session_counter_}, video};
    reset_export();
    return *open_;
}

void VideoEditService::close(EditorSessionId id) {
    std::lock_guard guard(lock_);
    if (!open_ || open_->id != id)
        return;
    if (export_.phase == VideoExportPhase::Exporting) {
        // The session has to stay open while its export runs. run_export sees this flag when the
        // job ends and does the closing then.
        export_.close_pending = true;
        return;
    }
    keep_closed(std::move(*open_));
    open_.reset();
    reset_export();
}

std::optional<EditorSession> VideoEditService::session() const {
    std::lock_guard guard(lock_);
    return open_;
}

std::optional<std::filesystem::path> VideoEditService::source(EditorSessionId id) const {
    std::lock_guard guard(lock_);
    if (open_ && open_->id == id)
        return open_->source;
    return std::nullopt;
}

// Unlike source, this still answers for a session that was closed or replaced a short while ago.
// An id that has dropped out of the history gives nullopt.
std::optional<std::filesystem::path> VideoEditService::saved_source(EditorSessionId id) const {
    std::lock_guard guard(lock_);
    if (open_ && open_->id == id)
        return open_->source;
    for (const EditorSession& closed : closed_) {
        if (closed.id == id)
            return closed.source;
    }
    return std::nullopt;
}

Result<preview::PreviewTimelinePlan> VideoEditService::preview_timeline(
    EditorSessionId id, std::vector<timing::TimeRange> segments,
    std::optional<layers::RecordingLayers> layers) {
    std::lock_guard guard(lock_);
    if (trashing_)
        return std::unexpected(being_trashed());
    if (!open_ || open_->id != id)
        return std::unexpected(Error::session_ended());
    // Tested before validate_segments so that an oversized list is refused without checking its
    // segments. Exactly 100,000 segments pass this test and 100,001 do not.
    if (segments.size() > kMaxPreviewSegments)
        return std::unexpected(Error::invalid_request("too many composition items"));
    if (auto checked = plan::validate_segments(segments, open_->video); !checked)
        return std::unexpected(std::move(checked.error()));
    if (layers) {
        if (auto checked = layers->validate(); !checked)
            return std::unexpected(std::move(checked.error()));
    }
    return preview::PreviewTimelinePlan{open_->source, std::move(segments), std::move(layers), id};
}

// g++ 12 warns that the moved optional layers may be used uninitialized (its long-standing false
// positive on moving an engaged std::optional of a struct with padding); every path sets them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<VideoExportJob> VideoEditService::begin_export(EditorSessionId id,
                                                      plan::VideoExportPlan plan,
                                                      std::vector<image::RgbaImage> images,
                                                      std::filesystem::path destination) {
    std::lock_guard guard(lock_);
    if (trashing_)
        return std::unexpected(being_trashed());
    if (!open_ || open_->id != id)
        return std::unexpected(Error::session_ended());
    if (export_.phase == VideoExportPhase::Exporting) {
        // With a close pending the session counts as ended for its callers, even though open_
        // still holds it for the running export.
        return std::unexpected(export_.close_pending ? Error::session_ended()
                                                     : Error::export_in_progress());
    }
    // Settings and layers are copied here because the plan is moved into validate below and can't
    // be read afterwards.
    const plan::VideoExportSettings settings = plan.settings;
    std::optional<layers::RecordingLayers> layers = plan.layers;
    auto validated =
        plan::VideoExportPlan::validate(std::move(plan), std::move(images), open_->video);
    if (!validated)
        return std::unexpected(std::move(validated.error()));
    // Comes before reset_export so that a refusal keeps the previous export's outcome readable.
    if (job_counter_ == kLastId)
        return std::unexpected(Error::invalid_request("export id exhausted"));

    reset_export();
    // From here open_prepared and begin_export refuse and close is put off, so the caller must
    // pass the job to run_export to end this phase.
    export_.phase = VideoExportPhase::Exporting;
    ++job_counter_;
    // The job holds copies of the session's data, so the exporter can read it without the lock.
    return VideoExportJob{open_->source,
                          std::move(destination),
                          std::move(*validated),
                          std::move(layers),
                          settings,
                          job_counter_,
                          open_->id,
                          open_->video};
}
#pragma GCC diagnostic pop

void VideoEditService::run_export(const VideoExportJob& job, const ExportListener& listener) {
    // Shared by the reports, which may come from several threads of the exporter.
    std::atomic<int> last_percent{-1};
    // Borrows the job, the listener and last_percent by reference, so the exporter may call it
    // only until export_video returns.
    const ports::ExportProgress progress = [&](float fraction) {
        return report_export_progress(job, fraction, last_percent, listener);
    };
    const Result<void> outcome =
        ports::guarded(ports::kVideoAdapter, [&] { return editor_->export_video(job, progress); });

    VideoExportSnapshot published;
    {
        std::lock_guard guard(lock_);
        // If a later job has begun, this outcome is dropped and the state stays untouched, but the
        // listener still gets a snapshot of the current state.
        if (job_counter_ == job.job_id) {
            // Read before reset_export, which clears close_pending.
            const bool close_after =
                export_.phase == VideoExportPhase::Exporting && export_.close_pending;
            reset_export();
            // The exporter's result decides, not cancel_requested: an export that finishes before
            // it notices the request is still Completed.
            if (outcome) {
                export_.phase = VideoExportPhase::Completed;
                export_.path = job.destination;
            } else if (outcome.error().kind() == Error::Kind::Cancelled) {
                export_.phase = VideoExportPhase::Cancelled;
            } else {
                export_.phase = VideoExportPhase::Failed;
                export_.error = outcome.error().display();
            }
            // The delayed close leaves export_ in place, so the final snapshot carries the outcome
            // with no session.
            if (close_after && open_) {
                keep_closed(std::move(*open_));
                open_.reset();
            }
        }
        // Taken under the same lock as the change, so no other call can alter the outcome in
        // between. It must be snapshot_locked, since snapshot would lock the mutex a second time.
        published = snapshot_locked();
    }
    listener(published);
}

// Returns false to tell the exporter to stop. The exact fraction is stored on each accepted
// report, but the listener hears only of a changed whole percentage.
bool VideoEditService::report_export_progress(const VideoExportJob& job, float fraction,
                                              std::atomic<int>& last_percent,
                                              const ExportListener& listener) {
    fraction = timing::normalised_fraction(fraction);
    bool cancel_requested = false;
    {
        std::lock_guard guard(lock_);
        // Turns away reports that arrive after the job has ended or been superseded, so they can't
        // overwrite a newer state.
        if (job_counter_ != job.job_id || export_.phase != VideoExportPhase::Exporting)
            return false;
        export_.progress = fraction;
        cancel_requested = export_.cancel_requested;
    }
    const int percent = timing::whole_percent(fraction);
    if (last_percent.load() == percent)
        return !cancel_requested;
    if (cancel_requested)
        return false;
    // Another report of the same percentage may have published it meanwhile.
    if (last_percent.exchange(percent) == percent)
        return true;
    listener(snapshot());
    return true;
}

Result<void> VideoEditService::cancel_export(EditorSessionId id) {
    std::lock_guard guard(lock_);
    if (!open_ || open_->id != id)
        return std::unexpected(Error::session_ended());
    if (export_.phase != VideoExportPhase::Exporting)
        return std::unexpected(Error::invalid_request("no export is running"));
    // Only a request: the phase stays Exporting until run_export records the end, and asking twice
    // does no harm.
    export_.cancel_requested = true;
    return {};
}

std::optional<std::filesystem::path> VideoEditService::exported_file(EditorSessionId id) const {
    std::lock_guard guard(lock_);
    // Gives the real path for file access. The snapshot's path is display text and may contain
    // replacement characters.
    if (open_ && open_->id == id && export_.phase == VideoExportPhase::Completed)
        return export_.path;
    return std::nullopt;
}

VideoExportSnapshot VideoEditService::snapshot() {
    std::lock_guard guard(lock_);
    return snapshot_locked();
}

bool VideoEditService::trashing() const {
    std::lock_guard guard(lock_);
    return trashing_;
}

// Puts the newest first and cuts the oldest off the end. Closing sessions 1 to 5 in turn leaves 5,
// 4, 3, 2.
void VideoEditService::keep_closed(EditorSession session) {
    closed_.insert(closed_.begin(), std::move(session));
    if (closed_.size() > kKeptClosedSessions)
        closed_.resize(kKeptClosedSessions);
}

// Replaces the whole state, so a new export can't inherit an old cancel request or pending close.
void VideoEditService::reset_export() {
    export_ = ExportState{};
}

VideoExportSnapshot VideoEditService::snapshot_locked() {
    VideoExportSnapshot snapshot;
    snapshot.revision = next_revision(revision_);
    if (open_)
        snapshot.session = open_->id;
    // Not cleared by reset_export, so an Idle snapshot still names the last job begun.
    snapshot.job = job_counter_;
    snapshot.phase = export_.phase;
    // Fills in only what belongs to the phase; the other fields keep their defaults, so a failed
    // or cancelled export shows progress 0.
    switch (export_.phase) {
        case VideoExportPhase::Exporting:
            snapshot.progress = export_.progress;
            break;
        case VideoExportPhase::Completed:
            snapshot.progress = 1.0f;
            snapshot.path = lossy_text(export_.path);
            break;
        case VideoExportPhase::Failed:
            snapshot.error = export_.error;
            break;
        case VideoExportPhase::Idle:
        case VideoExportPhase::Cancelled:
            break;
    }
    return snapshot;
}

void json_form(json::Newtype<EditorSessionId>& form) {
    form.type("EditorSessionId", kModule);
    form.inner(&EditorSessionId::value);
}

void json_form(json::Record<VideoInfo>& form) {
    form.type("VideoInfo", kModule,
              "What the editor needs to know about a video before it can show it.");
    form.field("duration_ms", &VideoInfo::duration_ms);
    form.field("width", &VideoInfo::width)
        .doc("Size in pixels, as the video is shown (after its transform).");
    form.field("height", &VideoInfo::height);
}

void json_form(json::Enum<VideoExportPhase>& form) {
    form.type("VideoExportPhase", kModule);
    form.variant(VideoExportPhase::Idle, "Idle");
    form.variant(VideoExportPhase::Exporting, "Exporting");
    form.variant(VideoExportPhase::Completed, "Completed");
    form.variant(VideoExportPhase::Failed, "Failed");
    form.variant(VideoExportPhase::Cancelled, "Cancelled");
}

// No optional field is marked omit_when_absent, so the keys stay in the object when their values
// are absent.
void json_form(json::Record<VideoExportSnapshot>& form) {
    form.type("VideoExportSnapshot", kModule,
              "The export as the editor shows it. `revision` orders snapshots: a late event never\n"
              "replaces a newer state.");
    form.field("revision", &VideoExportSnapshot::revision);
    form.field("session", &VideoExportSnapshot::session);
    form.field("job", &VideoExportSnapshot::job);
    form.field("phase", &VideoExportSnapshot::phase);
    form.field("progress", &VideoExportSnapshot::progress).doc("0–1 while exporting.");
    form.field("path", &VideoExportSnapshot::path).doc("The written file, once completed.");
    form.field("error", &VideoExportSnapshot::error);
}

}  // namespace pimo_capture_core::video_edit
