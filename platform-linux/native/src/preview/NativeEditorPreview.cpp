/*
 * Plays an edited recording inside the editor's window and reports its state to one handler.
 * frame() has to come first, as it makes the view; timeline() then opens the session, loads the
 * source on a worker and installs a new player for a newer revision, while transport() and
 * layers() steer what is installed. Late work is recognised by comparing numbers: session,
 * revision and sequence for callers, a generation for seeks and prerolls, and the player's
 * identity for its events. Results from workers and players are posted to the main thread, where
 * the state lives.
 */
#include "platform-linux/native/src/preview/NativeEditorPreview.hpp"

#include <glib-object.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/preview/PreviewVideoView.hpp"
#include "platform-linux/native/src/support/MainTimer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"
// Last: Xlib's macros would clash with the names above.
#include "platform-linux/native/src/preview/PreviewViewPlacement.hpp"

namespace pimo_capture_native {

namespace {

// A seek that hasn't reported back by then is taken as finished, so that a lost completion can't
// block later seeks.
constexpr guint kSeekWatchdogMs = 1000;
constexpr guint kHeartbeatMs = 1000;
// A primed start is set this far in the future, so that its exact host time is known before it
// happens.
constexpr std::int64_t kStartAheadUs = 10'000;
constexpr const char* kItemFailed = "The video can't be played";

double msOf(const MediaTime& time) {
    return time.seconds() * 1000;
}

// Newer in unsigned 32-bit order: strictly greater.
bool isNewer(std::uint32_t candidate, std::uint32_t stored) {
    // There is no wraparound. The stored numbers start at 0, so a caller's first number has to be
    // at least 1, and after 4294967295 nothing is newer until a reset.
    return stored < candidate;
}

}  // namespace

// The one load of the open source: a worker opens it; the main thread keeps the outcome and tells
// every request waiting for it.
struct NativeEditorPreview::MediaTask {
    using Outcome = MediaOutcome;

    // Requested by reset(). The worker gets its token, and finish() checks it too.
    std::stop_source stop;
    // Main thread.
    std::optional<Outcome> outcome;
    // Run once by finish(). Each may hold the task itself, which keeps the task alive until then.
    std::vector<std::move_only_function<void()>> waiters;

    void finish(Outcome result) {
        // A load that succeeded after the stop request still counts as cancelled, so its media
        // isn't used.
        outcome = stop.stop_requested() ? Outcome(std::unexpected(RecordingError::cancelled()))
                                        : std::move(result);
        // The outcome is set and the list emptied before the first waiter runs, because a waiter
        // can lead back into timeline(), which then finds the outcome instead of queueing itself.
        auto told = std::move(waiters);
        waiters.clear();
        for (auto& waiter : told)
            waiter();
    }
};

// The callbacks reach the preview through weak_from_this(), which works only when a shared_ptr
// owns it.
std::shared_ptr<NativeEditorPreview> NativeEditorPreview::create(PreviewServices services) {
    return std::shared_ptr<NativeEditorPreview>(new NativeEditorPreview(std::move(services)));
}

NativeEditorPreview::NativeEditorPreview(PreviewServices services)
    : services_(std::move(services)) {}

NativeEditorPreview::~NativeEditorPreview() {
    releaseHost();
}

// frame() takes both references together, so one check covers both. Clearing the pointers lets the
// destructor run this again after close().
void NativeEditorPreview::releaseHost() {
    if (hostWebView_ != nullptr) {
        g_object_unref(hostWebView_);
        g_object_unref(hostLayer_);
    }
    hostWebView_ = nullptr;
    hostLayer_ = nullptr;
}

NativeEditorPreview& NativeEditorPreview::shared() {
    // Kept for the life of the process: never torn down while the program exits.
    static const auto* const instance = new std::shared_ptr<NativeEditorPreview>([] {
        auto preview = create(PreviewServices::standard());
        // A file on its way to the Trash is let go first.
        hooks::addMediaRelease([](const std::filesystem::path& media, const std::stop_token& stop) {
            // The close itself needs the main thread, so waiting for it here would block the very
            // loop that has to run it.
            if (isMainThread()) {
                shared().closeSource(media, [] {});
                return;
            }
            // Shared, because a stop can end the wait below while the main thread has still to set
            // the promise.
            auto released = std::make_shared<std::promise<void>>();
            auto done = released->get_future();
            detail::postToMain([media, released] {
                shared().closeSource(media, [released] { released->set_value(); });
            });
            // Wakes every 50 ms to look for a stop request, which a plain wait wouldn't notice.
            while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                if (stop.stop_requested())
                    return;
            }
        });
        return preview;
    }());
    return **instance;
}

