/*
 * Runs one recording from start to published package. start claims the single process-wide session
 * and opens the first segment through resume; pause closes the open segment, measures its movie
 * and adds it to the manifest, and a later resume opens the next one. Everything is written to a
 * hidden staging directory, which stop renames to the destination and abort deletes. mutex_ guards
 * the phase, the open segment, the camera and the manifest, and is released around slow work, so
 * the methods check again afterwards that the session is still live. Where both locks are held,
 * mutex_ is taken before currentMutex.
 */
#include "platform-linux/native/src/recording/RecordingSession.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <utility>

#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingRecovery.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

constexpr const char* kStagingPrefix = ".pimo-capture-recording-";

std::mutex hudPreparerMutex;
std::function<void(std::uint32_t)> hudPreparer;  // guarded by hudPreparerMutex

void prepareRecordingHud(std::uint32_t id) {
    // The function is copied under the lock and called after it is released, so a preparer that
    // sets a new preparer does not deadlock.
    std::function<void(std::uint32_t)> prepare;
    {
        std::lock_guard lock(hudPreparerMutex);
        prepare = hudPreparer;
    }
    if (prepare)
        prepare(id);
}

spdlog::logger& recordingLog() {
    return log::logger(log::target("recording"));
}

std::mutex currentMutex;  // guards `currentSession`; taken last
std::shared_ptr<NativeRecording> currentSession;

