/*
 * Writes an edited composition to an MP4 file. A worker thread makes the pictures a few ahead,
 * while the calling thread takes them in order, encodes each, and follows it with the mixed sound
 * up to that picture's end. At the end the encoders are drained and the muxer is finished; any
 * earlier return leaves `MovieOutput` unfinished, and its destructor cancels the file.
 * `ExportPictureConverter` turns decoded or raw pictures into the limited-range BT.709 4:2:0
 * frames used for export.
 */
#include "platform-linux/native/src/export/EditedMovieWriter.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform-linux/native/src/media/CompositionReader.hpp"
#include "platform-linux/native/src/media/MediaEncoder.hpp"
#include "platform-linux/native/src/media/Mp4Muxer.hpp"

namespace pimo_capture_native {

namespace {

constexpr int kSampleRate = 48'000;
constexpr int kChannels = 2;
// Progress is reported at most ten times a second, however fast pictures are encoded.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

RecordingError writeError(const std::string& text) {
    return RecordingError("The video cannot be written: " + text);
}

// The sound of the job's tracks summed, handed to the encoder in frames of 1,024 samples.
class SoundMix {
  public:
    // All readers are opened with the same rate and channel count, so `frame` can add their
    // samples index by index.
    SoundMix(const MovieComposition& composition, const std::vector<std::int32_t>& tracks) {
        for (std::int32_t id : tracks)
            readers_.push_back(
                std::make_unique<CompositionAudioReader>(composition, id, kSampleRate, kChannels));
    }

    // `count` samples from composition sample `first`, planar.
    std::expected<FramePtr, RecordingError> frame(std::int64_t first, int count) {
        // Interleaved, and silent to begin with: a reader that returns fewer samples than asked
        // for leaves the rest as it was, and with no readers the frame is silence.
        std::vector<float> mixed(static_cast<std::size_t>(count) * kChannels, 0.0f);
        for (auto& reader : readers_) {
            auto samples = reader->read(first, count);
            if (!samples)
                return std::unexpected(std::move(samples.error()));
            for (std::size_t i = 0; i < mixed.size() && i < samples->size(); ++i)
                mixed[i] += (*samples)[i];
        }
        FramePtr frame = allocateFrame();
        if (!frame)
            return std::unexpected(writeError(avErrorText(AVERROR(ENOMEM))));
        // Format, channel layout and sample count must be set before av_frame_get_buffer, which
        // works out the plane sizes from them.
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSampleRate;
        av_channel_layout_default(&frame->ch_layout, kChannels);
        frame->nb_samples = count;
        if (int made = av_frame_get_buffer(frame.get(), 0); made < 0)
            return std::unexpected(writeError(avErrorText(made)));
        for (int c = 0; c < kChannels; ++c) {
            // The planar format wants one plane for each channel: mixed samples L0 R0 L1 R1 become
            // L0 L1 and R0 R1.
            auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
            for (int i = 0; i < count; ++i)
                plane[i] = mixed[static_cast<std::size_t>(i) * kChannels + c];
        }
        return frame;
    }

  private:
    std::vector<std::unique_ptr<CompositionAudioReader>> readers_;
};

// Encoders and muxer of one movie; the file goes unless `finish` succeeds.
class MovieOutput {
  public:
    // The encoders are opened first because the muxer is created from their codec contexts. The
    // order of `codecs` fixes the track numbers that `video` and `audio` write to: 0 for the
    // picture, 1 for the sound.
    std::expected<void, RecordingError> open(const EditedMovieJob& job,
                                             const std::filesystem::path& to) {
        auto video = openVideoEncoder(job.video);
        if (!video)
            return std::unexpected(writeError(video.error()));
        video_ = std::move(*video);
        std::vector<const AVCodecContext*> codecs{&video_->codec()};
        if (!job.audioTracks.empty()) {
            auto audio = openAudioEncoder({kSampleRate, kChannels, job.audioBitRate});
            if (!audio)
                return std::unexpected(writeError(audio.error()));
            audio_ = std::move(*audio);
            codecs.push_back(&audio_->codec());
        }
        std::optional<DisplayMatrix> matrix;
        if (job.transform != AffineTransform::identity()) {
            // 16.16 fixed point: 1.0 becomes 65536 and -0.5 becomes -32768. The clamp keeps the
            // product within 32 bits.
            const auto fixed = [](double v) {
                return static_cast<std::int32_t>(
                    std::lround(std::clamp(v, -32767.0, 32767.0) * 65536));
            };
            const AffineTransform& t = job.transform;
            // Row by row: a b 0, c d 0, tx ty 1. The last column is 2.30 fixed point, so its one
            // is 1 << 30 and not 65536.
            matrix = DisplayMatrix{fixed(t.a), fixed(t.b),  0,           fixed(t.c), fixed(t.d),
                                   0,          fixed(t.tx), fixed(t.ty), 1 << 30};
        }
        auto muxer = Mp4Muxer::create(to, codecs, Mp4Layout::faststart, matrix);
        if (!muxer)
            return std::unexpected(
                RecordingError("Couldn't create the video file: " + muxer.error()));
        muxer_ = std::move(*muxer);
        return {};
    }