void NativeEditorPreview::setHandler(PreviewHandler handler) {
    handler_ = handler;
}

// ---- Reports ----

void NativeEditorPreview::report() {
    // Without a session there is nothing to name in a report, so reset() ends a session silently.
    if (!session_ || handler_ == nullptr)
        return;
    const double now = static_cast<double>(services_.hostUs()) / 1000;
    double outputMs = 0;
    double rate = 0;
    double hostMs = now;
    const char* message = nullptr;
    std::uint32_t code = 0;
    // The codes are 0 for idle or loading, 1 paused, 2 playing, 3 ended and 4 failed.
    switch (phase_) {
        case Phase::idle:
        case Phase::loading:
            break;
        case Phase::failed:
            code = 4;
            // Points into failure_, so the handler has to copy the text if it needs it after
            // returning.
            message = failure_.c_str();
            break;
        case Phase::ready:
            code = intent_ == Intent::paused ? 1 : intent_ == Intent::playing ? 2 : 3;
            if (!player_) {
            } else if (seeking_) {
                // The destination is reported with rate 0, since the player's own time may still
                // be the one before the seek.
                outputMs = msOf(seeking_->to);
            } else if (intent_ != Intent::playing || player_->rate() == 0) {
                outputMs = msOf(player_->currentTime());
            } else if (scheduled_) {
                // The start lies slightly ahead, so the report pairs the position with the host
                // time at which it will hold. With 2000 ms at host time 5010 and rate 1, the
                // position at host time 5510 is 2500 ms.
                outputMs = scheduled_->outputMs;
                rate = 1;
                hostMs = scheduled_->hostMs;
            } else {
                // Position, rate and host time come from one call, so they belong to the same
                // moment.
                const PreviewPlayerClock clock = player_->clock();
                outputMs = msOf(clock.output);
                rate = clock.rate;
                hostMs = static_cast<double>(clock.hostUs) / 1000;
            }
            break;
    }
    bool cameraVisible = false;
    // The camera counts as visible only if the timeline has it at the current position and the
    // layer settings show it.
    if (player_ && timeline_ && layers_ && timeline_->spanAt(player_->currentTime()).camera) {
        const auto settings = layers_->snapshot();
        cameraVisible = settings.camera.has_value() && settings.camera->visible;
    }
    handler_(*session_, revision_, sequence_, code, outputMs, rate, hostMs, now, cameraVisible,
             message);
}

// ---- Placement ----

float NativeEditorPreview::renderScaleFor(const PreviewTimeline& timeline) const {
    if (!timeline.video())
        return 1.0F;
    return previewRenderScale(timeline.video()->renderWidth, viewPixelWidth_);
}

void NativeEditorPreview::frame(GtkWindow* window, std::uint32_t session, const PointRect& rect,
                                bool hidden) {
    const auto found = findPreviewViewHost(window);
    if (!found)
        return;
    // Noted before the session check below, because timeline() accepts only the session named by
    // the latest frame.
    frameSession_ = session;
    if (!view_) {
        view_ = std::make_unique<PreviewVideoView>();
        insertPreviewView(*found, view_->widget());
        // References are held because later calls place the view by these widgets, whichever
        // window they name.
        hostWebView_ = GTK_WIDGET(g_object_ref(found->webView));
        hostLayer_ = GTK_WIDGET(g_object_ref(found->layer));
    }
    // While another session is loaded, its view isn't moved; the new session's timeline() resets
    // that state first.
    if (session_ && *session_ != session)
        return;
    // Where the view went first, whichever window this call names.
    const PreviewViewHost host{hostWebView_, hostLayer_};
    placePreviewView(host, view_->widget(), rect, hidden);
    view_->ensure(player_ ? player_->output() : nullptr);
    viewPixelWidth_ = previewViewPixelWidth(hostWebView_, rect.width);
    viewPixelHeight_ = previewViewPixelWidth(hostWebView_, rect.height);
    // A resize that leaves the render scale the same doesn't trigger a redraw.
    if (player_ && timeline_ && timeline_->video() && renderScale_ != renderScaleFor(*timeline_))
        refreshRenderScale();
}

