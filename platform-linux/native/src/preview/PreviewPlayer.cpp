/*
 * Runs playback as one loop on a decode thread: callers change shared state under a mutex and wake
 * the loop, which picks the most urgent job, drops the lock to do it, then looks at the state
 * afresh. A picture goes from the composition reader, through the compositor or the converter,
 * into a short queue, and on to the output when the clock reaches its time; a seek or refresh
 * skips the queue. Playing, pausing and seeking re-anchor the clock and tell the sound. Listeners
 * and completions run with the lock released, since the player's methods take it too.
 */
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform-linux/native/src/media/BgraConverter.hpp"
#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/media/RecordingVideoCompositor.hpp"
#include "platform-linux/native/src/preview/PreviewAudio.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"

namespace pimo_capture_native {

namespace {

// Frames decoded ahead of the clock while playing or prerolled.
constexpr std::size_t kQueuedFrames = 3;

using Picture = PreviewVideoOutput::Picture;

std::chrono::steady_clock::time_point steadyAt(std::int64_t hostUs) {
    // libstdc++'s steady clock is CLOCK_MONOTONIC, the host clock.
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(hostUs));
}

// The composition's first video track.
std::int32_t firstVideoTrack(const MovieComposition& composition) {
    for (const auto& track : composition.tracks()) {
        if (track.kind == CompositionTrack::Kind::video)
            return track.trackID;
    }
    return 0;
}

// The frame step of a plain movie: its stream's average frame rate, else 30 a second.
MediaTime movieFrameStep(const MovieComposition& composition, std::int32_t trackID) {
    if (const CompositionTrack* track = composition.track(trackID)) {
        for (const auto& segment : track->segments) {
            const AVStream* stream = segment.movie->formatContext()->streams[segment.stream->index];
            const AVRational rate = stream->avg_frame_rate;
            // A rate that is unset or above 240 a second is passed over and the next segment
            // tried. The step is the rate turned over: 30000/1001 gives 1001/30000 s, which stays
            // exact where a rounded 1/30 would drift.
            if (rate.num > 0 && rate.den > 0 && rate.num <= 240 * rate.den)
                return MediaTime(rate.den, rate.num);
        }
    }
    return MediaTime(1, 30);
}

AffineTransform movieTransformOf(const PreviewTimeline& timeline, std::int32_t trackID) {
    const CompositionTrack* track = timeline.asset().track(trackID);
    if (timeline.video() || track == nullptr)
        return AffineTransform::identity();
    return track->transform;
}

// The first frame of the `step` grid after `time`.
MediaTime nextOnGrid(const MediaTime& time, const MediaTime& step) {
    // The time is floored to the step's timescale, then counted in whole steps. With a step of
    // 1001/30000, 0.1 s is 3000 ticks, index 2, so the next frame is at 3003/30000. A time already
    // on the grid gives the frame after it, not itself.
    const MediaTime ticks =
        time.convertScale(step.timescale(), MediaTimeRounding::towardNegativeInfinity);
    // Integer division rounds toward zero, so a negative count is shifted first to round down: −1
    // tick with a step of 1001 gives index −1 and a next frame at 0, not at 1001.
    const std::int64_t index = ticks.value() >= 0
                                   ? ticks.value() / step.value()
                                   : (ticks.value() - step.value() + 1) / step.value();
    return MediaTime((index + 1) * step.value(), step.timescale());
}

// `picture` turned by a movie track's display matrix (on its rows, y down, as players apply it) and
// scaled to fill `width` × `height`.
Picture turned(const Picture& picture, const AffineTransform& t, int width, int height) {
    const double w = cairo_image_surface_get_width(picture.get());
    const double h = cairo_image_surface_get_height(picture.get());
    // The box around the four turned corners. A quarter turn with a=0, b=1, c=−1, d=0 sends a
    // 1920×1080 picture to x from −1080 to 0 and y from 0 to 1920, plus the offsets.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
        minX = std::min(minX, t.a * x + t.c * y + t.tx);
        maxX = std::max(maxX, t.a * x + t.c * y + t.tx);
        minY = std::min(minY, t.b * x + t.d * y + t.ty);
        maxY = std::max(maxY, t.b * x + t.d * y + t.ty);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // A matrix that flattens the picture leaves a box without area; skipping the drawing avoids a
    // division by zero and leaves the surface transparent.
    if (maxX > minX && maxY > minY) {
        // Cairo applies the last call first: a pixel goes through the matrix, is moved so that the
        // box starts at 0,0, then is stretched to the target. The offsets tx and ty cancel out
        // because the box holds them too, so `picture` may have been scaled beforehand.
        cairo_scale(cr, width / (maxX - minX), height / (maxY - minY));
        cairo_translate(cr, -minX, -minY);
        cairo_matrix_t m;
        cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
        cairo_transform(cr, &m);
        cairo_set_source_surface(cr, picture.get(), 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return PreviewVideoOutput::adopt(surface);
}

// A compositor buffer as a cairo picture that keeps the buffer alive while it is drawn.
Picture pictureOf(CompositionBuffer buffer) {
    return imageOver(std::move(buffer.pixels), buffer.width, buffer.height, buffer.stride);
}

// One frame asked of the recording compositor; the decode thread waits for its outcome.
class PreviewFrameRequest final : public CompositionRequest {
  public:
    // Keeps references, so `video` and `reader` must outlive the request. Both belong to the
    // player's state, and decode() waits for the outcome before it uses the reader again.
    PreviewFrameRequest(const VideoComposition& video, CompositionVideoReader& reader,
                        MediaTime time, CompositionRenderContext context)
        : video_(video), reader_(reader), time_(time), context_(std::move(context)) {}

    std::shared_ptr<const RecordingRenderInstruction> instruction() const override {
        const auto* found = video_.instructionAt(time_);
        return found ? *found : nullptr;
    }
    MediaTime compositionTime() const override { return time_; }
    // The return type has no room for an error, so a read failure is set aside and an empty frame
    // returned; finishWithComposedVideoFrame() reports it later.
    FramePtr sourceFrame(std::int32_t trackID) override {
        auto frame = reader_.frame(trackID, time_);
        if (frame)
            return std::move(*frame);
        readFailure_ = std::move(frame.error());
        return {};
    }
    std::optional<CompositionBuffer> newOutputBuffer() override {
        return context_.newPixelBuffer();
    }
    // A read failure wins over the picture, which was composed without that track's frame. A
    // promise takes one value, so a request must be finished just once, by one of the three
    // finishing calls.
    void finishWithComposedVideoFrame(CompositionBuffer frame) override {
        if (readFailure_)
            outcome_.set_value(std::unexpected(*readFailure_));
        else
            outcome_.set_value(std::move(frame));
    }
    void finishWithError(RecordingError error) override {
        outcome_.set_value(std::unexpected(std::move(error)));
    }
    void finishCancelledRequest() override {
        outcome_.set_value(std::unexpected(RecordingError::cancelled()));
    }

    std::future<std::expected<CompositionBuffer, RecordingError>> outcome() {
        return outcome_.get_future();
    }

  private:
    const VideoComposition& video_;
    CompositionVideoReader& reader_;
    MediaTime time_;
    CompositionRenderContext context_;
    // Written on the compositor's queue before the request finishes; read by nobody else.
    std::optional<RecordingError> readFailure_;
    std::promise<std::expected<CompositionBuffer, RecordingError>> outcome_;
};

}  // namespace

struct PreviewPlayer::State {
    struct Seek {
        MediaTime to;
        Completion done;
    };
    struct Frame {
        MediaTime time;
        Picture picture;
    };

    // Members are initialised in the order they are declared, and later ones read earlier ones
    // (`step` needs `videoTrack`, which needs `timeline`), so moving the fields around can break
    // this.
    State(std::shared_ptr<const PreviewTimeline> timelineIn, Options optionsIn,
          std::shared_ptr<PreviewVideoOutput> outputIn)
        : timeline(std::move(timelineIn)),
          options(optionsIn),
          output(std::move(outputIn)),
          end(timeline->end()),
          videoTrack(firstVideoTrack(timeline->asset())),
          step(timeline->video() ? timeline->video()->frameDuration
                                 : movieFrameStep(timeline->asset(), videoTrack)),
          movieTransform(movieTransformOf(*timeline, videoTrack)),
          reader(timeline->asset()),
          renderScale(options.renderScale) {
        if (timeline->video())
            compositor = std::make_unique<RecordingVideoCompositor>();
        // The order matters from here: the clock is set before the sound can read it, and the
        // decode thread starts last, when the compositor and the sound are in place.
        clock.hostUs = hostTimeUs();
        if (options.audio)
            audio = PreviewAudio::open(timeline->asset(), [this] { return clockNow(); });
        decoder = std::thread([this] { run(); });
    }

    // Waiting completions are taken out under the lock but called only after both threads are
    // gone. The decode thread is joined first, since it calls into the sound; the sound goes next,
    // while the mutex and clock it reads still exist. A seek already being decoded is not cut
    // here: runSeek() reports it.
    ~State() {
        Completion seekDone;
        Completion prerollDone;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            if (seek)
                seekDone = std::move(seek->done);
            seek.reset();
            prerollDone = std::exchange(preroll, nullptr);
        }
        wake.notify_all();
        decoder.join();
        audio.reset();
        if (seekDone)
            seekDone(false);
        if (prerollDone)
            prerollDone(false);
    }

    // Under `mutex`.
    MediaTime currentLocked(std::int64_t now) const {
        if (clock.rate == 0)
            return clock.output;
        // Host time since the anchor, scaled by the rate. The floor of 0 holds the clock still
        // until a later start named by playAt(). Anchored at 2 s with rate 1, the time 500000 µs
        // later is 2.5 s.
        const auto elapsed = static_cast<std::int64_t>(
            static_cast<double>(std::max<std::int64_t>(now - clock.hostUs, 0)) * clock.rate);
        // Holds the time at the end, but a clock anchored past the end stays at its anchor instead
        // of stepping back.
        return std::min(clock.output + recordingTime(elapsed), std::max(end, clock.output));
    }

    PreviewPlayerClock clockNow() const {
        std::lock_guard lock(mutex);
        return clock;
    }

    void tell(Event event) const {
        // Copied so that it runs with the lock released: a listener that asked the player for its
        // time under the lock would deadlock, and setListener() may replace it meanwhile.
        Listener copy;
        {
            std::lock_guard lock(mutex);
            copy = listener;
        }
        if (copy)
            copy(event);
    }

    // Sets the rate from the current time, `startUs` on; tells the change when there is one.
    void setRate(double rate, std::int64_t startUs) {
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            if (status == ItemStatus::failed)
                return;
            const std::int64_t now = hostTimeUs();
            changed = clock.rate != rate;
            // Must come before `hostUs` and `rate` change, as currentLocked() reads both. A pause
            // is anchored at now, whatever `startUs` says.
            clock.output = currentLocked(now);
            clock.hostUs = rate == 0 ? now : startUs;
            clock.rate = rate;
        }
        // The decode thread may be asleep until a moment worked out from the old clock.
        wake.notify_all();
        if (audio)
            audio->clockChanged();
        if (changed) {
            tell(Event::rateChanged);
            tell(Event::timeControlChanged);
        }
    }