    // Covers every early return of the export: unless `finish` succeeded, a muxer that was created
    // is cancelled.
    ~MovieOutput() {
        if (muxer_ && !finished_)
            muxer_->cancel();
    }

    std::expected<void, RecordingError> video(const AVFrame* frame) {
        return encode(*video_, 0, frame);
    }
    // Call only when `hasAudio` is true; without sound tracks there is no encoder to use.
    std::expected<void, RecordingError> audio(const AVFrame* frame) {
        return encode(*audio_, 1, frame);
    }
    bool hasAudio() const { return audio_ != nullptr; }

    // A null frame drains an encoder, so the packets it held back reach the muxer before the file
    // is closed. `finished_` is set last, so a failure on the way still cancels the file.
    std::expected<void, RecordingError> finish() {
        if (auto drained = video(nullptr); !drained)
            return drained;
        if (audio_) {
            if (auto drained = audio(nullptr); !drained)
                return drained;
        }
        if (auto done = muxer_->finish(); !done)
            return std::unexpected(writeError(done.error()));
        finished_ = true;
        return {};
    }

  private:
    // One frame can yield no packets or several, since an encoder may hold pictures back, so all
    // that come out are written under the same track.
    std::expected<void, RecordingError> encode(MediaEncoder& encoder, int track,
                                               const AVFrame* frame) {
        auto packets = encoder.encode(frame);
        if (!packets)
            return std::unexpected(writeError(packets.error()));
        for (auto& packet : *packets) {
            if (auto written = muxer_->write(track, std::move(packet)); !written)
                return std::unexpected(writeError(written.error()));
        }
        return {};
    }

    std::unique_ptr<MediaEncoder> video_;
    std::unique_ptr<MediaEncoder> audio_;
    std::unique_ptr<Mp4Muxer> muxer_;
    bool finished_ = false;
};

// The pictures of a movie made on a thread of their own, a few ahead of the encoder, so that
// reading, composing and converting the next ones overlap with encoding this one.
class PictureAhead {
  public:
    using Times = std::function<std::optional<MediaTime>(std::size_t index)>;
    using Picture = std::pair<MediaTime, std::expected<FramePtr, RecordingError>>;

    // Makes each picture outside the lock and queues it once there is room. `stop` is the caller's
    // request to end the export, `ended` the thread's own, raised by the destructor. `pictures` is
    // used by reference on this thread, so it must outlive the object.
    PictureAhead(const ExportPictures& pictures, Times times, std::stop_token stop)
        : worker_([this, &pictures, times = std::move(times), stop](std::stop_token ended) {
              pthread_setname_np(pthread_self(), "export-pictures");
              for (std::size_t index = 0;; ++index) {
                  std::optional<MediaTime> time = times(index);
                  if (!time || stop.stop_requested() || ended.stop_requested())
                      break;
                  auto picture = pictures(*time);
                  const bool failed = !picture.has_value();
                  std::unique_lock lock(mutex_);
                  // The finished picture waits in hand here, so up to four exist ahead of the
                  // encoder: three queued and this one. Passing `ended` lets the destructor wake
                  // the wait.
                  room_.wait(lock, ended, [this] { return made_.size() < kAhead; });
                  // `finished_` may stay unset here, because only the destructor requests this
                  // stop and nobody waits in `next` by then.
                  if (ended.stop_requested())
                      return;
                  made_.emplace_back(*time, std::move(picture));
                  madeChanged_.notify_all();
                  // The failure is queued like a picture and is the last entry, so the consumer
                  // meets it after the good pictures before it.
                  if (failed)
                      break;
              }
              std::lock_guard lock(mutex_);
              // Without this flag `next` would wait forever on an empty queue once the times run
              // out, the export is stopped or a picture failed.
              finished_ = true;
              madeChanged_.notify_all();
          }) {}

    // Stops making pictures and waits for the thread.
    ~PictureAhead() { worker_.request_stop(); }

    // The next picture in time order; absent after the last one.
    std::optional<Picture> next() {
        // Pictures already queued are still handed out after the thread has finished; only an
        // empty queue then ends the sequence.
        std::unique_lock lock(mutex_);
        madeChanged_.wait(lock, [this] { return !made_.empty() || finished_; });
        if (made_.empty())
            return std::nullopt;
        Picture picture = std::move(made_.front());
        made_.pop_front();
        room_.notify_all();
        return picture;
    }

  private:
    static constexpr std::size_t kAhead = 3;