std::int64_t millisecondsSince(std::chrono::steady_clock::time_point from,
                               std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// An extension already on the destination is replaced, not added to. The result is the final
// package path; until stop renames it, the recording lives in the staging directory.
std::filesystem::path recordingPackagePath(const std::filesystem::path& destination) {
    auto package = destination;
    package.replace_extension(RecordingProjectLayout::fileExtension);
    return package;
}

// Fills in the parts of the manifest known before any capture. The camera defaults exist only when
// a camera was requested, and appendSegment later uses their presence to decide whether camera-off
// ranges are recorded.
NativeRecording::NativeRecording(const NativeRecordingRequest& request, RecordingCapturePlan plan,
                                 std::filesystem::path directory)
    : id_(request.id), request_(request), plan_(std::move(plan)), directory_(std::move(directory)) {
    manifest_.version = 1;
    manifest_.name = request.destination.stem().string();
    manifest_.width = plan_.configuration.size.width;
    manifest_.height = plan_.configuration.size.height;
    if (request.camera)
        manifest_.defaults.camera = CameraLayerSettings{};
    manifest_.defaults.keyboard = request.keystrokes == 1 || request.keystrokes == 2;
}

std::shared_ptr<NativeRecording> NativeRecording::current() {
    std::lock_guard lock(currentMutex);
    return currentSession;
}

// Answers the live session only if its id matches. The shared pointer keeps the session alive for
// the caller even if the recording ends meanwhile, so the methods still check for themselves that
// it is live.
std::expected<std::shared_ptr<NativeRecording>, RecordingError> NativeRecording::session(
    std::uint32_t id) {
    auto live = current();
    if (!live || live->id() != id)
        return std::unexpected(RecordingError(kSessionEnded));
    return live;
}

// Call with mutex_ held. isActive_ repeats the phase for toggleCamera, which reads it without
// taking the lock.
void NativeRecording::setPhase(Phase phase) {
    phase_ = phase;
    isActive_ = phase == Phase::active;
}

void setRecordingHudPreparer(std::function<void(std::uint32_t id)> prepare) {
    std::lock_guard lock(hudPreparerMutex);
    hudPreparer = std::move(prepare);
}

NativeRecording::Phase NativeRecording::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

// Answers a copy made under the lock, so the reader never sees a segment half added.
RecordingProjectManifest NativeRecording::manifest() const {
    std::lock_guard lock(mutex_);
    return manifest_;
}

// Call with mutex_ held: phase_ is read directly. current() takes currentMutex inside, which fixes
// the lock order that the rest of the class has to follow.
bool NativeRecording::isLive() const {
    return phase_ == Phase::active && current().get() == this;
}

// Call with mutex_ held. A stop request is tested first, so a caller that cancelled gets the
// cancelled error even when the session has ended as well.
std::expected<void, RecordingError> NativeRecording::ensureActive(std::stop_token stop) const {
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    if (!isLive())
        return std::unexpected(RecordingError(kOperationCancelled));
    return {};
}

std::expected<void, RecordingError> NativeRecording::start(const NativeRecordingRequest& request,
                                                           std::stop_token stop) {
    // An early answer that spares the work below. Two starts can both pass it, so the check that
    // decides is made again under currentMutex when the session is claimed.
    if (current())
        return std::unexpected(RecordingError(kRecordingActive));
    // Called before the clock starts, so its time is not in the logged figures.
    prepareRecordingHud(request.id);
    const auto t0 = std::chrono::steady_clock::now();
    auto plan = recordingCapturePlan(request);
    if (!plan)
        return std::unexpected(std::move(plan.error()));
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    auto audio = configureRecordingAudio(request.audio);
    if (!audio)
        return std::unexpected(std::move(audio.error()));
    plan->audio = std::move(*audio);
    const auto t1 = std::chrono::steady_clock::now();

    // The staging directory is a sibling of the destination, so the rename in stop normally stays
    // within one file system, which rename requires. The UUID keeps the name apart from other
    // recordings in the same folder.
    auto directory =
        request.destination.parent_path() / (std::string(kStagingPrefix) + upperCaseUuid() + "." +
                                             std::string(RecordingProjectLayout::fileExtension));
    std::error_code failed;
    std::filesystem::create_directories(directory, failed);
    if (failed)
        return std::unexpected(systemError(directory, failed.value()));
    auto session = std::make_shared<NativeRecording>(request, std::move(*plan), directory);
    {
        std::lock_guard lock(currentMutex);
        // Another start claimed the session since the first check. The directory just made belongs
        // to this attempt alone, so it is removed here.
        if (currentSession) {
            std::filesystem::remove_all(directory, failed);
            return std::unexpected(RecordingError(kRecordingActive));
        }
        currentSession = session;
    }

    // From here on the session is claimed, so each failure goes through abort, which ends what was
    // started, deletes the staging directory and frees the claim.
    auto opened = session->openCamera(true, stop);
    if (opened)
        opened = session->resume(stop);
    if (opened && stop.stop_requested())
        opened = std::unexpected(RecordingError::cancelled());
    if (!opened) {
        session->abort();
        return std::unexpected(std::move(opened.error()));
    }
    const auto t2 = std::chrono::steady_clock::now();
    // The second figure covers the capture plan and the audio choice; the third covers the
    // directory, the camera and the first segment up to its first frame.
    recordingLog().info("started in {} ms: {} ms shareable content, {} ms stream to first frame",
                        millisecondsSince(t0, t2), millisecondsSince(t0, t1),
                        millisecondsSince(t1, t2));
    return {};
}

// Opens the next segment and returns once its first frame is recorded. The segment is built in a
// local first and becomes open_ only when its stream runs; until then a failure has to be cleaned
// up here, because abort cannot see the segment.
std::expected<void, RecordingError> NativeRecording::resume(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (auto active = ensureActive(stop); !active)
            return active;
        if (open_)
            return std::unexpected(RecordingError(kAlreadyRunning));
    }
    if (auto microphone = validateRecordingMicrophone(plan_.audio); !microphone)
        return microphone;
    // A segment after a pause has a camera of its own: pause closed the last one.
    if (auto camera = openCamera(false, stop); !camera)
        return camera;
    auto segment = std::make_shared<RecordingSegment>();
    {
        std::lock_guard lock(mutex_);
        if (auto active = ensureActive(stop); !active)
            return active;
        // Checked a second time because the lock was free during the microphone and camera steps,
        // and another resume may have opened a segment meanwhile.
        if (open_)
            return std::unexpected(RecordingError(kAlreadyRunning));
        // The count goes up only once the stream has started, so a resume that fails earlier
        // leaves this index for the next attempt. Indexes start at 0; the log shows them plus one.
        segment->index = segmentsOpened_;
        if (auto prepared = RecordingProjectLayout::prepareSegment(segment->index, directory_);
            !prepared)
            return std::unexpected(std::move(prepared.error()));
        segment->screen = directory_ / RecordingProjectLayout::screen(segment->index);
        segment->delegate = std::make_shared<RecordingDelegate>();
        const VideoSize size = plan_.configuration.size;
        auto writer = RecordingWriter::create(
            {segment->screen, size.width, size.height, request_.quality,
             plan_.audio.systemAudioChannels(), plan_.audio.microphone.has_value()},
            segment->delegate);
        if (!writer)
            return std::unexpected(RecordingError(writer.error()));
        segment->writer = std::move(*writer);
        // The segment's zero on the host clock. Camera and inputs are started with this same
        // value, and the manifest stores the screen and camera offsets relative to it.
        segment->epochUs = hostTimeUs();
        if (camera_) {
            if (auto begun = camera_->begin(
                    segment->epochUs, directory_ / RecordingProjectLayout::camera(segment->index));
                !begun) {
                // The writer is already open, so it is closed at the epoch, giving a segment of no
                // length.
                segment->writer->finish(segment->epochUs);
                return std::unexpected(std::move(begun.error()));
            }
        }
        auto inputs = SegmentInputs::start(
            {request_.kind, request_.display, request_.window, request_.rect, request_.keystrokes},
            size, segment->epochUs, directory_, segment->index, segment->writer->placement());
        if (!inputs) {
            segment->writer->finish(segment->epochUs);
            return std::unexpected(std::move(inputs.error()));
        }
        segment->inputs = std::move(*inputs);
        // Once one segment has captured keys the flag stays true, even if a later segment captures
        // none.
        manifest_.keyboardCaptured =
            manifest_.keyboardCaptured || segment->inputs->keyboardCaptured();
    }
    cameraOff_.openSegment(segment->epochUs);

    auto audio = SegmentAudio::start(plan_.audio, segment->writer, segment->delegate);
    // The segment is not in open_ yet, so its writer, camera part and inputs are ended through the
    // local.
    if (!audio) {
        segment->end(hostTimeUs());
        return std::unexpected(std::move(audio.error()));
    }
    segment->audio = std::move(*audio);
    // The callback holds its own reference to the writer, so a sample that arrives late still
    // finds it alive.
    auto stream = RecordingFrameStream::start(plan_.source, plan_.configuration, segment->delegate,
                                              [writer = segment->writer](ScreenSample sample) {
                                                  writer->deliverScreen(std::move(sample));
                                              });
    if (!stream) {
        segment->end(hostTimeUs());
        return std::unexpected(RecordingError(stream.error()));
    }
    segment->stream = std::move(*stream);
    bool aborted = false;
    {
        // The liveness check and the publishing of the segment share one lock. An abort therefore
        // either comes first and is noticed here, or comes later and finds the segment in open_;
        // in neither case is a running stream left without an owner.
        std::lock_guard lock(mutex_);
        aborted = !isLive();
        if (!aborted) {
            open_ = segment;
            delegate_ = segment->delegate;
            ++segmentsOpened_;
            // A stop request at this point leaves the segment in open_, where the abort or stop
            // that follows finds it and ends it.
            if (auto active = ensureActive(stop); !active)
                return active;
        }
    }
    if (aborted) {
        // Ended while the stream started: nothing of this segment may run on.
        segment->end(hostTimeUs());
        return std::unexpected(RecordingError(kOperationCancelled));
    }

    // Waits without mutex_, so that health checks and an abort can go on while the first frame is
    // due.
    if (auto first = segment->delegate->waitFor(RecordingOutputState::Kind::recording, stop);
        !first) {
        discardSegment(segment);
        return std::unexpected(RecordingError(first.error()));
    }
    std::lock_guard lock(mutex_);
    return ensureActive(stop);
}

