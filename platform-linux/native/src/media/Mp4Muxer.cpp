/*
 * Writes encoded packets into a new MP4 file through a descriptor of its own. Creation opens the
 * file, sets up the tracks and writes the header; packets follow, and a final step writes the
 * trailer and brings the data to disk. All calls share one state object, which owns the descriptor
 * and the format context and remembers the first failure. Once something has failed, later writes
 * and the finish return that same error. Cancelling closes and removes an unfinished file, but
 * leaves a finished one in place.
 */
#include "platform-linux/native/src/media/Mp4Muxer.hpp"

extern "C" {
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace pimo_capture_native {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// `write` may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is simply repeated.
int writeAll(void* opaque, std::uint8_t* data, int size) {
    int fd = *static_cast<int*>(opaque);
    int left = size;
    while (left > 0) {
        ssize_t written = ::write(fd, data, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        data += written;
        left -= static_cast<int>(written);
    }
    return size;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
    int fd = *static_cast<int*>(opaque);
    // A size query is answered from the file itself and leaves the position alone. The force flag
    // is FFmpeg's own and is masked out because `lseek` would reject it.
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return fstat(fd, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    off_t position = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

}  // namespace

struct Mp4Muxer::State {
    std::filesystem::path path;
    // Not closed yet: the file's descriptor, read by the I/O callbacks through `fd`'s address.
    int fd = -1;
    AVFormatContext* format = nullptr;
    // The time base in which each track's packets arrive, indexed by track number. Its size is
    // also the number of valid tracks.
    std::vector<AVRational> codecTimeBases;
    std::optional<std::string> failure;

    ~State() { close(); }

    // Can be called again without harm, since both handles are reset. The I/O buffer and context
    // are freed here because `avformat_free_context` leaves custom I/O to its owner.
    void close() {
        if (format) {
            if (format->pb) {
                av_freep(&format->pb->buffer);
                avio_context_free(&format->pb);
            }
            avformat_free_context(format);
            format = nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // The first failure is kept, because later ones tend to be its consequences; the caller gets
    // that first text, whatever it passed in.
    std::string fail(std::string text) {
        if (!failure)
            failure = std::move(text);
        return *failure;
    }
};

Mp4Muxer::Mp4Muxer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying `state_` needs the complete `State`. Dropping the muxer without
// `finish` or `cancel` closes the file but leaves it on disk without a trailer.
Mp4Muxer::~Mp4Muxer() = default;

std::expected<std::unique_ptr<Mp4Muxer>, std::string> Mp4Muxer::create(
    const std::filesystem::path& path, std::span<const AVCodecContext* const> codecs,
    Mp4Layout layout, std::optional<DisplayMatrix> firstTrackMatrix) {
    struct ParametersRelease {
        void operator()(AVCodecParameters* parameters) const {
            avcodec_parameters_free(&parameters);
        }
    };
    // `tracks` holds bare pointers to these parameters, so they have to live until the other
    // `create` has copied them. Growing the vector moves the owners, not the parameters.
    std::vector<std::unique_ptr<AVCodecParameters, ParametersRelease>> owned;
    std::vector<Mp4TrackFormat> tracks;
    for (const AVCodecContext* codec : codecs) {
        owned.emplace_back(avcodec_parameters_alloc());
        if (!owned.back())
            return std::unexpected(avErrorText(AVERROR(ENOMEM)));
        if (int copied = avcodec_parameters_from_context(owned.back().get(), codec); copied < 0)
            return std::unexpected(avErrorText(copied));
        tracks.push_back({owned.back().get(), codec->time_base});
    }
    return create(path, tracks, layout, firstTrackMatrix);
}

std::expected<std::unique_ptr<Mp4Muxer>, std::string> Mp4Muxer::create(
    const std::filesystem::path& path, std::span<const Mp4TrackFormat> tracks, Mp4Layout layout,
    std::optional<DisplayMatrix> firstTrackMatrix) {
    auto state = std::make_unique<State>();
    state->path = path;
    // `O_EXCL` makes an existing file an error, so the clean-up below can never remove a file that
    // was there before.
    state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (state->fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));

    // From here on a failure removes the file it created.
    auto failed = [&](int code) {
        // Closing comes first, as it releases the format context and the descriptor before the
        // name is removed.
        state->close();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::unexpected(avErrorText(code));
    };
    int made = avformat_alloc_output_context2(&state->format, nullptr, "mp4", nullptr);
    if (made < 0)
        return failed(made);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return failed(AVERROR(ENOMEM));
    // The callbacks keep the address of `fd`. It stays valid when the state is handed to the
    // muxer, because the pointer is moved and not the object.
    state->format->pb =
        avio_alloc_context(buffer, kIoBufferBytes, 1, &state->fd, nullptr, writeAll, seekTo);
    if (!state->format->pb) {
        av_free(buffer);
        return failed(AVERROR(ENOMEM));
    }
    state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Each fragment reaches the file as soon as the muxer has made it.
    state->format->flush_packets = layout == Mp4Layout::fragmented ? 1 : 0;

    for (const Mp4TrackFormat& track : tracks) {
        AVStream* stream = avformat_new_stream(state->format, nullptr);
        if (!stream)
            return failed(AVERROR(ENOMEM));
        int copied = avcodec_parameters_copy(stream->codecpar, track.parameters);
        if (copied < 0)
            return failed(copied);
        // The container's own tag, whatever the movie the parameters came from used.
        stream->codecpar->codec_tag = 0;
        stream->time_base = track.timeBase;
        // No time base recorded yet means this is the first track; the others get no matrix.
        if (firstTrackMatrix && state->codecTimeBases.empty()) {
            std::uint8_t* matrix =
                av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(DisplayMatrix));
            if (!matrix)
                return failed(AVERROR(ENOMEM));
            std::memcpy(matrix, firstTrackMatrix->data(), sizeof(DisplayMatrix));
        }
        state->codecTimeBases.push_back(track.timeBase);
    }

    AVDictionary* options = nullptr;
    if (layout == Mp4Layout::faststart) {
        // Moving the header to the front reads the file back by its name.
        state->format->url = av_strdup(("file:" + path.string()).c_str());
        if (!state->format->url)
            return failed(AVERROR(ENOMEM));
        av_dict_set(&options, "movflags", "+faststart", 0);
    } else {
        av_dict_set(&options, "movflags", "frag_keyframe+delay_moov+default_base_moof", 0);
    }
    // Writing the header may replace the streams' time bases, which is why `write` converts from
    // the recorded ones. Options the muxer did not use stay in the dictionary, so it is freed on
    // success and failure alike.
    int written = avformat_write_header(state->format, &options);
    av_dict_free(&options);
    if (written < 0)
        return failed(written);
    return std::unique_ptr<Mp4Muxer>(new Mp4Muxer(std::move(state)));
}

std::expected<void, std::string> Mp4Muxer::write(int track, PacketPtr packet) {
    auto& s = *state_;
    if (s.failure)
        return std::unexpected(*s.failure);
    if (!s.format)
        return std::unexpected(s.fail("the movie is already closed"));
    // A wrong track number counts as a failure of the whole movie: it is remembered, and nothing
    // can be written afterwards.
    if (track < 0 || track >= static_cast<int>(s.codecTimeBases.size()))
        return std::unexpected(s.fail("no such track"));
    packet->stream_index = track;
    // A timestamp of 3 in a 1/30 base becomes 1536 if the muxer settled on 1/15360.
    av_packet_rescale_ts(packet.get(), s.codecTimeBases[static_cast<std::size_t>(track)],
                         s.format->streams[track]->time_base);
    // `av_write_frame` does not reorder packets between tracks, so callers have to deliver them
    // already interleaved. It takes no ownership either; the packet is freed on return.
    int written = av_write_frame(s.format, packet.get());
    if (written < 0)
        return std::unexpected(s.fail(avErrorText(written)));
    return {};
}

std::expected<void, std::string> Mp4Muxer::finish() {
    auto& s = *state_;
    if (s.failure)
        return std::unexpected(*s.failure);
    if (!s.format)
        return std::unexpected(s.fail("the movie is already closed"));
    int ended = av_write_trailer(s.format);
    if (ended < 0)
        return std::unexpected(s.fail(avErrorText(ended)));
    // The trailer may still sit in the I/O buffer, so it is flushed before `fsync`. A failed write
    // shows up in the context's `error`, which is therefore checked after the flush.
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0)
        return std::unexpected(s.fail(avErrorText(s.format->pb->error)));
    if (fsync(s.fd) != 0)
        return std::unexpected(s.fail(std::strerror(errno)));
    // The descriptor is taken out of the state so that `close` frees just the format context. The
    // file is then closed here, where its error can still be reported.
    int fd = std::exchange(s.fd, -1);
    s.close();
    if (::close(fd) != 0)
        return std::unexpected(s.fail(std::strerror(errno)));
    return {};
}

void Mp4Muxer::cancel() {
    auto& s = *state_;
    // After a successful `finish` both handles are gone, so the completed file is not removed.
    bool open = s.format || s.fd >= 0;
    s.close();
    if (open) {
        std::error_code ignored;
        std::filesystem::remove(s.path, ignored);
    }
    // Blocks later writes even after a clean run; an earlier failure keeps its own text.
    s.fail("the movie was cancelled");
}

}  // namespace pimo_capture_native