    std::mutex mutex_;  // guards `made_` and `finished_`
    // The `_any` kind is needed because only it can wait with a stop token.
    std::condition_variable_any room_;
    std::condition_variable madeChanged_;
    std::deque<Picture> made_;
    bool finished_ = false;
    std::jthread worker_;  // last: it ends before the members it uses go
};

}  // namespace

// Encoding, muxing and `progress` run on the calling thread, but `pictures` is called on the
// worker thread of `PictureAhead` and must allow that.
std::expected<void, RecordingError> writeEditedMovie(const EditedMovieJob& job,
                                                     const ExportPictures& pictures,
                                                     const std::filesystem::path& to,
                                                     const std::function<void(double)>& progress,
                                                     std::stop_token stop) {
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    const MediaTime start = job.range.start;
    const MediaTime end = job.range.end();
    const double seconds = job.range.duration.seconds();
    // Written as a negation so that a duration that is not a number is refused along with zero and
    // negative ones.
    if (!start.isNumeric() || !end.isNumeric() || !(seconds > 0) ||
        !job.frameDuration.isNumeric() || job.frameDuration <= MediaTime::zero())
        return std::unexpected(RecordingError("The composition is empty"));

    MovieOutput output;
    if (auto opened = output.open(job, to); !opened)
        return opened;
    SoundMix sound(*job.composition,
                   output.hasAudio() ? job.audioTracks : std::vector<std::int32_t>{});
    // Samples written so far, counted from the start of the range. It is also the next frame's
    // timestamp, so the file's sound begins at 0 wherever the range starts.
    std::int64_t soundWritten = 0;
    // Brings the sound up to a time measured from the range's start: 0.5 s means sample 24,000.
    // Does nothing when that point is already reached or the movie has no sound.
    auto writeSoundUntil = [&](double untilSeconds) -> std::expected<void, RecordingError> {
        const auto until = static_cast<std::int64_t>(untilSeconds * kSampleRate);
        while (output.hasAudio() && soundWritten < until) {
            const int count =
                static_cast<int>(std::min<std::int64_t>(kAacFrameSamples, until - soundWritten));
            // The reader wants composition positions, so the range's start is added: a start of
            // 2.5 s gives 2,500,000 * 48,000 / 1,000,000 = 120,000 samples.
            auto first = recordingMicroseconds(start) * kSampleRate / 1'000'000 + soundWritten;
            auto frame = sound.frame(first, count);
            if (!frame)
                return std::unexpected(std::move(frame.error()));
            (*frame)->pts = soundWritten;
            if (auto written = output.audio(frame->get()); !written)
                return written;
            soundWritten += count;
        }
        return {};
    };

    // The picture times: the listed ones, else one per step from the range's start.
    auto timeAt = [&job, start, end](std::size_t index) -> std::optional<MediaTime> {
        // Each stepped time comes from the index, not from the time before it, so errors do not
        // build up: from 2 s in steps of 1/30 s, index 15 is 2.5 s. The first time outside the
        // range ends the sequence, listed times included, so a list has to be in order and within
        // the range.
        const bool listed = !job.frameTimes.empty();
        if (listed && index >= job.frameTimes.size())
            return std::nullopt;
        const MediaTime time =
            listed ? job.frameTimes[index]
                   : start + MediaTime(job.frameDuration.value() * static_cast<std::int64_t>(index),
                                       job.frameDuration.timescale());
        if (!time.isNumeric() || time >= end || time < start)
            return std::nullopt;
        return time;
    };
    // Declared after `output` and `sound`, so on every return the picture thread is joined before
    // they are destroyed.
    PictureAhead ahead(pictures, timeAt, stop);

    auto lastReport = std::chrono::steady_clock::now();
    while (true) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        auto next = ahead.next();
        if (!next)
            break;
        auto& [time, picture] = *next;
        if (!picture)
            return std::unexpected(std::move(picture.error()));
        // Timestamps count from the start of the range. With a time base of 1/90,000 an offset of
        // 1001/30,000 s becomes 3003; a fraction is cut off towards zero.
        const MediaTime offset = time - start;
        (*picture)->pts = av_rescale_q_rnd(offset.value(), {1, offset.timescale()},
                                           job.video.timeBase, AV_ROUND_ZERO);
        if (auto written = output.video(picture->get()); !written)
            return written;
        // Sound only whole frames behind the picture, so the two stay interleaved.
        if (auto written = writeSoundUntil((offset + job.frameDuration).seconds()); !written)
            return written;

        auto now = std::chrono::steady_clock::now();
        // `progress` may be empty. It gets the share of the range that lies before this picture,
        // so completion is told by the return value and not by a last report.
        if (progress && now - lastReport >= kProgressInterval) {
            lastReport = now;
            progress(std::clamp(offset.seconds() / seconds, 0.0, 1.0));
        }
    }
    // A stop also ends the picture thread, which to the loop above looks like the last picture.
    // Without this second check a movie cut short would be finished as if complete.
    if (stop.stop_requested())
        return std::unexpected(RecordingError::cancelled());
    // The pictures can end before the range does, for instance with listed times; the sound still
    // runs to the range's full length.
    if (auto written = writeSoundUntil(seconds); !written)
        return written;
    return output.finish();
}