// Ends a segment whose first frame did not come, but only if the session is no longer live. An
// abort may have ended the same segment already, so ending it has to bear a second call.
void NativeRecording::discardSegment(const std::shared_ptr<RecordingSegment>& segment) {
    {
        std::lock_guard lock(mutex_);
        // A live session keeps its outputs: whoever ends the recording stops them.
        if (isLive())
            return;
        if (open_ == segment)
            open_.reset();
    }
    segment->end(hostTimeUs());
}

// Closes the open segment and adds it to the manifest. The sources are stopped first, then the
// movie is closed and measured, and mutex_ is taken again only to record the result. An error does
// not always mean the segment is lost: after an output failure it can be in the manifest with the
// error still answered.
std::expected<void, RecordingError> NativeRecording::pause(std::stop_token stop) {
    std::shared_ptr<RecordingSegment> segment;
    {
        std::lock_guard lock(mutex_);
        if (!open_)
            return std::unexpected(RecordingError(kNotRunning));
        segment = open_;
    }
    std::shared_ptr<RecordingCamera> camera;
    {
        std::lock_guard lock(mutex_);
        camera = camera_;
    }
    // One end time serves the writer, camera, inputs, stream and camera-off intervals, so they
    // agree on where the segment ends however long each takes to stop.
    const std::int64_t endUs = hostTimeUs();
    segment->writer->takeSamplesBefore(endUs);
    // The camera finishes at the same end while the inputs and the stream stop.
    std::promise<RecordedCameraResult> cameraPromise;
    // The callback refers to a promise on this stack, so nothing may return before the get()
    // below. Without a camera nobody sets the promise, and waiting on it would block forever;
    // hence the test around get().
    auto cameraFinished = cameraPromise.get_future();
    if (camera)
        camera->finish(endUs, [&cameraPromise](RecordedCameraResult result) {
            cameraPromise.set_value(std::move(result));
        });
    FinishedSegmentInputs inputs;
    if (auto capture = segment->takeInputs())
        inputs = capture->finish(endUs);
    segment->stopStream(endUs);
    std::optional<RecordedCameraResult> cameraResult;
    if (camera)
        cameraResult = cameraFinished.get();
    std::vector<CameraOffInterval> cameraOff = cameraOff_.closeSegment(endUs);
    if (camera) {
        camera->close();
        std::lock_guard lock(mutex_);
        // The lock was free in between, so the camera is cleared only if it is still the one
        // closed here.
        if (camera_ == camera)
            camera_.reset();
    }
    onMainThread([] { RecordingCameraPreview::shared().detach(); });
    // An output that failed (the window closed, the display went, the encoder or the disk gave
    // up) still leaves its movie up to the last good frame: the segment is kept with it, and the
    // failure is answered once it is in the manifest.
    std::optional<std::string> failure;
    // Failure can show in two places: the writer cannot close the movie, or it closes but the
    // delegate does not reach finished. The first also needs the file cut back below; the second
    // does not.
    const auto finished = segment->writer->finish(endUs);
    if (!finished) {
        failure = finished.error();
    } else if (auto done = segment->delegate->waitFor(RecordingOutputState::Kind::finished, stop);
               !done) {
        // A cancelled wait says nothing about the movie, so it is not treated as an output
        // failure: the manifest stays as it was and the segment stays in open_.
        if (stop.stop_requested())
            return std::unexpected(RecordingError(done.error()));
        failure = done.error();
    }
    // Without an origin there is no picture to keep. With a failure that is an error; without one,
    // the segment passes on with no duration and appendSegment leaves it out.
    auto originUs = segment->writer->originUs();
    if (failure && !originUs)
        return std::unexpected(RecordingError(*failure));
    // A movie the writer could not close ends in a fragment written only in part.
    if (!finished) {
        if (auto cut = cutAtLastFragment(segment->screen); !cut)
            return std::unexpected(RecordingError(*failure));
    }
    std::optional<std::int64_t> durationUs;
    if (originUs) {
        auto measured = videoDurationUs(segment->screen);
        if (!measured)
            return std::unexpected(failure ? RecordingError(*failure)
                                           : std::move(measured.error()));
        durationUs = *measured;
        // A failed output is kept only if some of its movie can be played; with no length, the
        // failure is the whole answer.
        if (failure && (!durationUs || *durationUs <= 0))
            return std::unexpected(RecordingError(*failure));
    }
    auto writerWarning = segment->writer->finishWarning();
    if (failure)
        recordingLog().warn("segment {} of recording {} is kept up to its failure: {}",
                            segment->index + 1, id_, *failure);
    // The movie may hold its last picture a little past the end; a layer off at the end stays
    // off to the movie's end, so that it joins the next segment's range on the timeline.
    if (originUs && durationUs)
        for (auto& interval : cameraOff)
            if (interval.second == endUs)
                interval.second = std::max(endUs, *originUs + *durationUs);

    // The steps above ran unlocked, and an abort may have deleted the directory meanwhile, so the
    // session is checked before the manifest is written there.
    std::lock_guard lock(mutex_);
    if (auto active = ensureActive(stop); !active)
        return active;
    if (auto appended = appendSegment(*segment, std::move(inputs), std::move(cameraResult),
                                      cameraOff, originUs, durationUs, writerWarning, failure);
        !appended)
        return appended;
    // Cleared only after the segment is in the manifest. stop relies on this: a segment still in
    // open_ after a failed pause is one that was not kept.
    if (open_ == segment)
        open_.reset();
    if (failure)
        return std::unexpected(RecordingError(*failure));
    return {};
}

