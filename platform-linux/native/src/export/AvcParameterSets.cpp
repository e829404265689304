/*
 * Reads and writes the `avcC` decoder configuration and picks a few fields out of H.264 parameter
 * sets. Set parsing goes through `BitReader`, which first drops the escape bytes and then
 * remembers any read past the end, so the fields are read in stream order and checked once at the
 * end. `AvcConfiguration::bytes` writes the layout that `parse` reads. The parsers answer
 * malformed input with an empty optional.
 */
#include "platform-linux/native/src/export/AvcParameterSets.hpp"

#include <algorithm>
#include <array>

namespace pimo_capture_native {

namespace {

// The bits of a NAL unit's payload, emulation-prevention bytes taken out.
class BitReader {
  public:
    // Starts at 1 to leave out the NAL header byte. In 00 00 03 01 the 03 follows two zeros and is
    // dropped, which leaves 00 00 01; the count of zeros then starts afresh.
    explicit BitReader(std::span<const std::uint8_t> nal) {
        int zeros = 0;
        for (std::size_t i = 1; i < nal.size(); ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            bytes_.push_back(nal[i]);
            zeros = nal[i] == 0 ? zeros + 1 : 0;
        }
    }

    // Reads most significant bit first. Past the end it returns 0 and marks the reader failed for
    // good, so callers can read several fields before checking. A count of 0 gives 0, which
    // `number` relies on.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            const std::uint8_t byte = bytes_[position_ / 8];
            // Position 10 is byte 1 shifted right by 7 - 2 = 5.
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }

    // An unsigned Exp-Golomb number.
    std::uint32_t number() {
        // Counts leading zeros, then reads that many more bits: 00101 has two zeros, so it is (4 -
        // 1) + 1 = 4. The loop has to test `failed_`, as reads past the end look like endless
        // zeros. The limit of 31 keeps the shift and the result within 32 bits.
        int zeros = 0;
        while (bits(1) == 0) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return ((std::uint32_t{1} << zeros) - 1) + bits(zeros);
    }