void NativeEditorPreview::refreshRenderScale() {
    if (!player_ || !timeline_)
        return;
    // A plain movie has no render scale; its frame is drawn again all the same.
    renderScale_ = renderScaleFor(*timeline_);
    player_->refresh(renderScale_);
    // The preroll state has to be cleared first, because settlePaused() does nothing while it is
    // running or ready.
    if (intent_ != Intent::playing) {
        preroll_ = Preroll::none;
        settlePaused();
    }
}

// ---- Sessions and timelines ----

bool NativeEditorPreview::isCurrent(std::uint32_t session, std::uint32_t revision) const {
    return session_ == session && revision_ == revision;
}

void NativeEditorPreview::timeline(std::uint32_t session, std::uint32_t revision,
                                   PreviewTimelineRequest request, TimelineDone done) {
    // The view must exist and belong to this session. Otherwise done gets an error, while a
    // revision that isn't newer gets success and changes nothing.
    if (frameSession_ != session || !view_) {
        done(std::unexpected(RecordingError("The editor preview is closed")));
        return;
    }
    // A relative path is taken from the working folder.
    std::error_code ignored;
    const std::filesystem::path url = std::filesystem::absolute(request.source, ignored);
    // Another session or source starts from scratch, which also sets the stored revision back to
    // 0.
    if (session_ != session || sourceURL_ != url) {
        reset();
        session_ = session;
        sourceURL_ = url;
    }
    if (!isNewer(revision, revision_)) {
        done({});
        return;
    }
    revision_ = revision;
    // Later revisions keep the current player and phase until their own timeline is installed, so
    // an edit doesn't show as loading.
    if (!timeline_) {
        phase_ = Phase::loading;
        report();
    }
    // One task serves the revisions of a source; the load is repeated only after a failure has
    // dropped it.
    if (!media_) {
        auto task = std::make_shared<MediaTask>();
        // The worker holds the task weakly, so the result of an abandoned load with nobody waiting
        // is thrown away.
        std::weak_ptr<MediaTask> weakTask = task;
        auto load = services_.loadMedia;
        const bool started = detail::startDetached(
            std::nullopt, [load, url, stop = task->stop.get_token(), weakTask]() mutable {
                auto outcome = load(url, stop);
                detail::postToMain([weakTask, outcome = std::move(outcome)]() mutable {
                    if (auto task = weakTask.lock())
                        task->finish(std::move(outcome));
                });
            });
        // The outcome is then there at once, and proceed runs below without queueing.
        if (!started)
            task->finish(std::unexpected(RecordingError("The video can't be opened")));
        media_ = task;
    }
    // A copy of the pointer, because proceed may end in timelineFailed(), which clears media_
    // while the outcome is still in use.
    std::shared_ptr<MediaTask> task = media_;
    // The waiting holds the task: a reset drops it from the preview, and it still tells.
    auto proceed = [self = weak_from_this(), task, session, revision, request = std::move(request),
                    done = std::move(done)]() mutable {
        if (auto preview = self.lock())
            preview->timelineLoaded(session, revision, *task->outcome, request, std::move(done));
        else
            done({});
    };
    if (task->outcome)
        proceed();
    else
        task->waiters.push_back(std::move(proceed));
}