    // Whether a seek or the end waits for the decode thread.
    bool seekWaiting() const {
        std::lock_guard lock(mutex);
        return seek.has_value() || stopping;
    }

    // The decode thread's picture of `time`; null where the composition shows nothing. A frame
    // decoded ahead (`ahead`) is given up, null, as soon as a seek waits: the seek throws the
    // queue away, and a scrubbing user waits for the seek, not for the frame after the last one.
    std::expected<Picture, RecordingError> decode(const MediaTime& time, double scale,
                                                  bool ahead = false) {
        if (ahead && seekWaiting())
            return Picture();
        if (const auto& video = timeline->video()) {
            // The timeline is const, so the scale goes into a copy that only the render context is
            // made from; instructions are looked up in the unscaled composition.
            VideoComposition scaled = *video;
            scaled.renderScale = scale;
            auto request = std::make_shared<PreviewFrameRequest>(
                *video, reader, time, CompositionRenderContext::of(scaled));
            auto outcome = request->outcome();
            compositor->startRequest(request);
            auto drawn = outcome.get();
            if (!drawn)
                return std::unexpected(std::move(drawn.error()));
            return pictureOf(std::move(*drawn));
        }
        auto frame = reader.frame(videoTrack, time);
        if (!frame)
            return std::unexpected(std::move(frame.error()));
        // Looks for a seek a second time, because reading may have taken long and the conversion
        // below can still be saved.
        if (!*frame || (ahead && seekWaiting()))
            return Picture();
        const AVFrame& decoded = **frame;
        if (movieTransform == AffineTransform::identity()) {
            const int width = options.pixelWidth > 0 ? options.pixelWidth : decoded.width;
            const int height = options.pixelHeight > 0 ? options.pixelHeight : decoded.height;
            return converter.image(decoded, width, height);
        }
        // A turned track: scaled on its own rows first, where a quarter turn swaps the sides.
        const AffineTransform& t = movieTransform;
        // In a quarter turn c outweighs a, and the sides trade places: for an output of 1080×1920
        // the rows are converted at 1920×1080, then turned() stands them up.
        const bool swaps = std::abs(t.c) > std::abs(t.a);
        const PictureSize shown =
            PictureSize{static_cast<double>(decoded.width), static_cast<double>(decoded.height)}
                .applying(t);
        const int width = options.pixelWidth > 0
                              ? options.pixelWidth
                              : std::max(1, static_cast<int>(std::lround(std::abs(shown.width))));
        const int height = options.pixelHeight > 0
                               ? options.pixelHeight
                               : std::max(1, static_cast<int>(std::lround(std::abs(shown.height))));
        auto rows = converter.image(decoded, swaps ? height : width, swaps ? width : height);
        if (!rows)
            return std::unexpected(std::move(rows.error()));
        return turned(*rows, t, width, height);
    }