// The scaler is kept between `convert` calls and owned here. It is null when nothing was scaled,
// which sws_freeContext accepts.
ExportPictureConverter::~ExportPictureConverter() {
    sws_freeContext(scaler_);
}

// Tags the frame as limited-range BT.709. The tags only describe the pixels, so `black` and
// `convert` must fill them to match. A null frame is reported as lack of memory.
std::expected<FramePtr, RecordingError> ExportPictureConverter::newFrame() {
    FramePtr frame = pictures_.picture();
    if (!frame)
        return std::unexpected(writeError(avErrorText(AVERROR(ENOMEM))));
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

std::expected<FramePtr, RecordingError> ExportPictureConverter::black() {
    auto frame = newFrame();
    if (!frame)
        return frame;
    for (int plane = 0; plane < 3; ++plane) {
        // The chroma planes have half the rows, rounded up: 1081 rows of luma need 541 of chroma.
        const int rows = plane == 0 ? height_ : (height_ + 1) / 2;
        // In limited range black is luma 16 with neutral chroma 128; zeros in all planes would
        // show as green. Whole lines are filled, padding included.
        std::memset((*frame)->data[plane], plane == 0 ? 16 : 128,
                    static_cast<std::size_t>((*frame)->linesize[plane]) * rows);
    }
    return frame;
}

// Returns a reference when the source already has the target's size, format, range and matrix,
// else scales into a new frame. `writable` rules the reference out, since changing shared pixels
// would change the source too.
std::expected<FramePtr, RecordingError> ExportPictureConverter::convert(const AVFrame& frame,
                                                                        bool writable) {
    const bool fullRange =
        frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
    // A source that names no matrix is read as BT.709.
    const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : frame.colorspace;
    if (!writable && frame.format == AV_PIX_FMT_YUV420P && frame.width == width_ &&
        frame.height == height_ && !fullRange && matrix == SWS_CS_ITU709) {
        // Already the writer's picture: the encoder copies it in, so a reference does. Only the
        // pixels go on; the decoder's frame type and side data would steer the encoder.
        FramePtr same = allocateFrame();
        if (!same || av_frame_ref(same.get(), &frame) < 0)
            return std::unexpected(writeError(avErrorText(AVERROR(ENOMEM))));
        // Removal shortens the list, so the first entry is taken until none is left.
        while (same->nb_side_data > 0)
            av_frame_remove_side_data(same.get(), same->side_data[0]->type);
        same->pict_type = AV_PICTURE_TYPE_NONE;
        return same;
    }
    auto out = newFrame();
    if (!out)
        return out;
    // Kept only for comparison: sws_getCachedContext frees the old context when the parameters no
    // longer fit and returns another, so this pointer must not be used afterwards.
    SwsContext* previous = scaler_;
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height,
                                   static_cast<AVPixelFormat>(frame.format), width_, height_,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    // Setting the colour details rebuilds the scaler's tables: only when they change.
    if (scaler_ != previous || matrix != matrix_ || fullRange != fullRange_) {
        // The output range is always limited (0). Brightness 0 with contrast and saturation of 1
        // << 16, which is 1.0 in 16.16, leaves the picture's tones alone.
        sws_setColorspaceDetails(scaler_, sws_getCoefficients(matrix), fullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        matrix_ = matrix;
        fullRange_ = fullRange;
    }
    // The return value is the number of rows written, so anything other than the full height
    // counts as a failure.
    if (sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, (*out)->data,
                  (*out)->linesize) != height_)
        return std::unexpected(RecordingError("A movie picture cannot be converted"));
    return out;
}

std::expected<FramePtr, RecordingError> ExportPictureConverter::convert(
    const std::uint8_t* pixels, int stride, AVPixelFormat format, int width, int height,
    AVColorSpace matrix, bool fullRange) {
    // Wraps the caller's pixels without copying them, so they need to live only until the call
    // returns. Passing `writable` as true forces the scaling path, so the result never refers to
    // memory the frame does not own. Only plane 0 is filled in, which suits packed formats.
    AVFrame frame{};
    frame.data[0] = const_cast<std::uint8_t*>(pixels);
    frame.linesize[0] = stride;
    frame.format = format;
    frame.width = width;
    frame.height = height;
    frame.colorspace = matrix;
    frame.color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return convert(frame, true);
}

}  // namespace pimo_capture_native