// The request is posted to the main thread and its answer awaited in runBlocking's job, so the
// main loop must be free to run meanwhile. The preview is looked up through reach on the main
// thread, and a null result counts as closed.
std::expected<void, RecordingError> NativeEditorPreview::awaitTimeline(
    std::function<std::shared_ptr<NativeEditorPreview>()> reach, std::uint32_t session,
    std::uint32_t revision, PreviewTimelineRequest request, std::chrono::milliseconds limit) {
    return runBlocking(
        limit, RecordingError("Preparing video preview timed out"), std::nullopt,
        [reach = std::move(reach), session, revision, request = std::move(request)](
            std::stop_token) mutable -> std::expected<void, RecordingError> {
            auto settled = std::make_shared<std::promise<std::expected<void, RecordingError>>>();
            auto result = settled->get_future();
            detail::postToMain([reach = std::move(reach), session, revision, settled,
                                request = std::move(request)]() mutable {
                auto told = [settled](std::expected<void, RecordingError> value) {
                    settled->set_value(std::move(value));
                };
                if (auto preview = reach())
                    preview->timeline(session, revision, std::move(request), std::move(told));
                else
                    told(std::unexpected(RecordingError("The editor preview is closed")));
            });
            return result.get();
        });
}

void NativeEditorPreview::timelineLoaded(std::uint32_t session, std::uint32_t revision,
                                         const MediaOutcome& outcome,
                                         const PreviewTimelineRequest& request, TimelineDone done) {
    if (!outcome) {
        timelineFailed(session, revision, outcome.error(), std::move(done));
        return;
    }
    // A newer revision or another session took over during the load. This request ends without an
    // error and installs nothing.
    if (!isCurrent(session, revision)) {
        done({});
        return;
    }
    const std::shared_ptr<const PreviewMedia> media = *outcome;
    // Made once for a source. Settings from an earlier layers() call win over the request's, and
    // those over the manifest's defaults; layers in later requests are not looked at.
    if (!layers_ && media->manifest() != nullptr) {
        manifest_ = *media->manifest();
        RecordingLayerSettings settings = pendingLayers_   ? *pendingLayers_
                                          : request.layers ? *request.layers
                                                           : manifest_->defaults;
        layers_ = std::make_shared<RecordingLayerPresentation>(fittedLayers(std::move(settings)));
        pendingLayers_.reset();
    }
    std::vector<MediaTimeRange> ranges;
    ranges.reserve(request.segments.size());
    for (const auto& segment : request.segments)
        ranges.push_back(segment.time());
    auto timeline = services_.makeTimeline(*media, ranges, layers_);
    if (!timeline) {
        timelineFailed(session, revision, timeline.error(), std::move(done));
        return;
    }
    install(std::move(*timeline));
    done({});
}

void NativeEditorPreview::timelineFailed(std::uint32_t session, std::uint32_t revision,
                                         const RecordingError& error, TimelineDone done) {
    if (!isCurrent(session, revision)) {
        done({});
        return;
    }
    // A cancelled outcome can come from a task that reset() has already dropped, and media_ may by
    // then hold a newer one, so it is kept. After other failures the next revision loads again.
    if (error != RecordingError::cancelled())
        media_.reset();
    phase_ = Phase::failed;
    failure_ = error.message;
    report();
    done(std::unexpected(error));
}

// Cuts the settings down to what was recorded: no camera without one in the manifest's defaults,
// and no keyboard unless it was captured. Without a manifest both go.
RecordingLayerSettings NativeEditorPreview::fittedLayers(RecordingLayerSettings settings) const {
    if (!manifest_ || !manifest_->defaults.camera)
        settings.camera.reset();
    if (!manifest_ || !manifest_->keyboardCaptured)
        settings.keyboard = false;
    return settings;
}

