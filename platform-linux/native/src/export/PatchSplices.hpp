// Where each patch of a partial export goes among the source's video packets, read from their
// times without decoding. Functions of their arguments only; any thread.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/media/MovieFile.hpp"
#include "platform-linux/native/src/recording/RecordingError.hpp"

namespace pimo_capture_native {

// A video packet's times in the stream's time base, in decoding order.
struct PacketTiming {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
};

// Every video packet's times, read without decoding; absent when one lacks a time.
std::expected<std::optional<std::vector<PacketTiming>>, RecordingError> videoPacketTimes(
    const MovieFile& movie, const MovieStream& video, std::stop_token stop);

// One rendered stretch and where its packets go among the source's.
struct Splice {
    // The source's video packets it replaces, by decoding-order index, first to last.
    std::size_t first = 0;
    std::size_t last = 0;
    // The replaced frames' times, ascending: the patch's frames, one each.
    std::vector<std::int64_t> pts;
    // How much earlier than its time each patch packet is decoded.
    std::int64_t decodeLead = 0;
    std::int64_t lastDuration = 1;
    std::unique_ptr<MovieFile> movie;
    int lengthSize = 4;
};

// Where the patch of `range` goes: the source's packets shown in it must be one run in decoding
// order, and the patch's decode times must fit strictly between the run's neighbours.
std::optional<Splice> spliceOf(const std::vector<PacketTiming>& timing, AVRational timeBase,
                               const MediaTimeRange& range);

}  // namespace pimo_capture_native
