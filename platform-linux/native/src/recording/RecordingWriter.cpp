/*
 * Turns captured pictures and sound into one MP4 file, with an encoder stage per track and one
 * serial queue that ties them together. Samples are posted to the queue, timed from the first
 * accepted picture and pushed to the stages; encoded packets are posted back to the same queue and
 * go to the muxer. Finishing repeats a still last picture, drains the stages, writes the held
 * video packet and closes the file. Once the writer is built its state is used on that queue, so
 * it needs no lock; the time limit for samples is an atomic instead.
 */
#include "platform-linux/native/src/recording/RecordingWriter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <utility>
#include <variant>
#include <vector>

#include "platform-linux/native/src/media/AudioTimeline.hpp"
#include "platform-linux/native/src/media/EncoderStage.hpp"
#include "platform-linux/native/src/media/Mp4Muxer.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"

namespace pimo_capture_native {

namespace {

// One frame at 30 a second: 1/30 s, to the microsecond where a time is made of it; comparisons
// with it are exact (`isMoreThanAFrame`).
constexpr std::int64_t kFrameDurationUs = 33'333;
constexpr std::int64_t kExpectedFrameRate = 30;
// Shorter recordings, under about a second, are not judged for stalls.
constexpr std::int64_t kMinimumFramesForStall = 30;
constexpr auto kFinishDeadline = std::chrono::seconds(3);
constexpr int kAudioSampleRate = 48'000;
// Sound kept while the first frame is on its way: more than a grab and a conversion take on a
// busy machine.
constexpr std::int64_t kEarlySoundSamples = 3 * kAudioSampleRate;

constexpr const char* kEncoderFailed = "Recording encoder failed";
constexpr const char* kAudioCannotKeepUp = "Audio encoder cannot keep up with the recording";
constexpr const char* kNotFinalized = "Recording could not be finalized";
constexpr const char* kStillEndLost =
    "The end of the recording, where the screen did not change, could not be kept.";

spdlog::logger& recordingLog() {
    return log::logger(log::target("recording"));
}

// Microseconds as a count of frames at 30 a second, halves away from zero.
std::int64_t expectedFrames(std::int64_t elapsedUs) {
    // 50,000 µs scale to 1,500,000, and with the half added give 2 frames; -50,000 µs give -2. The
    // sign is handled apart because integer division cuts towards zero.
    std::int64_t scaled = elapsedUs * kExpectedFrameRate;
    return scaled >= 0 ? (scaled + 500'000) / 1'000'000 : -((-scaled + 500'000) / 1'000'000);
}

// Whether `elapsedUs` exceeds 1/30 s.
bool isMoreThanAFrame(std::int64_t elapsedUs) {
    // Multiplying keeps the test exact: 33,333 µs give 999,990, not more than a frame, while
    // 33,334 µs give 1,000,020, which is.
    return elapsedUs * 30 > 1'000'000;
}

// Host microseconds since the movie's start as a sample position, to the nearest sample (halves
// up); before the start, negative.
std::int64_t samplePosition(std::int64_t elapsedUs) {
    // Adding half a sample and rounding down gives the nearest one: 11 µs are 0.528 samples and
    // become 1, 10 µs become 0. Below zero, plain division would round up, so the second branch
    // rounds down by hand: -11 µs become -1.
    std::int64_t scaled = elapsedUs * kAudioSampleRate + 500'000;
    return scaled >= 0 ? scaled / 1'000'000 : -((-scaled + 999'999) / 1'000'000);
}

// Rounded down to the microsecond: 1,024 samples last 21,333 µs. It counts on sound at 48,000
// samples a second.
std::int64_t soundDurationUs(const AVFrame& pcm) {
    return std::int64_t{pcm.nb_samples} * 1'000'000 / kAudioSampleRate;
}

// The newest picture given to the encoder, kept so that it can be repeated while the screen stands
// still or at the end.
struct HeldFrame {
    FramePtr frame;
    std::int64_t timeUs = 0;  // host clock
};

struct Waiting {};
// The movie has begun: `startUs` is the host time of its first picture and the zero of all its
// timestamps.
struct Writing {
    std::int64_t startUs;
    HeldFrame last;
};
// No more samples are taken, but the picture is still needed for the repeat at the end.
struct Finishing {
    HeldFrame last;
};
// The outcome stays here, so a finish asked for later gets the same answer.
struct Finished {
    RecordingFinish outcome;
};
// The first frame could not be written: every later sample is ignored, so no session starts on
// a file that has failed.
struct Failed {};

}  // namespace

// Only mono is told apart: two channels and eight get the same last setting, 128,000.
AudioEncoderSettings recordingAudioSettings(int channels) {
    return {kAudioSampleRate, channels, channels == 1 ? 96'000 : 128'000};
}

// Everything that changes while recording. Its methods run as tasks on the writer's queue, one at
// a time, and rely on that instead of locking.
struct RecordingWriter::State {
    struct AudioTrack {
        int index = 0;
        AudioTimeline timeline;
        std::unique_ptr<EncoderStage> stage;
        // Before the first frame: the latest sound, up to kEarlySoundSamples.
        std::deque<AudioSample> early;
        std::int64_t earlySamples = 0;
    };

    SerialQueue* queue = nullptr;
    std::shared_ptr<RecordingFramePlacement> placement;
    std::shared_ptr<RecordingDelegate> delegate;
    RecordingWriterConfiguration configuration;
    std::unique_ptr<Mp4Muxer> muxer;
    std::unique_ptr<EncoderStage> video;
    std::optional<AudioTrack> systemAudio;
    std::optional<AudioTrack> microphone;

    // Starts as Waiting, the first alternative. The usual way is Waiting, Writing, Finishing,
    // Finished; a finish before any picture goes from Waiting straight to Finished, and a failed
    // first picture goes through Failed. No phase is ever entered again.
    std::variant<Waiting, Writing, Finishing, Finished, Failed> phase;
    std::optional<std::int64_t> firstHostTimeUs;
    std::vector<std::move_only_function<void(const RecordingFinish&)>> finishWaiters;
    // A loss that does not spoil the movie: the finish still succeeds and this text is read
    // separately.
    std::optional<std::string> warning;
    std::int64_t framesWritten = 0;
    std::int64_t framesDropped = 0;
    std::int64_t framesDelivered = 0;
    // Host time of the last frame the video encoder makes a key frame of, by its rule.
    std::optional<std::int64_t> lastKeyUs;
    std::int64_t keyFrameIntervalUs = 0;

    // Set once the encoders or the file failed: an append then answers false.
    std::optional<std::string> fileFailure;
    // The last video packet, held until the next one (or the end) gives its duration.
    PacketPtr heldVideoPacket;
    // End of the movie in microseconds from its start, fixed by closeMovie and used for the
    // duration of the last video packet.
    std::int64_t sessionEndPts = 0;
    // Stages still to report that they are drained; the one that brings it to zero completes the
    // file.
    int stagesDraining = 0;

    AudioTrack* audioTrack(RecordingOutputType type) {
        if (type == RecordingOutputType::audio)
            return systemAudio ? &*systemAudio : nullptr;
        if (type == RecordingOutputType::microphone)
            return microphone ? &*microphone : nullptr;
        return nullptr;
    }

    // Tells the delegate only. It leaves `fileFailure` as it is, so a failure given as text does
    // not by itself keep the movie from being closed properly.
    void reportFailure(std::optional<std::string> text) {
        delegate->fail(text ? std::move(*text) : fileFailure.value_or(kEncoderFailed));
    }

    // The first failure is the one kept; later ones report that same text again, as they often
    // just follow from it.
    void failFile(const std::string& text) {
        if (!fileFailure)
            fileFailure = "Recording encoder failed: " + text;
        reportFailure(fileFailure);
    }

    // ---- Samples ----

    void receiveScreen(ScreenSample sample) {
        // Idle samples count as delivered, so a screen that stands still is not logged as a
        // stalled capture.
        if (sample.status == RecordingFrameStatus::complete ||
            sample.status == RecordingFrameStatus::idle)
            ++framesDelivered;
        if (sample.status == RecordingFrameStatus::idle)
            return refreshStillPicture(sample.hostTimeUs);
        if (sample.status != RecordingFrameStatus::complete)
            return;
        // The placement is updated before the picture is checked, so it follows the capture even
        // when the picture is then turned down.
        if (sample.info)
            placement->update(*sample.info);
        appendScreen(std::move(sample));
    }

    // The encoder was opened for one size and for NV12, so a picture of another size or format, or
    // without both planes, is skipped without an error.
    bool isUsableFrame(const AVFrame* frame) const {
        return frame && frame->format == AV_PIX_FMT_NV12 && frame->width == configuration.width &&
               frame->height == configuration.height && frame->data[0] && frame->data[1];
    }

    void appendScreen(ScreenSample sample) {
        if (!isUsableFrame(sample.frame.get()))
            return;
        std::int64_t time = sample.hostTimeUs;
        // The first usable picture starts the movie. If the encoder's queue has no room for it,
        // the phase stays Waiting, the early sound is kept and the next picture tries again.
        if (std::holds_alternative<Waiting>(phase)) {
            if (fileFailure) {
                reportFailure(std::nullopt);
                phase = Failed{};
                return;
            }
            // The reference is taken before the push, because the push moves the frame away.
            FramePtr last = referenceFrame(*sample.frame);
            if (!last) {
                failFile(avErrorText(AVERROR(ENOMEM)));
                phase = Failed{};
                return;
            }
            if (!pushVideo(std::move(sample.frame), time, time))
                return;
            ++framesWritten;
            firstHostTimeUs = time;
            // The phase must be Writing before anything else arrives, and the early sound is
            // placed last because it needs the start time.
            phase = Writing{time, {std::move(last), time}};
            delegate->markRecording();
            for (AudioTrack* track : {audioTrack(RecordingOutputType::audio),
                                      audioTrack(RecordingOutputType::microphone)})
                if (track)
                    placeEarlySound(*track, time);
            return;
        }
        auto* writing = std::get_if<Writing>(&phase);
        // Times must rise strictly. A picture with the time of the last one, or an earlier one, is
        // dropped; this also covers one that comes after a repeated picture with a later time.
        if (!writing || time < writing->startUs || time <= writing->last.timeUs)
            return;
        if (fileFailure)
            return reportFailure(std::nullopt);
        FramePtr last = referenceFrame(*sample.frame);
        if (!last)
            return failFile(avErrorText(AVERROR(ENOMEM)));
        // With the encoder's queue full the picture is dropped rather than waited for, as waiting
        // would hold up the sound and the packets on this queue. `last` stays the picture that was
        // really pushed.
        if (!pushVideo(std::move(sample.frame), time, writing->startUs)) {
            ++framesDropped;
            return;
        }
        ++framesWritten;
        writing->last = {std::move(last), time};
    }

    // Pushes `frame` at `timeUs` to the video encoder, which makes it a key frame once the key
    // frame interval has passed since the last one; the writer follows the same rule.
    bool pushVideo(FramePtr frame, std::int64_t timeUs, std::int64_t startUs) {
        // With a start at 2,000,000 a picture taken at 2,033,333 gets the timestamp 33,333.
        frame->pts = timeUs - startUs;
        if (!video->tryPush(std::move(frame)))
            return false;
        // Noted only after a push that worked; a dropped picture never reaches the encoder and so
        // cannot be a key frame.
        if (!lastKeyUs || timeUs - *lastKeyUs >= keyFrameIntervalUs)
            lastKeyUs = timeUs;
        return true;
    }

    // While the screen stands still no frame comes; the last picture is repeated as a key frame
    // once the interval has passed, so the movie stays seekable and a recorder killed meanwhile
    // loses at most that interval.
    void refreshStillPicture(std::int64_t timeUs) {
        auto* writing = std::get_if<Writing>(&phase);
        if (!writing || fileFailure || !lastKeyUs || timeUs - *lastKeyUs < keyFrameIntervalUs)
            return;
        // The repeat is timed at the moment the interval ran out, not at the idle sample. With an
        // interval of 2,000,000, a key frame at 10,000,000 and an idle sample at 12,400,000, it
        // goes to 12,000,000. A failed push changes nothing, so the next idle sample tries again.
        std::int64_t refreshUs = *lastKeyUs + keyFrameIntervalUs;
        // Keeps the timestamps rising.
        if (refreshUs <= writing->last.timeUs)
            return;
        FramePtr copy = referenceFrame(*writing->last.frame);
        if (copy && pushVideo(std::move(copy), refreshUs, writing->startUs))
            writing->last.timeUs = refreshUs;
    }

    // Sound is held while the movie has no start, placed while it is being written and ignored in
    // the other phases, as is sound for a track that was not set up or in a form its timeline does
    // not accept.
    void appendAudio(RecordingOutputType type, AudioSample sample) {
        AudioTrack* track = audioTrack(type);
        if (!track || !sample.pcm || !track->timeline.accepts(*sample.pcm))
            return;
        if (std::holds_alternative<Waiting>(phase))
            return keepEarlySound(*track, std::move(sample));
        if (auto* writing = std::get_if<Writing>(&phase))
            placeSound(*track, writing->startUs, std::move(sample));
    }

    // Sound reaches the queue sooner than the frame of the same instant, which is still being
    // grabbed and converted: it waits for the first frame, which says where the movie starts.
    void keepEarlySound(AudioTrack& track, AudioSample sample) {
        track.earlySamples += sample.pcm->nb_samples;
        track.early.push_back(std::move(sample));
        // The oldest buffer goes only if the others still hold 144,000 samples. With buffers of
        // 960 samples the 151st makes 144,960, so one is dropped and 150 remain. A lone buffer
        // leaves 0 without it, so the list never runs empty here.
        while (track.earlySamples - track.early.front().pcm->nb_samples >= kEarlySoundSamples) {
            track.earlySamples -= track.early.front().pcm->nb_samples;
            track.early.pop_front();
        }
    }

    void placeEarlySound(AudioTrack& track, std::int64_t startUs) {
        auto early = std::move(track.early);
        track.early.clear();
        track.earlySamples = 0;
        for (auto& sample : early)
            placeSound(track, startUs, std::move(sample));
    }

    // Places `sample` on the track; the part of it before the movie's start is left out.
    void placeSound(AudioTrack& track, std::int64_t startUs, AudioSample sample) {
        // Sound that ends at or before the first picture is skipped whole. With a start at
        // 1,000,000, a buffer of 1,024 samples from 990,000 ends at 1,011,333, so it is passed on
        // at position -480.
        if (sample.hostTimeUs + soundDurationUs(*sample.pcm) <= startUs)
            return;
        if (fileFailure)
            return reportFailure(std::nullopt);
        auto frames = track.timeline.add(*sample.pcm, samplePosition(sample.hostTimeUs - startUs));
        if (!frames)
            return failFile(frames.error());
        // Sound is not dropped quietly like a picture: a full queue is reported as a failure, and
        // the rest of this batch is not pushed.
        for (auto& frame : *frames)
            if (!track.stage->tryPush(std::move(frame)))
                return reportFailure(std::string(kAudioCannotKeepUp));
    }

    // ---- Packets, from the encoders' threads through the queue ----

    void receivePackets(int track, EncoderStage::Packets packets) {
        if (!packets)
            return failFile(packets.error());
        if (!muxer)
            return;
        for (auto& packet : *packets) {
            // Track 0 is the video. The swap holds the new packet back and takes out the one
            // before it, whose duration is now known: timestamps 0 and 40,000 give the first
            // 40,000. The very first packet finds nothing held, so nothing is written yet. This
            // needs packets in rising timestamp order.
            if (track == 0) {
                std::swap(packet, heldVideoPacket);
                if (!packet)
                    continue;
                packet->duration = heldVideoPacket->pts - packet->pts;
            }
            if (auto written = muxer->write(track, std::move(packet)); !written)
                return failFile(written.error());
        }
    }

    // The sink only posts to the queue, so the encoder's thread never touches the state itself.
    // `track` is the muxer's stream number.
    EncoderStage::PacketSink sinkFor(int track) {
        return [this, track](EncoderStage::Packets packets) {
            queue->async([this, track, packets = std::move(packets)]() mutable {
                receivePackets(track, std::move(packets));
            });
        };
    }

    // ---- Finishing ----

    void startFinishing(std::int64_t endUs,
                        std::move_only_function<void(const RecordingFinish&)> done) {
        // Without a single picture there is no movie to keep: the file is cancelled, yet the
        // outcome is a success.
        if (std::holds_alternative<Waiting>(phase)) {
            cancelWriting();
            delegate->markFinished();
            return settleFinish(std::move(done), {});
        }
        if (std::holds_alternative<Failed>(phase)) {
            cancelWriting();
            return settleFinish(std::move(done),
                                std::unexpected(fileFailure.value_or(kEncoderFailed)));
        }
        if (auto* writing = std::get_if<Writing>(&phase)) {
            // Copied first, because assigning the new phase destroys the Writing value that
            // `writing` points to.
            std::int64_t startUs = writing->startUs;
            phase = Finishing{std::move(writing->last)};
            return extendLastFrame(endUs, startUs, std::move(done));
        }
        // A finish is already under way; this caller is answered with its outcome, and its own end
        // time is not used.
        if (std::holds_alternative<Finishing>(phase))
            return finishWaiters.push_back(std::move(done));
        done(std::get<Finished>(phase).outcome);
    }

    // Repeats the last picture one frame before the end, so a still end is kept. Waits for room
    // in the video queue for at most 3 s; the samples that arrive meanwhile are ignored anyway.
    void extendLastFrame(std::int64_t endUs, std::int64_t startUs,
                         std::move_only_function<void(const RecordingFinish&)> done) {
        auto deadline = std::chrono::steady_clock::now() + kFinishDeadline;
        const HeldFrame& last = std::get<Finishing>(phase).last;
        std::int64_t lastTimeUs = last.timeUs;
        // With the last picture at 5,000,000 and the end at 6,000,000, the repeat goes to
        // 5,966,667. The check for more than a frame guarantees that it lands after the last
        // picture: a gap of 33,334 µs puts it 1 µs later.
        std::int64_t targetUs = endUs - kFrameDurationUs;
        if (isMoreThanAFrame(endUs - lastTimeUs) && !fileFailure) {
            FramePtr copy = referenceFrame(*last.frame);
            if (!copy) {
                warning = kStillEndLost;
            } else {
                copy->pts = targetUs - startUs;
                if (!video->pushBefore(std::move(copy), deadline))
                    warning = kStillEndLost;
            }
        }
        // Closing is a task of its own, so packets and samples already on the queue are handled
        // first. The times are passed by value because the phase may have changed by then.
        queue->async([this, endUs, startUs, lastTimeUs, done = std::move(done)]() mutable {
            closeMovie(endUs, startUs, lastTimeUs, std::move(done));
        });
    }

    void logStatistics(std::int64_t endUs) {
        auto& log = recordingLog();
        log.info("segment frames: {} written, {} dropped by the encoder", framesWritten,
                 framesDropped);
        if (framesDelivered <= 0)
            return;
        std::int64_t expected = firstHostTimeUs ? expectedFrames(endUs - *firstHostTimeUs) : 0;
        log.info("segment capture: {} frames delivered of ~{}", framesDelivered, expected);
        // A stall means under three quarters of the expected frames: over 10 seconds 300 are
        // expected, so 224 are logged as an error and 225 are not.
        if (expected >= kMinimumFramesForStall && framesDelivered * 4 < expected * 3)
            log.error("the capture stalled: {} frames delivered of ~{}", framesDelivered, expected);
    }

    // False once the writer is closing down without a finish; `done` then gets the outcome.
    bool stillFinishing(std::move_only_function<void(const RecordingFinish&)>& done) {
        if (std::holds_alternative<Finishing>(phase))
            return true;
        if (auto* finished = std::get_if<Finished>(&phase))
            done(finished->outcome);
        return false;
    }

    void closeMovie(std::int64_t endUs, std::int64_t startUs, std::int64_t lastTimeUs,
                    std::move_only_function<void(const RecordingFinish&)> done) {
        // The writer may have been torn down since this task was posted.
        if (!stillFinishing(done))
            return;
        if (fileFailure) {
            reportFailure(fileFailure);
            return settleFinish(std::move(done), std::unexpected(*fileFailure));
        }
        logStatistics(endUs);
        // The last picture is shown for at least one frame: with it at 5,000,000 and an end at
        // 5,010,000, the movie ends at 5,033,333. After a longer gap the requested end stands as
        // it is.
        std::int64_t sessionEndUs = isMoreThanAFrame(endUs - lastTimeUs)
                                        ? endUs
                                        : std::max(endUs, lastTimeUs + kFrameDurationUs);
        sessionEndPts = sessionEndUs - startUs;
        // Each stage gets a copy of the drain callback, and a move-only function cannot be copied,
        // so the copies share it. Only the last one to drain calls it.
        auto shared = std::make_shared<std::move_only_function<void(const RecordingFinish&)>>(
            std::move(done));
        auto onDrained = [this, shared] {
            queue->async([this, shared] {
                if (--stagesDraining == 0)
                    completeWriting(std::move(*shared));
            });
        };
        // Set before the first stage is told to finish. The countdown runs on this queue, so it
        // needs no atomic.
        stagesDraining = 1 + (systemAudio ? 1 : 0) + (microphone ? 1 : 0);
        video->finish({}, onDrained);
        for (AudioTrack* track : {audioTrack(RecordingOutputType::audio),
                                  audioTrack(RecordingOutputType::microphone)}) {
            if (!track)
                continue;
            auto rest = track->timeline.finish(samplePosition(sessionEndPts));
            if (!rest)
                failFile(rest.error());
            // A stage is finished even when its timeline failed, only without further frames;
            // otherwise the count would never reach zero and the finish would never be answered.
            track->stage->finish(rest ? std::move(*rest) : std::vector<FramePtr>{}, onDrained);
        }
    }

    void completeWriting(std::move_only_function<void(const RecordingFinish&)> done) {
        if (!stillFinishing(done))
            return;
        if (heldVideoPacket && !fileFailure) {
            // No packet follows, so the movie's end gives the duration: an end at 5,000,000 and a
            // timestamp of 4,966,667 give 33,333. It is at least 1, and must be written before the
            // muxer finishes.
            heldVideoPacket->duration =
                std::max<std::int64_t>(1, sessionEndPts - heldVideoPacket->pts);
            if (auto written = muxer->write(0, std::move(heldVideoPacket)); !written)
                failFile(written.error());
        }
        if (!fileFailure) {
            if (auto ended = muxer->finish(); !ended)
                failFile(ended.error());
        }
        // Also catches failures that came in with the last packets while the stages drained.
        if (fileFailure) {
            std::string text = fileFailure.value_or(kNotFinalized);
            reportFailure(text);
            return settleFinish(std::move(done), std::unexpected(text));
        }
        delegate->markFinished();
        settleFinish(std::move(done), {});
    }

    // The encoders stop before the muxer gives up the file, so none is still at work on it.
    void cancelWriting() {
        stopStages();
        muxer->cancel();
    }

    void settleFinish(std::move_only_function<void(const RecordingFinish&)> done,
                      RecordingFinish outcome) {
        // The phase changes before any callback runs, so the outcome is settled by then. The first
        // caller is answered first, then the waiters in the order they asked.
        phase = Finished{outcome};
        done(outcome);
        auto waiters = std::move(finishWaiters);
        finishWaiters.clear();
        for (auto& waiter : waiters)
            waiter(outcome);
    }

    // Stops the encoders' threads; on the queue, so that no task still uses them.
    void stopStages() {
        // May run twice, as when the writer is destroyed after a cancelled finish: resetting an
        // empty pointer does nothing.
        video.reset();
        if (systemAudio)
            systemAudio->stage.reset();
        if (microphone)
            microphone->stage.reset();
    }
};

RecordingWriter::RecordingWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Opens the encoders first, then the file, and starts the stages last. An encoder that cannot open
// thus ends the call before a file is made, and a stage finds the queue and the muxer in place
// when its first packets come.
std::expected<std::unique_ptr<RecordingWriter>, std::string> RecordingWriter::create(
    const RecordingWriterConfiguration& configuration, std::shared_ptr<RecordingDelegate> delegate,
    RecordingWriterStages stages) {
    // Width and height must be even, since NV12 stores colour at half size in both directions.
    // Zero system audio channels mean no such track.
    if (configuration.width < 2 || configuration.height < 2 || configuration.width % 2 != 0 ||
        configuration.height % 2 != 0 || configuration.systemAudioChannels < 0 ||
        configuration.systemAudioChannels > 8)
        return std::unexpected(std::string("Recording encoder cannot accept this input"));

    auto open = [&](RecordingOutputType type,
                    auto opened) -> std::expected<std::unique_ptr<MediaEncoder>, std::string> {
        if (!opened)
            return std::unexpected("Recording encoder could not start: " + opened.error());
        auto encoder = std::move(*opened);
        if (stages.wrapEncoder)
            encoder = stages.wrapEncoder(type, std::move(encoder));
        return encoder;
    };
    std::vector<std::pair<RecordingOutputType, std::unique_ptr<MediaEncoder>>> encoders;
    auto video = open(RecordingOutputType::screen,
                      openVideoEncoder(videoSettings(configuration.quality, configuration.width,
                                                     configuration.height)));
    if (!video)
        return std::unexpected(video.error());
    // The screen goes in first because the position in this list becomes the track number, and
    // receivePackets takes track 0 for the video.
    encoders.emplace_back(RecordingOutputType::screen, std::move(*video));
    if (configuration.systemAudioChannels > 0) {
        auto audio =
            open(RecordingOutputType::audio,
                 openAudioEncoder(recordingAudioSettings(configuration.systemAudioChannels)));
        if (!audio)
            return std::unexpected(audio.error());
        encoders.emplace_back(RecordingOutputType::audio, std::move(*audio));
    }
    if (configuration.capturesMicrophone) {
        auto microphone =
            open(RecordingOutputType::microphone, openAudioEncoder(recordingAudioSettings(1)));
        if (!microphone)
            return std::unexpected(microphone.error());
        encoders.emplace_back(RecordingOutputType::microphone, std::move(*microphone));
    }

    std::vector<const AVCodecContext*> codecs;
    // These pointers belong to the encoders, which stay in the list until the muxer has been
    // created.
    for (auto& [type, encoder] : encoders)
        codecs.push_back(&encoder->codec());
    auto muxer = Mp4Muxer::create(configuration.path, codecs);
    if (!muxer)
        return std::unexpected("Could not create the recording file: " + muxer.error());

    auto state = std::make_unique<State>();
    auto writer = std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(state)));
    writer->queue_ = std::make_unique<SerialQueue>(kRecordingWriterQueue);
    writer->placement_ = std::make_shared<RecordingFramePlacement>();
    State& s = *writer->state_;
    s.queue = writer->queue_.get();
    s.placement = writer->placement_;
    s.delegate = std::move(delegate);
    s.configuration = configuration;
    s.keyFrameIntervalUs =
        videoSettings(configuration.quality, configuration.width, configuration.height)
            .keyFrameIntervalUs;
    s.muxer = std::move(*muxer);
    for (std::size_t index = 0; index < encoders.size(); ++index) {
        auto& [type, encoder] = encoders[index];
        int track = static_cast<int>(index);
        if (type == RecordingOutputType::screen) {
            s.video = std::make_unique<EncoderStage>(std::move(encoder), stages.videoQueueFrames,
                                                     "rec-video", s.sinkFor(track));
            continue;
        }
        // Read before the encoder is moved into its stage.
        int channels = encoder->codec().ch_layout.nb_channels;
        // The queue length is turned from seconds into whole AAC frames, rounded up: one second is
        // 48,000 samples, which at 1,024 a frame makes 47. Even a length of zero leaves room for
        // one frame.
        auto samples = std::llround(stages.audioQueueSeconds * kAudioSampleRate);
        auto frames =
            std::max<std::int64_t>(1, (samples + kAacFrameSamples - 1) / kAacFrameSamples);
        auto stage = std::make_unique<EncoderStage>(
            std::move(encoder), static_cast<std::size_t>(frames),
            type == RecordingOutputType::audio ? "rec-audio" : "rec-microphone", s.sinkFor(track));
        auto& slot = type == RecordingOutputType::audio ? s.systemAudio : s.microphone;
        slot.emplace(State::AudioTrack{
            track, AudioTimeline(channels, kAudioSampleRate), std::move(stage), {}, 0});
    }
    return writer;
}

