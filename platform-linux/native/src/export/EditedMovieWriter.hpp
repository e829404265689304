// The writing end of an export: pictures of a composition at its frame times and the sound of its
// audio tracks mixed at volume 1 (summed, never normalised) go through libx264 and FFmpeg's AAC
// into an MP4 whose header sits at the front. A failure or a stop removes what it wrote.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MovieComposition.hpp"
#include "platform-linux/native/src/media/PictureMemory.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"

struct SwsContext;

namespace pimo_capture_native {

// The picture shown at a composition time: YUV 4:2:0 at the movie's size, writable.
using ExportPictures = std::function<std::expected<FramePtr, RecordingError>(const MediaTime&)>;

struct EditedMovieJob {
    const MovieComposition* composition = nullptr;
    // Mixed into one AAC track; none writes a movie without sound.
    std::vector<std::int32_t> audioTracks;
    // The part of the composition written, from 0 in the movie.
    MediaTimeRange range;
    // One picture per step from the range's start.
    MediaTime frameDuration{1, 30};
    // When not empty, the pictures' times instead, ascending and inside the range.
    std::vector<MediaTime> frameTimes;
    VideoEncoderSettings video;
    std::int64_t audioBitRate = 160'000;
    // How players turn the pictures, as the source's track did.
    AffineTransform transform;
};

// Writes the movie to `to`, which must not exist; `progress` sees the fraction of the range
// written about every 0.1 s, never a closing 1.
std::expected<void, RecordingError> writeEditedMovie(const EditedMovieJob& job,
                                                     const ExportPictures& pictures,
                                                     const std::filesystem::path& to,
                                                     const std::function<void(double)>& progress,
                                                     std::stop_token stop);

// Pictures of any layout and size to the writer's: YUV 4:2:0, BT.709 limited range.
class ExportPictureConverter {
  public:
    ExportPictureConverter(int width, int height)
        : width_(width), height_(height), pictures_(AV_PIX_FMT_YUV420P, width, height) {}
    ~ExportPictureConverter();
    ExportPictureConverter(const ExportPictureConverter&) = delete;
    ExportPictureConverter& operator=(const ExportPictureConverter&) = delete;

    // A decoded frame, scaled to fill the writer's size. Unless `writable`, a frame that already
    // is the writer's picture comes back as a new reference to it, uncopied.
    std::expected<FramePtr, RecordingError> convert(const AVFrame& frame, bool writable);
    // Rows of `format` pixels.
    std::expected<FramePtr, RecordingError> convert(const std::uint8_t* pixels, int stride,
                                                    AVPixelFormat format, int width, int height,
                                                    AVColorSpace matrix, bool fullRange);
    // A black picture.
    std::expected<FramePtr, RecordingError> black();

  private:
    std::expected<FramePtr, RecordingError> newFrame();

    int width_;
    int height_;
    PicturePool pictures_;
    SwsContext* scaler_ = nullptr;  // cached for the last source layout
    int matrix_ = -1;               // the colour details `scaler_` was given
    bool fullRange_ = false;
};

}  // namespace pimo_capture_native