void NativeEditorPreview::install(std::shared_ptr<const PreviewTimeline> timeline) {
    // A seek still waiting decides the position. Otherwise the current position is turned into
    // source time with the old timeline, before it is replaced, so that the new one can look up
    // the same moment of the recording.
    std::optional<PreviewSeek> resume = target_;
    if (!resume && timeline_) {
        const MediaTime at = player_ ? player_->currentTime() : MediaTime::zero();
        resume = PreviewSeek{timeline_->sourceMsAt(at), 0};
    }
    const double scale = renderScaleFor(*timeline);
    auto player = services_.makePlayer(timeline, scale, static_cast<int>(viewPixelWidth_),
                                       static_cast<int>(viewPixelHeight_));
    // Done while player_ is still the old player, so that its pause below isn't reported as an
    // event.
    stopObserving();
    if (player_) {
        player_->pause();
        // The new output is only staged, and seekFinished() reveals it once the player stands at
        // its position. A first player has no earlier picture to keep and is shown at once.
        if (view_)
            view_->stage(player->output());
    } else if (view_) {
        view_->show(player->output());
    }
    player_ = std::move(player);
    timeline_ = std::move(timeline);
    renderScale_ = scale;
    phase_ = Phase::ready;
    failure_.clear();
    observe(player_);
    target_ = resume ? *resume : PreviewSeek{timeline_->firstSourceMs(), 0};
    // A seek of the old player would make seekToTarget() return early. Its late completion carries
    // an older generation and is ignored.
    seeking_.reset();
    preroll_ = Preroll::none;
    seekToTarget();
}

void NativeEditorPreview::reset() {
    // Requested before the task is let go, so that requests still waiting on it are answered as
    // cancelled.
    if (media_)
        media_->stop.request_stop();
    media_.reset();
    // Voids preroll callbacks that are still on their way.
    ++seekGeneration_;
    seekWatchdog_.reset();
    stopObserving();
    if (player_)
        player_->pause();
    player_.reset();
    if (view_)
        view_->show(nullptr);
    timeline_.reset();
    manifest_.reset();
    layers_.reset();
    pendingLayers_.reset();
    session_.reset();
    sourceURL_.reset();
    phase_ = Phase::idle;
    failure_.clear();
    // The numbers start over, so a new session can count from 1 again. The view and frameSession_
    // stay, and only close() drops them.
    revision_ = 0;
    intent_ = Intent::paused;
    sequence_ = 0;
    layerSequence_ = 0;
    target_.reset();
    seeking_.reset();
    scheduled_.reset();
    preroll_ = Preroll::none;
    refreshQueued_ = false;
}

// ---- Transport ----

void NativeEditorPreview::transport(std::uint32_t session, std::uint32_t sequence, bool playing,
                                    std::optional<PreviewSeek> seek) {
    // A repeated or older command is ignored, so commands that arrive out of order can't undo a
    // newer one.
    if (session_ != session || !isNewer(sequence, sequence_))
        return;
    sequence_ = sequence;
    // Kept even while loading; the seek that follows the install acts on it when it finishes.
    intent_ = playing ? Intent::playing : Intent::paused;
    if (!playing) {
        scheduled_.reset();
        // Pauses at once, even if a seek is still running.
        if (player_ && player_->rate() != 0)
            player_->pause();
    }
    if (seek)
        target_ = seek;
    if (phase_ != Phase::ready)
        return;
    if (seek)
        seekToTarget();
    // When a seek is running, seekFinished() starts or settles the player instead, according to
    // the intent at that time.
    if (!seeking_) {
        if (playing)
            startPlayback();
        else
            settlePaused();
    }
    report();
}

// Runs one seek at a time. Targets that arrive meanwhile overwrite each other in target_, so of
// seeks A, B and C asked for while A runs, only A and C are carried out.
void NativeEditorPreview::seekToTarget() {
    if (phase_ != Phase::ready || seeking_ || !target_ || !player_ || !timeline_)
        return;
    // Emptied here, so that a value found in seekFinished() is known to be a newer request.
    const PreviewSeek seek = *std::exchange(target_, std::nullopt);
    const std::uint64_t generation = ++seekGeneration_;
    const MediaTime to = timeline_->outputAtSourceMs(seek.sourceMs);
    seeking_ = Seeking{generation, to};
    preroll_ = Preroll::none;
    scheduled_.reset();
    // In units of 1/600 s: a tolerance of 50 ms becomes 30/600. A negative one counts as 0, an
    // exact seek.
    const MediaTime after = MediaTime(
        static_cast<std::int64_t>(std::llround(std::max(0.0, seek.toleranceMs) / 1000 * 600)), 600);
    const MediaTime before = timeline_->toleranceBefore(to, after);
    player_->seek(to, before, after, [self = weak_from_this(), generation](bool) {
        detail::postToMain([self, generation] {
            if (auto preview = self.lock())
                preview->seekFinished(generation);
        });
    });
    // The watchdog and the completion carry the same generation, so whichever comes first ends the
    // seek and the other finds nothing to do.
    seekWatchdog_ =
        std::make_unique<MainTimer>(kSeekWatchdogMs, [self = weak_from_this(), generation] {
            if (auto preview = self.lock())
                preview->seekFinished(generation);
            return false;
        });
}