    bool failed() const { return failed_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Profiles whose sequence sets carry the chroma format and bit depths right after the id. In the
// others those bits belong to different fields, so the defaults must stand.
bool hasChromaFields(int profile) {
    static constexpr std::array kProfiles{100, 110, 122, 244, 44,  83, 86,
                                          118, 128, 138, 139, 134, 135};
    return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

}  // namespace

std::optional<int> profileRank(int profile) {
    switch (profile) {
        case 66:
            return 0;
        case 77:
            return 1;
        case 100:
            return 2;
        default:
            return std::nullopt;
    }
}

// `sequence` selects the kind expected; a unit of another kind gives no id.
std::optional<int> definedSetId(std::span<const std::uint8_t> nal, bool sequence) {
    if (sequence) {
        auto facts = sequenceSetFacts(nal);
        return facts ? std::optional<int>(facts->id) : std::nullopt;
    }
    return pictureSetId(nal);
}

std::optional<AvcConfiguration> AvcConfiguration::parse(std::span<const std::uint8_t> bytes) {
    // Six fixed bytes and the count of picture sets make seven; the first byte is the
    // configuration version.
    if (bytes.size() < 7 || bytes[0] != 1)
        return std::nullopt;
    AvcConfiguration configuration;
    configuration.profile = bytes[1];
    configuration.compatibility = bytes[2];
    configuration.level = bytes[3];
    // The low two bits hold the size minus one, so 3 means 4 bytes. The value 2 would mean 3
    // bytes, which the format does not allow.
    configuration.lengthSize = (bytes[4] & 3) + 1;
    if (configuration.lengthSize == 3)
        return std::nullopt;
    std::size_t at = 5;
    // Reads `count` sets, each behind a two-byte big-endian length: 00 19 announces 25 bytes. `at`
    // never passes the end, so the subtraction from the size cannot wrap.
    auto sets = [&](std::size_t count, std::vector<std::vector<std::uint8_t>>& into) {
        for (std::size_t i = 0; i < count; ++i) {
            if (bytes.size() - at < 2)
                return false;
            const std::size_t length = (std::size_t{bytes[at]} << 8) | bytes[at + 1];
            at += 2;
            if (length == 0 || bytes.size() - at < length)
                return false;
            into.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        return true;
    };
    // The order matters: each count byte is consumed before its sets are read, and the check
    // between them makes sure the second count exists. The upper three bits of the first count are
    // reserved and masked off.
    if (!sets(bytes[at++] & 0x1f, configuration.sequenceSets) || at >= bytes.size() ||
        !sets(bytes[at++], configuration.pictureSets))
        return std::nullopt;
    configuration.extension.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return configuration;
}

std::vector<std::uint8_t> AvcConfiguration::bytes() const {
    // The reserved bits are written as ones: a length size of 4 gives 0xff and one sequence set
    // gives 0xe1. The layout has room for 31 sequence sets, 255 picture sets and 65,535 bytes in
    // each set.
    std::vector<std::uint8_t> out{1,
                                  profile,
                                  compatibility,
                                  level,
                                  static_cast<std::uint8_t>(0xfc | (lengthSize - 1)),
                                  static_cast<std::uint8_t>(0xe0 | sequenceSets.size())};
    auto append = [&out](const std::vector<std::uint8_t>& set) {
        out.push_back(static_cast<std::uint8_t>(set.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(set.size()));
        out.insert(out.end(), set.begin(), set.end());
    };
    for (const auto& set : sequenceSets)
        append(set);
    out.push_back(static_cast<std::uint8_t>(pictureSets.size()));
    for (const auto& set : pictureSets)
        append(set);
    out.insert(out.end(), extension.begin(), extension.end());
    return out;
}

std::optional<SequenceSetFacts> sequenceSetFacts(std::span<const std::uint8_t> nal) {
    if (nal.empty() || (nal[0] & 0x1f) != kNalSequenceSet)
        return std::nullopt;
    BitReader reader(nal);
    SequenceSetFacts facts;
    facts.profile = static_cast<int>(reader.bits(8));
    // The constraint flags are not kept, but must be read past to reach the level.
    reader.bits(8);
    facts.level = static_cast<int>(reader.bits(8));
    facts.id = static_cast<int>(reader.number());
    if (hasChromaFields(facts.profile)) {
        facts.chromaFormat = static_cast<int>(reader.number());
        // Only format 3 has this flag; it must be consumed or the bit depths would be read one bit
        // off.
        if (facts.chromaFormat == 3)
            reader.bits(1);
        // Depths are stored less 8, so a 2 means 10 bits.
        facts.lumaBits = static_cast<int>(reader.number()) + 8;
        facts.chromaBits = static_cast<int>(reader.number()) + 8;
    }
    if (reader.failed() || facts.id > kMaxSetId)
        return std::nullopt;
    return facts;
}

std::optional<int> pictureSetId(std::span<const std::uint8_t> nal) {
    if (nal.empty() || (nal[0] & 0x1f) != kNalPictureSet)
        return std::nullopt;
    BitReader reader(nal);
    const auto id = reader.number();
    if (reader.failed() || id > 255)
        return std::nullopt;
    return static_cast<int>(id);
}

bool holdsIdrSlice(std::span<const std::uint8_t> sample, int lengthSize) {
    bool found = false;
    // A malformed unit only ends the walk: the units before it were seen.
    (void)forEachNal(sample, lengthSize, [&found](std::span<const std::uint8_t> nal) {
        // The low five bits of the header are the unit type: 0x65 gives 5. `forEachNal` rejects
        // empty units, so the first byte exists.
        found = found || (nal[0] & 0x1f) == kNalIdrSlice;
    });
    return found;
}

}  // namespace pimo_capture_native