RecordingWriter::~RecordingWriter() {
    // Tasks still queued then find the writer finished and its encoders gone.
    queue_->sync([this] {
        // The encoders go first, so that they post no more packets. A finish still waiting is then
        // answered with an error instead of being left without an answer.
        state_->stopStages();
        if (!std::holds_alternative<Finished>(state_->phase))
            state_->settleFinish([](const RecordingFinish&) {},
                                 std::unexpected(std::string(kNotFinalized)));
    });
    // Queued tasks hold plain pointers to the writer and its state, so the queue has to go while
    // both still exist.
    queue_.reset();
}

void RecordingWriter::deliverScreen(ScreenSample sample) {
    queue_->async([this, sample = std::move(sample)]() mutable {
        // The limit is read when the task runs, not when the sample is delivered, so lowering it
        // also cuts off samples already queued. A sample exactly at the limit is left out.
        if (sample.hostTimeUs < samplesEndUs_.load())
            state_->receiveScreen(std::move(sample));
    });
}

void RecordingWriter::deliverAudio(RecordingOutputType type, AudioSample sample) {
    queue_->async([this, type, sample = std::move(sample)]() mutable {
        if (sample.hostTimeUs < samplesEndUs_.load())
            state_->appendAudio(type, std::move(sample));
    });
}