void NativeEditorPreview::seekFinished(std::uint64_t generation) {
    if (!seeking_ || seeking_->generation != generation)
        return;
    seeking_.reset();
    seekWatchdog_.reset();
    // Goes straight on to the newer target, without revealing or reporting the position in
    // between.
    if (target_) {
        seekToTarget();
        return;
    }
    if (view_)
        view_->reveal();
    if (intent_ == Intent::playing)
        startPlayback();
    else
        settlePaused();
    report();
}

void NativeEditorPreview::startPlayback() {
    if (phase_ != Phase::ready || seeking_ || !player_ || !timeline_)
        return;
    // Within 1/30 s of the end, playback starts over: on a timeline of 10 s, 9.98 s counts as the
    // end. The seek's finish calls this method again, from the first position.
    if (!(player_->currentTime() < timeline_->end() - MediaTime(1, 30))) {
        target_ = PreviewSeek{timeline_->firstSourceMs(), 0};
        seekToTarget();
        return;
    }
    if (player_->rate() == 0) {
        // A primed player can start at a set host time, which reports can state in advance. One
        // that isn't primed starts at once, and reports read its clock instead.
        if (preroll_ == Preroll::ready) {
            const std::int64_t startUs = services_.hostUs() + kStartAheadUs;
            const MediaTime current = player_->currentTime();
            player_->playAt(startUs);
            scheduled_ = Scheduled{msOf(current), static_cast<double>(startUs) / 1000};
        } else {
            player_->play();
        }
    }
    preroll_ = Preroll::none;
    startHeartbeat();
}

// Primes a resting player so that the next start can be scheduled exactly. It does nothing more
// while a seek or preroll is under way, while the player still moves or before it is ready.
void NativeEditorPreview::settlePaused() {
    stopHeartbeat();
    if (phase_ != Phase::ready || preroll_ != Preroll::none || seeking_ || !player_)
        return;
    if (player_->rate() != 0 || player_->status() != PreviewPlayback::ItemStatus::readyToPlay)
        return;
    const std::uint64_t generation = seekGeneration_;
    preroll_ = Preroll::running;
    prerollGeneration_ = generation;
    player_->preroll([self = weak_from_this(), generation](bool finished) {
        detail::postToMain([self, generation, finished] {
            auto preview = self.lock();
            if (!preview || preview->preroll_ != Preroll::running ||
                preview->prerollGeneration_ != generation || generation != preview->seekGeneration_)
                return;
            // A preroll that didn't finish goes back to none, so a later settle can try again.
            preview->preroll_ = finished ? Preroll::ready : Preroll::none;
        });
    });
}

void NativeEditorPreview::startHeartbeat() {
    stopHeartbeat();
    std::weak_ptr<PreviewPlayback> captured = player_;
    auto beat = [self = weak_from_this(), captured] {
        auto preview = self.lock();
        // The null check is needed because two missing players would compare equal. A replaced
        // player or an intent other than playing ends the timer.
        if (!preview || preview->player_ != captured.lock() || !preview->player_ ||
            preview->intent_ != Intent::playing)
            return false;
        preview->report();
        return true;
    };
    heartbeat_ = std::make_unique<MainTimer>(kHeartbeatMs, beat);
}

