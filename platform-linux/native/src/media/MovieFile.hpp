// Opening a movie: libavformat reads the container through a file descriptor the caller opened,
// and describes each stream by its kind, exact time range (edit list applied), display transform,
// natural size and codec parameters. Decoding is a later stage's job.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

struct AVCodecParameters;
struct AVFormatContext;

namespace pimo_capture_native {

// An affine map of the plane, (x, y) → (a·x + c·y + tx, b·x + d·y + ty).
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    bool operator==(const AffineTransform&) const = default;
};

struct PictureSize {
    double width = 0;
    double height = 0;

    // The size with the transform's linear part applied; negative when it mirrors or turns.
    PictureSize applying(const AffineTransform& t) const {
        return {t.a * width + t.c * height, t.b * width + t.d * height};
    }
    bool operator==(const PictureSize&) const = default;
};

enum class MovieStreamKind { video, audio, other };

struct MovieStream {
    // The stream's index in the container.
    int index = 0;
    MovieStreamKind kind = MovieStreamKind::other;
    // Presentation times the stream covers, in its own timescale.
    MediaTimeRange timeRange;
    // The display matrix of the track; the identity without one.
    AffineTransform transform;
    // Coded picture size of a video stream; zero for other kinds.
    PictureSize naturalSize;
    // The codec parameters, owned by the movie.
    const AVCodecParameters* codecParameters = nullptr;
};

class MovieFile {
  public:
    // Reads the container at `fd` (from its start) and its stream descriptions; the movie owns
    // the descriptor from then on.
    static std::expected<std::unique_ptr<MovieFile>, RecordingError> open(FileDescriptor fd);

    ~MovieFile();
    MovieFile(const MovieFile&) = delete;
    MovieFile& operator=(const MovieFile&) = delete;

    std::span<const MovieStream> streams() const { return streams_; }
    // The streams of `kind` in container order.
    std::vector<const MovieStream*> streams(MovieStreamKind kind) const;
    // The first stream of `kind`; null when there is none.
    const MovieStream* firstStream(MovieStreamKind kind) const;

    // For the demuxing stage that reads packets of this movie.
    AVFormatContext* formatContext() const { return format_; }
    // The same file opened again with a reading position of its own, so that a demuxer can read
    // packets while others read this one.
    std::expected<std::unique_ptr<MovieFile>, RecordingError> reopen() const;

  private:
    struct Input;
    MovieFile() = default;

    std::unique_ptr<Input> input_;
    AVFormatContext* format_ = nullptr;
    std::vector<MovieStream> streams_;
};

}  // namespace pimo_capture_native