void RecordingWriter::takeSamplesBefore(std::int64_t endUs) {
    std::int64_t current = samplesEndUs_.load();
    // The limit only ever moves down: after 8,000,000 a call with 9,000,000 changes nothing. A
    // failed exchange reloads `current`, so of several callers at once the earliest end wins.
    while (endUs < current && !samplesEndUs_.compare_exchange_weak(current, endUs)) {
    }
}

std::optional<std::int64_t> RecordingWriter::originUs() {
    // Empty until a first picture has been accepted. The call waits for the tasks queued ahead of
    // it.
    return queue_->sync([this] { return state_->firstHostTimeUs; });
}

void RecordingWriter::finishAsync(std::int64_t endUs,
                                  std::move_only_function<void(const RecordingFinish&)> done) {
    queue_->async([state = state_.get(), endUs, done = std::move(done)]() mutable {
        state->startFinishing(endUs, std::move(done));
    });
}

RecordingFinish RecordingWriter::finish(std::int64_t endUs) {
    std::promise<RecordingFinish> outcome;
    auto future = outcome.get_future();
    finishAsync(endUs,
                [&outcome](const RecordingFinish& finished) { outcome.set_value(finished); });
    // Blocks until the queue has answered, so it must not be called from a task on that queue: the
    // finish could then never run. The wait also keeps `outcome` alive for the callback.
    return future.get();
}

std::optional<std::string> RecordingWriter::finishWarning() {
    // Worth reading only after the finish was answered, since the text is set while finishing.
    return queue_->sync([this] { return state_->warning; });
}

}  // namespace pimo_capture_native