// Call with mutex_ held. Adds the closed segment with its cursors, warnings and camera-off ranges,
// then saves the manifest. A segment without pictures is skipped and counts as success.
std::expected<void, RecordingError> NativeRecording::appendSegment(
    const RecordingSegment& segment, FinishedSegmentInputs inputs,
    std::optional<RecordedCameraResult> camera, const std::vector<CameraOffInterval>& cameraOff,
    std::optional<std::int64_t> originUs, std::optional<std::int64_t> durationUs,
    std::optional<std::string> writerWarning, std::optional<std::string> failure) {
    // The manifest never holds more segments than were opened: with one opened and one recorded, a
    // second pause of the same segment adds nothing. cmp_greater_equal compares the two integer
    // types correctly even if their signs differ.
    if (segmentsOpened_ == 0 || std::cmp_greater_equal(manifest_.segments.size(), segmentsOpened_))
        return {};
    if (!originUs || !durationUs || *durationUs <= 0)
        return {};
    RecordedSegment recorded;
    recorded.screen = RecordingProjectLayout::screen(segment.index);
    // With an epoch of 5,000,000 and a first picture at 5,120,000, the screen offset is 120,000
    // microseconds.
    recorded.screenOffsetUs = *originUs - segment.epochUs;
    recorded.durationUs = *durationUs;
    recorded.chunks = std::move(inputs.chunks);
    if (camera && camera->firstHostUs) {
        recorded.camera = RecordingProjectLayout::camera(segment.index);
        recorded.cameraOffsetUs = *camera->firstHostUs - segment.epochUs;
    }
    // The sum of the earlier durations is where this segment begins on the timeline, so it is
    // taken before the new one is added. After segments of 4,000,000 and 6,500,000 it is
    // 10,500,000.
    std::int64_t segmentStartUs = 0;
    for (const RecordedSegment& before : manifest_.segments)
        segmentStartUs += before.durationUs;
    manifest_.segments.push_back(std::move(recorded));
    // emplace keeps an entry that is already there, so a cursor seen in several segments is stored
    // once, as first recorded.
    for (auto& [id, cursor] : inputs.cursors)
        manifest_.cursors.emplace(id, std::move(cursor));
    if (inputs.warning)
        manifest_.warnings.push_back(std::move(*inputs.warning));
    if (camera && camera->warning)
        manifest_.warnings.push_back(std::move(*camera->warning));
    if (manifest_.defaults.camera) {
        // hide stands on the left of the ||, so it runs for each range; with merged first, the
        // ranges after the first merge would be skipped and the camera would stay visible there.
        bool merged = false;
        for (const SourceTimeRange& range :
             cameraOffSourceRanges(cameraOff, *originUs, *durationUs, segmentStartUs))
            merged = manifest_.defaults.camera->hide(range) ==
                         CameraLayerSettings::HideOutcome::mergedAtLimit ||
                     merged;
        // One warning per recording: more merges change nothing the user could do.
        if (merged && std::ranges::find(manifest_.warnings, kTooManyCameraChangesWarning) ==
                          manifest_.warnings.end())
            manifest_.warnings.emplace_back(kTooManyCameraChangesWarning);
    }
    if (writerWarning)
        manifest_.warnings.push_back(std::move(*writerWarning));
    if (failure)
        manifest_.warnings.push_back(std::move(*failure));
    // Saved after each segment, so the staging directory describes the segments finished so far
    // even if the recording goes no further.
    return manifest_.save(directory_);
}

