// H.264 parameter sets as an MP4 track carries them: its decoder configuration (`avcC`), what a
// sequence or picture parameter set says, and the NAL units of a length-prefixed sample. Functions
// of their arguments only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pimo_capture_native {

inline constexpr int kNalIdrSlice = 5;
inline constexpr int kNalSequenceSet = 7;
inline constexpr int kNalPictureSet = 8;
// x264 numbers its sets from 0 to 31.
inline constexpr int kMaxSetId = 31;

// The H.264 decoder configuration of an MP4 track (`avcC`).
struct AvcConfiguration {
    std::uint8_t profile = 0;
    std::uint8_t compatibility = 0;
    std::uint8_t level = 0;
    // Bytes before each NAL unit of a sample: 1, 2 or 4.
    int lengthSize = 4;
    std::vector<std::vector<std::uint8_t>> sequenceSets;
    std::vector<std::vector<std::uint8_t>> pictureSets;
    // What follows the picture sets (the chroma and bit-depth fields of the high profiles).
    std::vector<std::uint8_t> extension;

    static std::optional<AvcConfiguration> parse(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> bytes() const;
};

// What a sequence parameter set says of the stream it describes.
struct SequenceSetFacts {
    int id = 0;
    int profile = 0;
    int level = 0;
    int chromaFormat = 1;
    int lumaBits = 8;
    int chromaBits = 8;
};

// The facts of an SPS NAL unit (its header byte first); absent for anything else.
std::optional<SequenceSetFacts> sequenceSetFacts(std::span<const std::uint8_t> nal);
// The id of a PPS NAL unit; absent for anything else.
std::optional<int> pictureSetId(std::span<const std::uint8_t> nal);

// Baseline, main and high, in the order each can decode the one before.
std::optional<int> profileRank(int profile);

// The set ids a NAL unit defines, for the in-band sets of copied samples.
std::optional<int> definedSetId(std::span<const std::uint8_t> nal, bool sequence);

// Whether a length-prefixed sample holds an IDR slice before its first malformed unit.
bool holdsIdrSlice(std::span<const std::uint8_t> sample, int lengthSize);

// Calls `each` with every NAL unit of a length-prefixed sample; false when the sample is malformed.
template <typename Each>
bool forEachNal(std::span<const std::uint8_t> sample, int lengthSize, Each&& each) {
    std::size_t at = 0;
    while (at < sample.size()) {
        if (sample.size() - at < static_cast<std::size_t>(lengthSize))
            return false;
        std::size_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = (length << 8) | sample[at + static_cast<std::size_t>(i)];
        at += static_cast<std::size_t>(lengthSize);
        if (length == 0 || length > sample.size() - at)
            return false;
        each(sample.subspan(at, length));
        at += length;
    }
    return true;
}

}  // namespace pimo_capture_native
