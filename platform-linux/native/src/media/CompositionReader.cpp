/*
 * Finds what a composition shows or plays at a given time: the time picks a segment, the segment's
 * stream is opened and sought, and frames are decoded forward to the wanted point. Both readers
 * pull from `DecodedStream`, which feeds packets to the decoder until a frame comes out. Between
 * calls, video keeps the shown frame and the one after it for each track, and audio keeps
 * converted samples not yet handed out. Reading on reuses this state; a jump costs a seek, and for
 * sound a newly opened stream.
 */
#include "platform-linux/native/src/media/CompositionReader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

namespace pimo_capture_native {

namespace {

// Playing forward by more than this seeks instead of decoding every frame between.
constexpr std::int64_t kForwardDecodeLimitUs = 1'000'000;

// FFmpeg's estimate comes first because it can also cover frames whose own pts is missing.
std::int64_t presentationTicks(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// `time` in ticks of `base`, rounded down.
std::int64_t ticksOf(const MediaTime& time, AVRational base) {
    // The ends of the integer range keep the comparisons with frame ticks working: minus infinity
    // lies before all frames, any other time without a number after them.
    if (!time.isNumeric())
        return time.isNegativeInfinity() ? std::numeric_limits<std::int64_t>::min()
                                         : std::numeric_limits<std::int64_t>::max();
    // 100/3000 s in a base of 1/1000 is 33.3 and becomes 33, so a frame stamped 33 still counts as
    // at or before that time.
    return av_rescale_rnd(time.value(), base.den, std::int64_t{time.timescale()} * base.num,
                          AV_ROUND_DOWN);
}

}  // namespace

std::expected<DecodedStream, RecordingError> DecodedStream::open(const MovieFile& movie,
                                                                 const MovieStream& stream,
                                                                 int decoderThreads) {
    DecodedStream decoded;
    auto demuxer = MovieDemuxer::open(movie, stream);
    if (!demuxer)
        return std::unexpected(std::move(demuxer.error()));
    decoded.demuxer_ = std::move(*demuxer);
    // The decoder is set up from the demuxer's codec parameters, so the demuxer has to be open
    // first.
    auto decoder = FrameDecoder::open(*decoded.demuxer_->codecParameters(), decoderThreads);
    if (!decoder)
        return std::unexpected(std::move(decoder.error()));
    decoded.decoder_ = std::move(*decoder);
    return decoded;
}

std::expected<void, RecordingError> DecodedStream::seek(const MediaTime& time) {
    if (auto sought = demuxer_->seek(time); !sought)
        return sought;
    // Frames still held in the decoder belong to the old place and would come out first. Clearing
    // `drained_` lets reading go on after the end had been reached.
    decoder_->flush();
    drained_ = false;
    return {};
}

std::expected<FramePtr, RecordingError> DecodedStream::next() {
    while (true) {
        auto frame = decoder_->receive();
        // Passes on an error as well as a frame; only an empty result means that the decoder needs
        // another packet.
        if (!frame || *frame)
            return frame;
        // With the end already sent, an empty result means that the decoder has given out its last
        // frame.
        if (drained_)
            return FramePtr();
        auto packet = demuxer_->read();
        if (!packet)
            return std::unexpected(std::move(packet.error()));
        // A null packet is the end of the stream. It is still sent on, so that the decoder
        // releases the frames it holds back.
        drained_ = *packet == nullptr;
        if (auto sent = decoder_->send(packet->get()); !sent)
            return std::unexpected(std::move(sent.error()));
    }
}

std::expected<std::unique_ptr<StreamFrameReader>, RecordingError> StreamFrameReader::open(
    const MovieFile& movie, const MovieStream& stream, int decoderThreads) {
    auto decoded = DecodedStream::open(movie, stream, decoderThreads);
    if (!decoded)
        return std::unexpected(std::move(decoded.error()));
    std::unique_ptr<StreamFrameReader> reader(new StreamFrameReader());
    // Serves `reads`, which tells movies apart by address, not by content.
    reader->movie_ = &movie;
    reader->streamIndex_ = stream.index;
    reader->stream_.emplace(std::move(*decoded));
    return reader;
}

// With frames at ticks 0, 40 and 80, a target of 50 makes 40 the current frame and leaves 80 in
// `next_`. A following target of 60 returns 40 again without decoding anything.
std::expected<FramePtr, RecordingError> StreamFrameReader::frameAt(const MediaTime& time) {
    const AVRational base = stream_->timeBase();
    const std::int64_t target = ticksOf(time, base);
    const std::int64_t forwardLimit =
        av_rescale_q(kForwardDecodeLimitUs, AVRational{1, 1'000'000}, base);
    // Decoding only goes forward, so a target before the current frame needs a seek. This includes
    // each call for a time before the first frame, as that frame then lies after the target.
    const bool jumps = current_ == nullptr || target < presentationTicks(*current_) ||
                       target - presentationTicks(*current_) > forwardLimit;
    if (jumps) {
        if (auto sought = stream_->seek(time); !sought)
            return std::unexpected(std::move(sought.error()));
        // Both frames belong to the old place; a `next_` left here would be taken for the first
        // frame after the seek.
        current_.reset();
        next_.reset();
    }
    while (true) {
        // May still hold the frame that was too late for the previous call.
        if (next_ == nullptr) {
            auto decoded = stream_->next();
            if (!decoded)
                return std::unexpected(std::move(decoded.error()));
            // At the end `current_` stays as it is, so the last frame stands for any later time.
            if (!*decoded)
                break;
            next_ = std::move(*decoded);
        }
        if (presentationTicks(*next_) > target && current_ != nullptr)
            break;
        // The first frame stands for any time before it.
        current_ = std::move(next_);
        // A frame at the time itself is the one: no need to decode the next to know.
        if (presentationTicks(*current_) >= target)
            break;
    }
    if (current_ == nullptr)
        return FramePtr();
    // The caller gets a reference of its own, which stays valid when the reader moves on to other
    // frames.
    FramePtr shown = referenceFrame(*current_);
    if (!shown)
        return std::unexpected(RecordingError("Cannot decode the movie: out of memory"));
    return shown;
}

std::expected<FramePtr, RecordingError> CompositionVideoReader::frame(std::int32_t trackID,
                                                                      const MediaTime& time) {
    const CompositionTrack* track = composition_.track(trackID);
    if (track == nullptr || track->kind != CompositionTrack::Kind::video)
        return FramePtr();
    const CompositionSegment* segment = track->segmentAt(time);
    if (segment == nullptr)
        return FramePtr();
    // A track asked for the first time gets an empty entry here, filled in below.
    std::unique_ptr<StreamFrameReader>& reader = readers_[trackID];
    // Segments cut from the same stream share the reader, so passing from one to the next costs at
    // most a seek.
    if (reader == nullptr || !reader->reads(*segment->movie, *segment->stream)) {
        auto opened = StreamFrameReader::open(*segment->movie, *segment->stream, decoderThreads_);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        reader = std::move(*opened);
    }
    return reader->frameAt(segment->sourceTime(time));
}

std::int64_t CompositionAudioReader::sampleAt(const MediaTime& time) const {
    if (!time.isNumeric())
        return std::numeric_limits<std::int64_t>::max();
    // A segment's end and its follower's start round alike, so no sample is doubled or lost
    // between them: 1001/30000 s at 48000 Hz is 1601.6, one segment plays up to sample 1601 and
    // the next begins at 1602.
    return av_rescale_rnd(time.value(), sampleRate_, time.timescale(), AV_ROUND_UP);
}

// Opens the segment's stream (or keeps it when it is read on from `sample`) so that the next
// converted sample plays at composition sample `sample`.
std::expected<void, RecordingError> CompositionAudioReader::position(
    const CompositionSegment& segment, std::int64_t sample) {
    // Holds when a read starts where the last one ended in this segment; the stream, resampler and
    // pending samples are then used as they are.
    if (sound_.segment == &segment && sound_.nextSample == sample)
        return {};
    // Built aside and moved into `sound_` only at the end, so an error on the way leaves the
    // former position untouched.
    SegmentSound sound;
    // Recognised by address later, so the composition's segments must stay in place while the
    // reader is in use.
    sound.segment = &segment;
    sound.nextSample = sample;
    auto decoded = DecodedStream::open(*segment.movie, *segment.stream, 1);
    if (!decoded)
        return std::unexpected(std::move(decoded.error()));
    sound.stream.emplace(std::move(*decoded));
    sound.resampler = std::make_unique<AudioResampler>(sampleRate_, channels_);
    const MediaTime wanted = segment.sourceTime(MediaTime(sample, sampleRate_));
    if (auto sought = sound.stream->seek(wanted); !sought)
        return sought;
    // Decode up to the frame that holds the wanted time; drop what comes before it.
    const AVRational base = sound.stream->timeBase();
    // Microseconds are the common unit for the wanted time and the frames' ticks, which have
    // different bases.
    const std::int64_t wantedUs =
        av_rescale_rnd(wanted.value(), 1'000'000, wanted.timescale(), AV_ROUND_DOWN);
    while (true) {
        auto frame = sound.stream->next();
        if (!frame)
            return std::unexpected(std::move(frame.error()));
        if (!*frame) {
            // The stream is over before the wanted time: nothing is pending, and `read` leaves
            // silence.
            sound.ended = true;
            break;
        }
        const AVFrame& f = **frame;
        const std::int64_t startUs =
            av_rescale_q(presentationTicks(f), base, AVRational{1, 1'000'000});
        // 1024 samples at 48000 Hz last 21333 µs. A frame that ends exactly at the wanted time
        // holds nothing of use and is dropped.
        const std::int64_t endUs = startUs + av_rescale(f.nb_samples, 1'000'000, f.sample_rate);
        if (endUs <= wantedUs)
            continue;
        if (startUs > wantedUs) {
            // The stream starts late: silence up to its first sample.
            const auto silent =
                static_cast<std::size_t>(av_rescale(startUs - wantedUs, sampleRate_, 1'000'000));
            // One zero per channel: a stream starting 10000 µs late at 48000 Hz in stereo gets 480
            // sample frames, 960 floats.
            sound.pending.assign(silent * static_cast<std::size_t>(channels_), 0.0f);
        }
        // Counted at the frame's own rate, before resampling: a wanted time 5000 µs into a 48000
        // Hz frame skips 240 samples.
        const int skip = static_cast<int>(
            av_rescale(std::max<std::int64_t>(0, wantedUs - startUs), f.sample_rate, 1'000'000));
        if (auto converted = sound.resampler->convert(f, skip, sound.pending); !converted)
            return converted;
        break;
    }
    sound_ = std::move(sound);
    return {};
}

// Decodes until `pending` holds at least `wanted` floats, counted over all channels. At the end of
// the stream it may hold fewer, which is not an error.
std::expected<void, RecordingError> CompositionAudioReader::fill(std::size_t wanted) {
    while (sound_.pending.size() < wanted && !sound_.ended) {
        auto frame = sound_.stream->next();
        if (!frame)
            return std::unexpected(std::move(frame.error()));
        if (!*frame) {
            sound_.ended = true;
            // The resampler holds back a few samples while it waits for more input; at the end
            // they have to be fetched.
            if (auto drained = sound_.resampler->drain(sound_.pending); !drained)
                return drained;
            break;
        }
        if (auto converted = sound_.resampler->convert(**frame, 0, sound_.pending); !converted)
            return converted;
    }
    return {};
}

std::expected<std::vector<float>, RecordingError> CompositionAudioReader::read(std::int64_t first,
                                                                               int count) {
    const auto channels = static_cast<std::size_t>(channels_);
    // Starts out as silence, so gaps, a missing track and a stream that ends early need no filling
    // of their own.
    std::vector<float> out(static_cast<std::size_t>(std::max(0, count)) * channels, 0.0f);
    const CompositionTrack* track = composition_.track(trackID_);
    if (track == nullptr || track->kind != CompositionTrack::Kind::audio || count <= 0)
        return out;
    const std::int64_t last = first + count;
    for (const CompositionSegment& segment : track->segments) {
        // Cuts the segment to the request. Reading 1024 from sample 48000 with a segment starting
        // at 48500 gives 48500 to 49024: 1048 stereo floats, placed 1000 floats into `out`.
        const std::int64_t from = std::max(first, sampleAt(segment.targetStart));
        const std::int64_t to = std::min(last, sampleAt(segment.targetRange().end()));
        if (from >= to)
            continue;
        if (auto placed = position(segment, from); !placed)
            return std::unexpected(std::move(placed.error()));
        const auto wanted = static_cast<std::size_t>(to - from) * channels;
        if (auto filled = fill(wanted); !filled)
            return std::unexpected(std::move(filled.error()));
        // Whole frames are converted, so more than `wanted` may be pending; the rest stays for the
        // next read.
        const std::size_t taken = std::min(wanted, sound_.pending.size());
        std::copy_n(sound_.pending.begin(), taken,
                    out.begin() + static_cast<std::ptrdiff_t>(
                                      static_cast<std::size_t>(from - first) * channels));
        sound_.pending.erase(sound_.pending.begin(),
                             sound_.pending.begin() + static_cast<std::ptrdiff_t>(taken));
        // Past the stream's end the segment stays silent.
        sound_.nextSample = to;
    }
    return out;
}

}  // namespace pimo_capture_native
