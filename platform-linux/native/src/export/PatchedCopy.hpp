// The output pass of a partial export: the source's packets in file order, each replaced run
// swapped for its patch, and all audio copied, into a new MP4 under the patches' joined decoder
// configuration. One thread at a time; the source, the facts and the splices outlive the object.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform-linux/native/src/export/PatchCompatibility.hpp"
#include "platform-linux/native/src/export/PatchSplices.hpp"
#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/media/MediaBuffers.hpp"

namespace pimo_capture_native {

class Mp4Muxer;

enum class CopyOutcome { written, declined };

class PatchedCopy {
  public:
    PatchedCopy(const MovieFile& source, const MovieStream& video, std::vector<int> audio,
                const SourceFacts& facts, std::vector<Splice>& splices, std::size_t videoPackets);
    ~PatchedCopy();

    // Writes `to`, or declines when a copied sample or a patch does not fit the track, having
    // cancelled the file. `progress` runs from 0 to 1 over the source's video packets.
    std::expected<CopyOutcome, RecordingError> run(const AvcConfiguration& configuration,
                                                   const std::filesystem::path& to,
                                                   const ExportProgress& progress,
                                                   std::stop_token stop);

  private:
    std::expected<CopyOutcome, RecordingError> copy(AVFormatContext* format,
                                                    const std::vector<int>& trackOf,
                                                    const ExportProgress& progress,
                                                    std::stop_token stop);
    // Whether a copied sample carries a set of its own under the patches' id.
    bool definesTakenId(const AVPacket& packet) const;
    std::expected<CopyOutcome, RecordingError> writeSplice(const Splice& splice);
    std::expected<void, RecordingError> write(int track, PacketPtr packet);

    const MovieFile& source_;
    const MovieStream& video_;
    std::vector<int> audio_;
    const SourceFacts& facts_;
    std::vector<Splice>& splices_;
    std::size_t videoPackets_;
    std::unique_ptr<Mp4Muxer> muxer_;
};

}  // namespace pimo_capture_native