// Closes the open segment if there is one, then publishes the package and answers the path of its
// manifest. On an error the session is still claimed unless something else ended it, and its
// staging directory is left for abort to remove.
std::expected<std::string, RecordingError> NativeRecording::stop(std::stop_token stop) {
    std::shared_ptr<RecordingSegment> failedSegment;
    bool segmentOpen = false;
    {
        std::lock_guard lock(mutex_);
        segmentOpen = open_ != nullptr;
    }
    if (segmentOpen) {
        if (auto paused = pause(stop); !paused) {
            std::lock_guard lock(mutex_);
            // A segment whose output failed is kept up to its last good frame when its movie can
            // be read (pause has closed it then); one that cannot must not cost the segments
            // already finished: they become the project, and the last one is left out.
            if (manifest_.segments.empty() || !isLive() || stop.stop_requested())
                return std::unexpected(std::move(paused.error()));
            if (open_) {
                recordingLog().warn("the last segment of recording {} is left out: {}", id_,
                                    paused.error().message);
                // Taken out under the lock but ended after it is released, as elsewhere in this
                // class, so that stopping the streams does not hold up others that need mutex_.
                failedSegment = std::exchange(open_, nullptr);
            }
        }
    }
    if (failedSegment)
        failedSegment->end(hostTimeUs());
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());

    {
        std::lock_guard lock(mutex_);
        if (manifest_.segments.empty())
            return std::unexpected(RecordingError(kNoVideoFrames));
    }
    closeCamera(true);
    std::lock_guard lock(mutex_);
    if (auto active = ensureActive(stop); !active)
        return std::unexpected(std::move(active.error()));
    const auto target = recordingPackagePath(request_.destination);
    // The package appears at the destination in one step. RENAME_NOREPLACE makes the call fail if
    // something already has that name, rather than replace it; the session then stays active with
    // its files in the staging directory.
    if (::renameat2(AT_FDCWD, directory_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        return std::unexpected(systemError(target, errno));
    // Closed only after the rename has succeeded. A later abort then returns at its phase check
    // and deletes nothing.
    setPhase(Phase::closed);
    {
        std::lock_guard currentLock(currentMutex);
        if (currentSession.get() == this)
            currentSession.reset();
    }
    return (target / RecordingProjectManifest::fileName).string();
}

// delegate_ outlives open_, so the failure of a segment already paused is still reported. A
// finished output is an error only while a segment is open; after a pause it is the normal state.
std::expected<void, RecordingError> NativeRecording::checkHealth() {
    if (auto microphone = validateRecordingMicrophone(plan_.audio); !microphone)
        return microphone;
    std::lock_guard lock(mutex_);
    if (!delegate_)
        return {};
    auto state = delegate_->state();
    if (state.kind == RecordingOutputState::Kind::failed)
        return std::unexpected(RecordingError(state.message));
    if (open_ && state.kind == RecordingOutputState::Kind::finished)
        return std::unexpected(RecordingError(kOutputEnded));
    return {};
}

void NativeRecording::abort() {
    std::shared_ptr<RecordingSegment> segment;
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::active)
            return;
        // Leaving the active phase under the lock lets one caller do the teardown, and makes a
        // resume or pause still under way fail its next liveness check.
        setPhase(Phase::aborting);
        segment = std::exchange(open_, nullptr);
    }
    if (segment)
        segment->end(hostTimeUs());
    closeCamera(true);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);  // links are removed, never followed
    {
        std::lock_guard lock(mutex_);
        setPhase(Phase::closed);
    }
    // The claim is released last, so no new recording can start before the camera is closed and
    // the staging directory has been dealt with.
    std::lock_guard lock(currentMutex);
    if (currentSession.get() == this)
        currentSession.reset();
}

