/*
 * Opens a movie from a descriptor and turns what libavformat finds into plain stream descriptions.
 * Libavformat does its I/O through two callbacks on an input object that holds the descriptor, a
 * read position and the size taken at opening. Because that position is kept here and not in the
 * kernel, several openings of the same file can read side by side. The format context points into
 * the input object, so it has to be closed before that object goes. The descriptions are filled
 * once, while opening, and looked up by kind afterwards.
 */
#include "platform-linux/native/src/media/MovieFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace pimo_capture_native {

namespace {

constexpr int kBufferSize = 64 * 1024;

RecordingError avError(std::string_view what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return RecordingError(fmt::format("{}: {}", what, text));
}

// `value` ticks of `base` as a media time; invalid when it does not fit.
MediaTime mediaTime(std::int64_t value, AVRational base) {
    // The numerator is multiplied into the value so that the denominator can serve as the
    // timescale: 2 ticks of 1001/30000 become 2002/30000, with no rounding.
    if (base.num <= 0 || base.den <= 0)
        return MediaTime::invalid();
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(value, std::int64_t{base.num}, &ticks))
        return MediaTime::invalid();
    return {ticks, base.den};
}

MediaTimeRange timeRange(const AVFormatContext& format, const AVStream& stream) {
    // A stream without a start time counts as starting at 0. One without a duration takes the
    // container's, converted from microseconds: 2,000,000 in a 1/600 base is 1200 ticks. With
    // neither, the range is empty.
    const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    std::int64_t duration = stream.duration;
    if (duration == AV_NOPTS_VALUE) {
        duration = format.duration != AV_NOPTS_VALUE
                       ? av_rescale_q(format.duration, AV_TIME_BASE_Q, stream.time_base)
                       : 0;
    }
    return {mediaTime(start, stream.time_base), mediaTime(duration, stream.time_base)};
}

// The track's display matrix: a b u / c d v / tx ty w, 16.16 fixed point except u, v, w.
AffineTransform displayTransform(const AVStream& stream) {
    std::size_t size = 0;
    const auto* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Without a matrix, or with one too short for nine entries, the picture is taken as it is.
    // Copying the bytes out avoids relying on the alignment of the side data.
    if (data == nullptr || size < 9 * sizeof(std::int32_t))
        return AffineTransform::identity();
    std::int32_t m[9];
    std::memcpy(m, data, sizeof m);
    const auto fixed = [](std::int32_t v) { return static_cast<double>(v) / 65536.0; };
    // Entries 2, 5 and 8 (u, v, w) are left out, since an affine map has no place for them. 65536
    // becomes 1.0, and a `tx` of 83886080 becomes 1280.
    return {fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
}

MovieStreamKind streamKind(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            return MovieStreamKind::video;
        case AVMEDIA_TYPE_AUDIO:
            return MovieStreamKind::audio;
        default:
            return MovieStreamKind::other;
    }
}

}  // namespace

// The descriptor and libavformat's reading context over it, with the read position.
struct MovieFile::Input {
    FileDescriptor fd;
    std::int64_t position = 0;
    std::int64_t size = 0;
    AVIOContext* io = nullptr;

