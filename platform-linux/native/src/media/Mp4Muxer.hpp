// An MPEG-4 movie written from encoded packets, one track per encoder, in fragments: the movie
// header comes first and a fragment follows each video key frame, so a file cut off mid-way
// (a recorder killed) still plays up to its last fragment.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform-linux/native/src/media/MediaBuffers.hpp"

namespace pimo_capture_native {

// How the movie lies in the file: in fragments as it is written (a recording), or whole with its
// header moved to the front once finished, so that a player can start before the rest arrives
// (an export).
enum class Mp4Layout { fragmented, faststart };

// How a player turns a track's pictures: 16.16 fixed point but the last column's 2.30.
using DisplayMatrix = std::array<std::int32_t, 9>;

// A track whose packets come from elsewhere (copied from another movie): its codec parameters
// and the time base its packets are timed in.
struct Mp4TrackFormat {
    const AVCodecParameters* parameters = nullptr;
    AVRational timeBase{1, 1'000'000};
};

class Mp4Muxer final {
  public:
    // Creates `path`, which must not exist yet (a link there is refused too), with one track per
    // codec, in that order, and writes the movie header. Fails with the system's or FFmpeg's
    // text.
    static std::expected<std::unique_ptr<Mp4Muxer>, std::string> create(
        const std::filesystem::path& path, std::span<const AVCodecContext* const> codecs,
        Mp4Layout layout = Mp4Layout::fragmented,
        std::optional<DisplayMatrix> firstTrackMatrix = std::nullopt);
    // The same with tracks described by their parameters.
    static std::expected<std::unique_ptr<Mp4Muxer>, std::string> create(
        const std::filesystem::path& path, std::span<const Mp4TrackFormat> tracks,
        Mp4Layout layout = Mp4Layout::fragmented,
        std::optional<DisplayMatrix> firstTrackMatrix = std::nullopt);

    // Closes the file as it stands when it was neither finished nor cancelled.
    ~Mp4Muxer();
    Mp4Muxer(const Mp4Muxer&) = delete;
    Mp4Muxer& operator=(const Mp4Muxer&) = delete;

    // Writes `packet` of track `track`, timed in that track's (codec) time base; decoding times
    // rise within a track. After one failure every later call answers the same text.
    std::expected<void, std::string> write(int track, PacketPtr packet);

    // Ends the movie and makes it durable; the file is then closed.
    std::expected<void, std::string> finish();

    // Closes the file and removes it.
    void cancel();

  private:
    struct State;
    explicit Mp4Muxer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pimo_capture_native