    // Failure is final: nothing sets the status back, and only the first error is kept and told.
    // Call it without the lock, which it takes itself.
    void fail(const RecordingError& error) {
        {
            std::lock_guard lock(mutex);
            if (status == ItemStatus::failed)
                return;
            status = ItemStatus::failed;
            failure = error.message;
            clock = {currentLocked(hostTimeUs()), hostTimeUs(), 0};
        }
        tell(Event::failed);
    }

    void show(Picture picture) {
        // A null picture is dropped, so the output gets nothing new where the composition is
        // empty.
        if (picture)
            output->deliver(std::move(picture));
    }

    // Runs without the lock. The picture is decoded before the clock moves, so until then the
    // clock tells the old time; `done` comes last, after the sound and the listener know of the
    // jump.
    void runSeek(Seek request) {
        queue.clear();
        decodedToEnd = false;
        double scale = 0;
        {
            std::lock_guard lock(mutex);
            scale = renderScale;
        }
        auto picture = decode(request.to, scale);
        if (!picture) {
            fail(picture.error());
            request.done(false);
            return;
        }
        show(std::move(*picture));
        {
            std::lock_guard lock(mutex);
            clock.output = request.to;
            // Time spent decoding does not count: playback goes on from now. A start set for later
            // by playAt() is kept: with now at 100 and `hostUs` at 400, it stays 400.
            clock.hostUs = std::max(hostTimeUs(), clock.rate > 0 ? clock.hostUs : 0);
        }
        nextDecode = nextOnGrid(request.to, step);
        if (audio)
            audio->clockChanged();
        tell(Event::timeJumped);
        request.done(true);
    }