    // The buffer is freed through `io`, not through the pointer first allocated, because
    // libavformat may have replaced it. `avio_context_free` does not free the buffer itself.
    ~Input() {
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // `pread` takes the position from this object and leaves the descriptor's own offset alone.
    // That matters because `reopen` duplicates the descriptor, and duplicates share one offset in
    // the kernel.
    static int read(void* opaque, std::uint8_t* buffer, int capacity) {
        auto* input = static_cast<Input*>(opaque);
        ssize_t n;
        do {
            n = ::pread(input->fd.get(), buffer, static_cast<std::size_t>(capacity),
                        static_cast<off_t>(input->position));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return AVERROR(errno);
        // Libavformat expects the end as an error code, not as a count of zero bytes.
        if (n == 0)
            return AVERROR_EOF;
        input->position += n;
        return static_cast<int>(n);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* input = static_cast<Input*>(opaque);
        std::int64_t target = 0;
        switch (whence & ~AVSEEK_FORCE) {
            // A size query answers with the size seen at opening and does not move the position.
            case AVSEEK_SIZE:
                return input->size;
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = input->position + offset;
                break;
            case SEEK_END:
                target = input->size + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        // A target past the end is accepted; the next read there reports the end of the file. Just
        // negative targets are refused, and they leave the position unchanged.
        if (target < 0)
            return AVERROR(EINVAL);
        input->position = target;
        return target;
    }
};

std::expected<std::unique_ptr<MovieFile>, RecordingError> MovieFile::open(FileDescriptor fd) {
    std::unique_ptr<MovieFile> movie(new MovieFile());
    // The callbacks get this object's address, so it lives on the heap, where it stays put when
    // the movie's pointer is moved to the caller.
    movie->input_ = std::make_unique<Input>();
    Input& input = *movie->input_;
    input.fd = std::move(fd);
    struct stat status {};
    if (::fstat(input.fd.get(), &status) != 0)
        return std::unexpected(RecordingError(fmt::format("movie: {}", std::strerror(errno))));
    input.size = status.st_size;

    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr)
        return std::unexpected(avError("movie", AVERROR(ENOMEM)));
    input.io =
        avio_alloc_context(buffer, kBufferSize, 0, &input, &Input::read, nullptr, &Input::seek);
    // Until the I/O context exists nothing else owns the buffer, so it is freed by hand here. From
    // then on `~Input` does it.
    if (input.io == nullptr) {
        av_free(buffer);
        return std::unexpected(avError("movie", AVERROR(ENOMEM)));
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format == nullptr)
        return std::unexpected(avError("movie", AVERROR(ENOMEM)));
    format->pb = input.io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context it was given.
    if (const int opened = avformat_open_input(&format, nullptr, nullptr, nullptr); opened < 0)
        return std::unexpected(avError("Cannot open the movie", opened));
    // The movie takes the context just after a successful open, because a failed one has already
    // freed it. Later errors leave the closing to the movie's destructor.
    movie->format_ = format;
    if (const int found = avformat_find_stream_info(format, nullptr); found < 0)
        return std::unexpected(avError("Cannot read the movie's streams", found));

    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream& stream = *format->streams[i];
        MovieStream described;
        described.index = static_cast<int>(i);
        described.kind = streamKind(stream.codecpar->codec_type);
        described.timeRange = timeRange(*format, stream);
        described.transform = displayTransform(stream);
        if (described.kind == MovieStreamKind::video)
            described.naturalSize = {static_cast<double>(stream.codecpar->width),
                                     static_cast<double>(stream.codecpar->height)};
        // Borrowed from the format context, so a description must not be used after its movie is
        // gone.
        described.codecParameters = stream.codecpar;
        movie->streams_.push_back(described);
    }
    return movie;
}

std::expected<std::unique_ptr<MovieFile>, RecordingError> MovieFile::reopen() const {
    // The new descriptor refers to the same open file, so this works even if the file's name has
    // been changed or removed since.
    const int copy = ::fcntl(input_->fd.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::unexpected(RecordingError(fmt::format("movie: {}", std::strerror(errno))));
    return open(FileDescriptor(copy));
}

// The format context is closed in the body, before the members are destroyed, because it still
// refers to the I/O context inside `input_`.
MovieFile::~MovieFile() {
    if (format_ != nullptr)
        avformat_close_input(&format_);
}

// The pointers lead into `streams_`, which is not changed after opening, so they hold for as long
// as the movie lives.
std::vector<const MovieStream*> MovieFile::streams(MovieStreamKind kind) const {
    std::vector<const MovieStream*> found;
    for (const MovieStream& stream : streams_) {
        if (stream.kind == kind)
            found.push_back(&stream);
    }
    return found;
}

const MovieStream* MovieFile::firstStream(MovieStreamKind kind) const {
    for (const MovieStream& stream : streams_) {
        if (stream.kind == kind)
            return &stream;
    }
    return nullptr;
}

}  // namespace pimo_capture_native