// Does nothing without a requested camera or when one is open already. start passes fromPreview to
// take over the camera the preview is running, which needs no preparing; resume always makes a new
// one.
std::expected<void, RecordingError> NativeRecording::openCamera(bool fromPreview,
                                                                std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (!request_.camera || camera_)
            return {};
    }
    const std::string& id = *request_.camera;
    auto& preview = RecordingCameraPreview::shared();
    std::shared_ptr<RecordingCamera> camera;
    if (fromPreview)
        camera = onMainThread([&] { return preview.take(id); });
    const bool taken = camera != nullptr;
    if (!taken) {
        // The preview gave no camera for this id, so whatever it runs is closed before the new
        // camera is opened.
        if (fromPreview)
            preview.close();
        camera = std::make_shared<RecordingCamera>(id);
    }
    {
        // Stored before it is prepared, so that an abort during a slow prepare finds the camera
        // and closes it.
        std::lock_guard lock(mutex_);
        camera_ = camera;
    }
    if (!taken) {
        if (auto prepared = camera->prepare(stop); !prepared)
            return prepared;
    }
    {
        // Preparing may have taken a while; an ended session must not put its camera into the
        // preview.
        std::lock_guard lock(mutex_);
        if (auto active = ensureActive(stop); !active)
            return active;
    }
    onMainThread([&] { preview.present(camera->session()); });
    return {};
}

// The exchange hands the camera to one caller, so two threads ending the recording cannot both
// close it. The result of finish is dropped: a segment that pause has closed no longer has its
// camera here.
void NativeRecording::closeCamera(bool closePreview) {
    std::shared_ptr<RecordingCamera> camera;
    {
        std::lock_guard lock(mutex_);
        camera = std::exchange(camera_, nullptr);
    }
    if (camera) {
        (void)camera->finish(hostTimeUs());
        camera->close();
    }
    if (closePreview)
        RecordingCameraPreview::shared().close();
}

// Runs on the main thread and reads isActive_ instead of taking mutex_, so a click does not wait
// for a thread holding the lock. cameraOff_ records the change for the manifest and its new state
// goes straight to the preview.
void NativeRecording::toggleCamera() {
    requireMainThread();
    if (!request_.camera || !isActive_)
        return;
    RecordingCameraPreview::shared().setCameraOff(cameraOff_.toggle());
}

bool NativeRecording::cameraOff() const {
    return cameraOff_.isOff();
}

}  // namespace pimo_capture_native