    void runRefresh() {
        MediaTime time;
        double scale = 0;
        {
            std::lock_guard lock(mutex);
            time = currentLocked(hostTimeUs());
            scale = renderScale;
        }
        // Frames decoded ahead were drawn with the old settings.
        queue.clear();
        decodedToEnd = false;
        nextDecode = nextOnGrid(time, step);
        // After playing out, the clock stands on `end` itself, past the last frame, so that frame
        // is drawn instead.
        auto picture = decode(std::min(time, lastFrameTime()), scale);
        if (!picture)
            fail(picture.error());
        else
            show(std::move(*picture));
    }

    // The time of the last frame the output can show: just before the end.
    MediaTime lastFrameTime() const { return std::max(end - recordingTime(1), MediaTime::zero()); }

    // Each pass does the first job that applies and starts over, as the state may have changed
    // while the lock was released. The order puts a seek before a refresh, showing a due frame
    // before decoding ahead, and sleep last.
    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // After a failure the thread decodes no more, but a seek is still answered, with
            // false, so that its caller is not left waiting.
            if (status == ItemStatus::failed) {
                if (seek) {
                    Completion done = std::move(seek->done);
                    seek.reset();
                    lock.unlock();
                    done(false);
                    lock.lock();
                    continue;
                }
                wake.wait(lock);
                continue;
            }
            if (seek) {
                Seek request = std::move(*seek);
                seek.reset();
                // The seek empties the queue that the preroll was filling, so the preroll is cut
                // short.
                Completion cut = std::exchange(preroll, nullptr);
                lock.unlock();
                if (cut)
                    cut(false);
                runSeek(std::move(request));
                lock.lock();
                continue;
            }
            if (refreshWanted) {
                // Cleared before the work, so a refresh asked for meanwhile runs again; several
                // asked for earlier are done as one.
                refreshWanted = false;
                lock.unlock();
                runRefresh();
                lock.lock();
                continue;
            }
            const std::int64_t now = hostTimeUs();
            const bool playing = clock.rate > 0;
            if (playing && !queue.empty()) {
                // The latest frame whose time has come; the ones before it are late.
                const MediaTime current = currentLocked(now);
                std::optional<Frame> due;
                // With frames at 0.033, 0.067 and 0.1 s queued and the clock at 0.07, the first is
                // dropped, the second shown and the third kept.
                while (!queue.empty() && queue.front().time <= current) {
                    due = std::move(queue.front());
                    queue.pop_front();
                }
                if (due) {
                    lock.unlock();
                    show(std::move(due->picture));
                    lock.lock();
                    continue;
                }
            }
            // Waits for the queue to drain, so the last decoded frame is shown before the clock
            // stops on exactly `end`.
            if (playing && queue.empty() && decodedToEnd && currentLocked(now) >= end) {
                clock = {end, now, 0};
                lock.unlock();
                if (audio)
                    audio->clockChanged();
                tell(Event::rateChanged);
                tell(Event::timeControlChanged);
                tell(Event::playedToEnd);
                lock.lock();
                continue;
            }
            // Decodes one frame a pass, so seeks and due frames are noticed in between. While
            // paused, this runs only for a preroll.
            if ((playing || preroll) && queue.size() < kQueuedFrames && !decodedToEnd) {
                const MediaTime time = nextDecode;
                const double scale = renderScale;
                lock.unlock();
                auto picture = decode(time, scale, true);
                if (!picture) {
                    fail(picture.error());
                } else {
                    // Null for an empty stretch, or for a frame given up to a seek; in that case
                    // the step below does not matter, since the seek sets `nextDecode` again.
                    if (*picture)
                        queue.push_back({time, std::move(*picture)});
                    nextDecode = nextOnGrid(time, step);
                    // With an end at 1 s and a step of 1/30, the frame at 29/30 is the last: the
                    // next, 30/30, is not before the end.
                    decodedToEnd = !(nextDecode < end);
                }
                lock.lock();
                continue;
            }
            // Reached once the queue is full or no frame is left to decode.
            if (preroll) {
                Completion done = std::exchange(preroll, nullptr);
                lock.unlock();
                done(true);
                lock.lock();
                continue;
            }
            if (playing) {
                // Until the next frame is due, or the end.
                const MediaTime until = queue.empty() ? end : queue.front().time;
                // Host µs from the clock's anchor to that time. It is rounded up below because a
                // frame at 1/30 s is 33333.3 µs away, and waking at 33333 would find it not yet
                // due.
                const double ahead = (until - clock.output).seconds() * 1e6 / clock.rate;
                const std::int64_t dueUs =
                    clock.hostUs + static_cast<std::int64_t>(std::ceil(ahead));
                wake.wait_until(lock, steadyAt(std::max(dueUs, now)));
                continue;
            }
            // Paused with nothing to do. A spurious wake does no harm, as the loop checks
            // everything again.
            wake.wait(lock);
        }
    }

    const std::shared_ptr<const PreviewTimeline> timeline;
    const Options options;
    const std::shared_ptr<PreviewVideoOutput> output;
    const MediaTime end;
    const std::int32_t videoTrack;
    const MediaTime step;
    // A plain movie's display matrix; a project's tracks are turned by the compositor.
    const AffineTransform movieTransform;

    // Used on the decode thread only.
    CompositionVideoReader reader;
    BgraConverter converter;
    std::unique_ptr<RecordingVideoCompositor> compositor;
    // In ascending time. Whoever clears it must also reset `decodedToEnd` and `nextDecode`, or
    // decoding goes on from a stale place.
    std::deque<Frame> queue;
    MediaTime nextDecode = MediaTime::zero();
    bool decodedToEnd = false;

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable wake;
    Listener listener;
    PreviewPlayerClock clock;
    std::optional<Seek> seek;
    // Doubles as a flag: while it holds a function, the loop decodes ahead even when paused.
    Completion preroll;
    bool refreshWanted = false;
    double renderScale = 1;
    bool stopping = false;
    ItemStatus status = ItemStatus::readyToPlay;
    std::string failure;

    // Last but the thread: the sound reads the clock until it is gone.
    std::unique_ptr<PreviewAudio> audio;
    std::thread decoder;
};