void NativeEditorPreview::stopHeartbeat() {
    if (!heartbeat_)
        return;
    heartbeat_.reset();
    // A cancelled wait ends early and the loop checks once more: one last report while playing.
    detail::postToMain([self = weak_from_this(), captured = std::weak_ptr(player_)] {
        auto preview = self.lock();
        if (preview && preview->player_ && preview->player_ == captured.lock() &&
            preview->intent_ == Intent::playing)
            preview->report();
    });
}

void NativeEditorPreview::observe(const std::shared_ptr<PreviewPlayback>& player) {
    // Only compared in playerEvent(), never dereferenced, so it may outlive the player.
    const PreviewPlayback* identity = player.get();
    player->setListener([self = weak_from_this(), identity](PreviewPlayback::Event event) {
        detail::postToMain([self, identity, event] {
            if (auto preview = self.lock())
                preview->playerEvent(identity, event);
        });
    });
}

void NativeEditorPreview::stopObserving() {
    if (player_)
        player_->setListener(nullptr);
    stopHeartbeat();
}

void NativeEditorPreview::playerEvent(const PreviewPlayback* player, PreviewPlayback::Event event) {
    // The event was posted by a player that has since been replaced or dropped.
    if (player_.get() != player)
        return;
    using Event = PreviewPlayback::Event;
    switch (event) {
        case Event::failed: {
            // From here transport() only records commands, until a new timeline is installed.
            phase_ = Phase::failed;
            failure_ = player_->error();
            if (failure_.empty())
                failure_ = kItemFailed;
            report();
            break;
        }
        case Event::timeControlChanged:
            report();
            break;
        case Event::rateChanged:
        case Event::timeJumped:
            // The scheduled start has happened or no longer holds, so reports go back to the
            // player's clock.
            scheduled_.reset();
            report();
            break;
        case Event::playedToEnd:
            // A pause that came in before this event stays a pause. Once ended, the next heartbeat
            // sees the changed intent and stops.
            if (intent_ == Intent::playing) {
                intent_ = Intent::ended;
                report();
            }
            break;
    }
}

// ---- Layers and teardown ----

void NativeEditorPreview::layers(std::uint32_t session, std::uint32_t sequence,
                                 RecordingLayerSettings settings) {
    // Layer changes have a sequence of their own, independent of the transport's.
    if (session_ != session || !isNewer(sequence, layerSequence_))
        return;
    layerSequence_ = sequence;
    if (!layers_) {
        // Kept as given, since what the recording contains isn't known until its manifest is
        // loaded.
        pendingLayers_ = std::move(settings);
        return;
    }
    layers_->update(fittedLayers(std::move(settings)));
    if (phase_ != Phase::ready)
        return;
    // Changes made before the posted job runs share one redraw. While playing, none is asked for.
    if (intent_ != Intent::playing && !refreshQueued_) {
        refreshQueued_ = true;
        detail::postToMain([self = weak_from_this()] {
            if (auto preview = self.lock()) {
                // Cleared before the redraw, so that a change from then on can queue another.
                preview->refreshQueued_ = false;
                preview->refreshRenderScale();
            }
        });
    }
    report();
}

void NativeEditorPreview::close() {
    // Lets the player go before the view is destroyed; the host widgets are released last, after
    // the view has left them.
    reset();
    if (view_)
        view_->show(nullptr);
    view_.reset();  // also leaves the window's layer
    releaseHost();
    frameSession_.reset();
}

void NativeEditorPreview::closeSource(const std::filesystem::path& source,
                                      std::move_only_function<void()> done) {
    // An exact comparison against the absolute path stored by timeline(); with another source
    // open, or none, there is nothing to wait for.
    if (!sourceURL_ || *sourceURL_ != source) {
        done();
        return;
    }
    // Taken before close(), which clears media_.
    std::shared_ptr<MediaTask> task = media_;
    close();
    // The worker may still have the file open, so done waits until the load has returned. The
    // waiter holds the task, because the worker's weak pointer alone would let it die and done
    // would not be called.
    if (task && !task->outcome)
        task->waiters.push_back([task, done = std::move(done)]() mutable { done(); });
    else
        done();
}

}  // namespace pimo_capture_native