PreviewPlayer::PreviewPlayer(std::shared_ptr<const PreviewTimeline> timeline, Options options)
    : output_(std::make_shared<PreviewVideoOutput>()),
      state_(std::make_unique<State>(std::move(timeline), options, output_)) {}

// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
PreviewPlayer::~PreviewPlayer() = default;

void PreviewPlayer::setListener(Listener listener) {
    std::lock_guard lock(state_->mutex);
    state_->listener = std::move(listener);
}

void PreviewPlayer::seek(const MediaTime& to, const MediaTime& toleranceBefore,
                         const MediaTime& toleranceAfter, Completion done) {
    // An exact frame lies inside every window; the reader decodes from the key frame before it.
    (void)toleranceBefore;
    (void)toleranceAfter;
    // The upper limit is just before the end, so a seek to the end or past it lands on the last
    // frame; a negative time becomes 0.
    const MediaTime target =
        std::clamp(to, MediaTime::zero(), std::max(state_->lastFrameTime(), MediaTime::zero()));
    Completion replaced;
    {
        // Only a waiting seek is replaced; one the decode thread has already taken runs to its
        // end. The replaced completion is called below on the caller's thread, once the lock is
        // released.
        std::lock_guard lock(state_->mutex);
        if (state_->seek)
            replaced = std::move(state_->seek->done);
        state_->seek = State::Seek{target, std::move(done)};
    }
    state_->wake.notify_all();
    if (replaced)
        replaced(false);
}

void PreviewPlayer::preroll(Completion done) {
    Completion replaced;
    {
        std::lock_guard lock(state_->mutex);
        // The older preroll is told false, but the frames it decoded stay queued and count toward
        // the new one.
        replaced = std::exchange(state_->preroll, std::move(done));
    }
    state_->wake.notify_all();
    if (replaced)
        replaced(false);
}

void PreviewPlayer::play() {
    state_->setRate(1, hostTimeUs());
}

void PreviewPlayer::playAt(std::int64_t hostUs) {
    state_->setRate(1, hostUs);
}

void PreviewPlayer::pause() {
    state_->setRate(0, 0);
}

void PreviewPlayer::refresh(double renderScale) {
    {
        std::lock_guard lock(state_->mutex);
        // The new scale also applies to later seeks and playback, not just to this redraw.
        if (renderScale > 0)
            state_->renderScale = renderScale;
        state_->refreshWanted = true;
    }
    state_->wake.notify_all();
}

double PreviewPlayer::rate() const {
    std::lock_guard lock(state_->mutex);
    return state_->clock.rate;
}

PreviewPlayer::TimeControl PreviewPlayer::timeControl() const {
    // Follows the rate alone, so a start set for later by playAt() already counts as playing.
    return rate() > 0 ? TimeControl::playing : TimeControl::paused;
}

MediaTime PreviewPlayer::currentTime() const {
    std::lock_guard lock(state_->mutex);
    return state_->currentLocked(hostTimeUs());
}

PreviewPlayerClock PreviewPlayer::clock() const {
    return state_->clockNow();
}

PreviewPlayer::ItemStatus PreviewPlayer::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::string PreviewPlayer::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

bool PreviewPlayer::hasAudioStream() const {
    // Needs no lock: the pointer is set in the constructor and changes again only on destruction.
    return state_->audio != nullptr;
}

MediaTime PreviewPlayer::end() const {
    return state_->end;
}

}  // namespace pimo_capture_native
