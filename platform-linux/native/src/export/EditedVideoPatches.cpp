#include "platform-linux/native/src/export/EditedVideoPatches.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/MovieDemuxer.hpp"
#include "platform-linux/native/src/media/Mp4Muxer.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"

namespace pimo_capture_native {

namespace {

namespace fs = std::filesystem;

constexpr double kRenderShare = 0.9;
constexpr double kCopyShare = 0.1;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr int kNalSequenceSet = 7;
constexpr int kNalPictureSet = 8;
// x264 numbers its sets from 0 to 31.
constexpr int kMaxSetId = 31;

// The bits of a NAL unit's payload, emulation-prevention bytes taken out.
class BitReader {
  public:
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

    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            const std::uint8_t byte = bytes_[position_ / 8];
            value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }

    // An unsigned Exp-Golomb number.
    std::uint32_t number() {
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

bool hasChromaFields(int profile) {
    static constexpr std::array kProfiles{100, 110, 122, 244, 44,  83, 86,
                                          118, 128, 138, 139, 134, 135};
    return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

// Baseline, main and high, in the order each can decode the one before.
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

// The set ids a NAL unit defines, for the in-band sets of copied samples.
std::optional<int> definedSetId(std::span<const std::uint8_t> nal, bool sequence) {
    if (sequence) {
        auto facts = sequenceSetFacts(nal);
        return facts ? std::optional<int>(facts->id) : std::nullopt;
    }
    return pictureSetId(nal);
}

// The render folder: made by this call with `mkdir`, and emptied of the files this call made, and
// only of those (checked by device and inode, never through a link), before it goes.
class RenderFolder {
  public:
    static std::expected<std::unique_ptr<RenderFolder>, RecordingError> create(
        const fs::path& beside) {
        const fs::path path = beside.parent_path() / (".pimo-capture-render-" + upperCaseUuid());
        if (::mkdir(path.c_str(), 0700) != 0)
            return std::unexpected(RecordingError("Couldn't create the render folder: " +
                                                  std::string(strerror(errno))));
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            ::rmdir(path.c_str());
            return std::unexpected(RecordingError("Couldn't create the render folder"));
        }
        return std::unique_ptr<RenderFolder>(new RenderFolder(path, status));
    }

    ~RenderFolder() {
        int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && same(status, identity_)) {
            for (const auto& [name, identity] : files_) {
                struct stat file {};
                if (::fstatat(fd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 &&
                    same(file, identity))
                    ::unlinkat(fd, name.c_str(), 0);
            }
        }
        ::close(fd);
        struct stat now {};
        // A folder left with entries of others stays.
        if (::lstat(path_.c_str(), &now) == 0 && same(now, identity_))
            ::rmdir(path_.c_str());
    }
    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;

    fs::path file(std::size_t index) const { return path_ / (std::to_string(index) + ".mp4"); }

    // Takes the finished file of `index` as one of this call's own.
    void adopt(std::size_t index) {
        const std::string name = std::to_string(index) + ".mp4";
        struct stat status {};
        if (::lstat((path_ / name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files_.emplace_back(name, status);
    }

  private:
    RenderFolder(fs::path path, const struct stat& identity)
        : path_(std::move(path)), identity_(identity) {}

    static bool same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    fs::path path_;
    struct stat identity_ {};
    std::vector<std::pair<std::string, struct stat>> files_;
};

// A video packet's times in the stream's time base, in decoding order.
struct PacketTiming {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
};

// Every video packet's times, read without decoding; absent when one lacks a time.
std::expected<std::optional<std::vector<PacketTiming>>, RecordingError> videoPacketTimes(
    const MovieFile& movie, const MovieStream& video, std::stop_token stop) {
    auto demuxer = MovieDemuxer::open(movie, video);
    if (!demuxer)
        return std::unexpected(std::move(demuxer.error()));
    std::vector<PacketTiming> times;
    for (;;) {
        if (times.size() % 256 == 0 && stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        auto packet = (*demuxer)->read();
        if (!packet)
            return std::unexpected(std::move(packet.error()));
        if (!*packet)
            break;
        const AVPacket& p = **packet;
        if (p.pts == AV_NOPTS_VALUE || p.dts == AV_NOPTS_VALUE)
            return std::optional<std::vector<PacketTiming>>();
        times.push_back({p.pts, p.dts, p.duration});
    }
    return std::optional(std::move(times));
}

// What the patches must match of the source's stream, and the set id they may take.
struct SourceFacts {
    AvcConfiguration configuration;
    int freeId = 0;
    int width = 0;
    int height = 0;
    AVRational timeBase{};
    int frameRate = 30;
    const AVCodecParameters* parameters = nullptr;
};

bool carriesBt709OrNothing(const AVCodecParameters& p) {
    return (p.color_primaries == AVCOL_PRI_UNSPECIFIED || p.color_primaries == AVCOL_PRI_BT709) &&
           (p.color_trc == AVCOL_TRC_UNSPECIFIED || p.color_trc == AVCOL_TRC_BT709) &&
           (p.color_space == AVCOL_SPC_UNSPECIFIED || p.color_space == AVCOL_SPC_BT709) &&
           (p.color_range == AVCOL_RANGE_UNSPECIFIED || p.color_range == AVCOL_RANGE_MPEG);
}

// The source as a patch must match it: 8-bit 4:2:0 H.264 of baseline, main or high profile, in
// the BT.709 limited range the re-render draws (or untagged), with a set id left free.
std::optional<SourceFacts> sourceFacts(const MovieFile& movie, const MovieStream& video) {
    const AVCodecParameters& p = *video.codecParameters;
    if (p.codec_id != AV_CODEC_ID_H264 || p.width <= 0 || p.height <= 0 || p.width % 2 != 0 ||
        p.height % 2 != 0 || !carriesBt709OrNothing(p))
        return std::nullopt;
    auto configuration =
        AvcConfiguration::parse({p.extradata, static_cast<std::size_t>(p.extradata_size)});
    if (!configuration || configuration->sequenceSets.empty() ||
        configuration->pictureSets.empty() || !profileRank(configuration->profile))
        return std::nullopt;
    std::array<bool, kMaxSetId + 1> used{};
    for (const auto& set : configuration->sequenceSets) {
        auto facts = sequenceSetFacts(set);
        if (!facts || !profileRank(facts->profile) || facts->chromaFormat != 1 ||
            facts->lumaBits != 8 || facts->chromaBits != 8)
            return std::nullopt;
        used[static_cast<std::size_t>(facts->id)] = true;
    }
    for (const auto& set : configuration->pictureSets) {
        auto id = pictureSetId(set);
        if (!id)
            return std::nullopt;
        if (*id <= kMaxSetId)
            used[static_cast<std::size_t>(*id)] = true;
    }
    auto free = std::find(used.begin(), used.end(), false);
    if (free == used.end())
        return std::nullopt;

    SourceFacts facts;
    facts.configuration = std::move(*configuration);
    facts.freeId = static_cast<int>(free - used.begin());
    facts.width = p.width;
    facts.height = p.height;
    facts.parameters = &p;
    const AVStream* stream = movie.formatContext()->streams[video.index];
    facts.timeBase = stream->time_base;
    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        facts.frameRate = std::clamp(static_cast<int>(std::lround(av_q2d(rate))), 1, 240);
    return facts;
}

// The encoder settings of a patch: the `high` export's quality, with the source's size, time base,
// colour tags, profile and level, no B-frames, and its sets numbered where the source has none.
struct PatchSettings {
    std::string x264Params;
    VideoEncoderSettings video;
};

std::unique_ptr<PatchSettings> patchSettings(const SourceFacts& source) {
    auto settings = std::make_unique<PatchSettings>();
    settings->video = highExportVideoSettings(source.width, source.height, source.frameRate);
    const int rank = *profileRank(source.configuration.profile);
    settings->video.profile = rank == 0 ? "baseline" : rank == 1 ? "main" : "high";
    settings->x264Params = "sps-id=" + std::to_string(source.freeId) +
                           ":level=" + std::to_string(static_cast<int>(source.configuration.level));
    settings->video.x264Params = settings->x264Params;
    settings->video.maxBFrames = 0;
    // A patch is a few seconds among copied ones: made quickly at the export's quality (its CRF),
    // a little larger rather than several times slower.
    settings->video.preset = "veryfast";
    settings->video.timeBase = source.timeBase;
    const AVCodecParameters& p = *source.parameters;
    settings->video.colorPrimaries = p.color_primaries;
    settings->video.colorTransfer = p.color_trc;
    settings->video.colorSpace = p.color_space;
    settings->video.colorRange = p.color_range;
    return settings;
}

// Whether a rendered patch can share the source's track: same size, the colour tags the source
// carries, one set of each kind with ids the source leaves free, profile and level no higher,
// 8-bit 4:2:0, and no reordered frames. `shared` is the patches' one configuration so far.
bool patchMatchesSource(const MovieStream& rendered, const SourceFacts& source,
                        std::optional<AvcConfiguration>& shared) {
    const AVCodecParameters& p = *rendered.codecParameters;
    const AVCodecParameters& s = *source.parameters;
    if (p.codec_id != AV_CODEC_ID_H264 || p.width != source.width || p.height != source.height ||
        p.video_delay != 0 || rendered.transform != AffineTransform::identity())
        return false;
    if ((s.color_primaries != AVCOL_PRI_UNSPECIFIED && p.color_primaries != s.color_primaries) ||
        (s.color_trc != AVCOL_TRC_UNSPECIFIED && p.color_trc != s.color_trc) ||
        (s.color_space != AVCOL_SPC_UNSPECIFIED && p.color_space != s.color_space) ||
        (s.color_range != AVCOL_RANGE_UNSPECIFIED && p.color_range != s.color_range))
        return false;
    auto configuration =
        AvcConfiguration::parse({p.extradata, static_cast<std::size_t>(p.extradata_size)});
    if (!configuration || configuration->sequenceSets.size() != 1 ||
        configuration->pictureSets.size() != 1)
        return false;
    auto facts = sequenceSetFacts(configuration->sequenceSets[0]);
    auto pictureId = pictureSetId(configuration->pictureSets[0]);
    if (!facts || !pictureId || !profileRank(facts->profile) || facts->chromaFormat != 1 ||
        facts->lumaBits != 8 || facts->chromaBits != 8 ||
        *profileRank(facts->profile) > *profileRank(source.configuration.profile) ||
        facts->level > source.configuration.level)
        return false;
    for (const auto& set : source.configuration.sequenceSets) {
        if (sequenceSetFacts(set)->id == facts->id)
            return false;
    }
    for (const auto& set : source.configuration.pictureSets) {
        if (pictureSetId(set) == pictureId)
            return false;
    }
    if (shared && (shared->sequenceSets != configuration->sequenceSets ||
                   shared->pictureSets != configuration->pictureSets))
        return false;
    shared = std::move(*configuration);
    return true;
}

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
                               const MediaTimeRange& range) {
    Splice splice;
    std::optional<std::size_t> first;
    std::size_t count = 0;
    std::int64_t shownUntil = 0;
    for (std::size_t i = 0; i < timing.size(); ++i) {
        const MediaTime time(timing[i].pts * timeBase.num, timeBase.den);
        if (!range.containsTime(time))
            continue;
        if (!first)
            first = i;
        splice.last = i;
        ++count;
        splice.pts.push_back(timing[i].pts);
        shownUntil = std::max(shownUntil, timing[i].pts + timing[i].duration);
    }
    if (!first)
        return Splice{};
    splice.first = *first;
    if (count != splice.last - splice.first + 1)
        return std::nullopt;
    std::sort(splice.pts.begin(), splice.pts.end());
    if (std::adjacent_find(splice.pts.begin(), splice.pts.end()) != splice.pts.end())
        return std::nullopt;
    splice.decodeLead = std::max<std::int64_t>(0, splice.pts.front() - timing[splice.first].dts);
    const std::int64_t firstDts = splice.pts.front() - splice.decodeLead;
    const std::int64_t lastDts = splice.pts.back() - splice.decodeLead;
    if ((splice.first > 0 && timing[splice.first - 1].dts >= firstDts) ||
        (splice.last + 1 < timing.size() && timing[splice.last + 1].dts <= lastDts))
        return std::nullopt;
    splice.lastDuration = shownUntil - splice.pts.back();
    if (splice.lastDuration <= 0)
        splice.lastDuration =
            splice.pts.size() > 1 ? splice.pts.back() - splice.pts[splice.pts.size() - 2] : 1;
    return splice;
}

// A patch sample with the source's NAL length size, its own sets left out (the track's
// configuration lists them); empty when a unit is too long for that size.
std::optional<std::vector<std::uint8_t>> resized(std::span<const std::uint8_t> sample, int from,
                                                 int to) {
    std::vector<std::uint8_t> out;
    out.reserve(sample.size());
    bool fits = true;
    bool wellFormed = forEachNal(sample, from, [&](std::span<const std::uint8_t> nal) {
        const int type = nal[0] & 0x1f;
        if (type == kNalSequenceSet || type == kNalPictureSet)
            return;
        if (to < 4 && nal.size() >= (std::size_t{1} << (8 * to))) {
            fits = false;
            return;
        }
        for (int i = to - 1; i >= 0; --i)
            out.push_back(static_cast<std::uint8_t>(nal.size() >> (8 * i)));
        out.insert(out.end(), nal.begin(), nal.end());
    });
    if (!wellFormed || !fits)
        return std::nullopt;
    return out;
}

enum class CopyOutcome { written, declined };

struct ParametersRelease {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using ParametersPtr = std::unique_ptr<AVCodecParameters, ParametersRelease>;

// The output pass: the source's packets in file order, each replaced run swapped for its patch.
class PatchedCopy {
  public:
    PatchedCopy(const MovieFile& source, const MovieStream& video, std::vector<int> audio,
                const SourceFacts& facts, std::vector<Splice>& splices, std::size_t videoPackets)
        : source_(source),
          video_(video),
          audio_(std::move(audio)),
          facts_(facts),
          splices_(splices),
          videoPackets_(videoPackets) {}

    std::expected<CopyOutcome, RecordingError> run(const AvcConfiguration& configuration,
                                                   const fs::path& to,
                                                   const ExportProgress& progress,
                                                   std::stop_token stop) {
        auto reading = source_.reopen();
        if (!reading)
            return std::unexpected(std::move(reading.error()));
        AVFormatContext* format = (*reading)->formatContext();
        std::vector<int> trackOf(format->nb_streams, -1);
        trackOf[static_cast<std::size_t>(video_.index)] = 0;
        for (std::size_t i = 0; i < audio_.size(); ++i)
            trackOf[static_cast<std::size_t>(audio_[i])] = static_cast<int>(i) + 1;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = trackOf[i] < 0 ? AVDISCARD_ALL : AVDISCARD_DEFAULT;

        ParametersPtr videoParameters(avcodec_parameters_alloc());
        if (!videoParameters ||
            avcodec_parameters_copy(videoParameters.get(), video_.codecParameters) < 0)
            return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
        const std::vector<std::uint8_t> avcC = configuration.bytes();
        av_freep(&videoParameters->extradata);
        videoParameters->extradata =
            static_cast<std::uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!videoParameters->extradata)
            return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
        std::memcpy(videoParameters->extradata, avcC.data(), avcC.size());
        videoParameters->extradata_size = static_cast<int>(avcC.size());
        std::vector<Mp4TrackFormat> tracks{{videoParameters.get(), facts_.timeBase}};
        for (int index : audio_)
            tracks.push_back({format->streams[index]->codecpar, format->streams[index]->time_base});
        auto muxer = Mp4Muxer::create(to, tracks, Mp4Layout::faststart);
        if (!muxer)
            return std::unexpected(
                RecordingError("Couldn't create the video file: " + muxer.error()));
        muxer_ = std::move(*muxer);

        auto outcome = copy(format, trackOf, progress, stop);
        if (!outcome || *outcome != CopyOutcome::written) {
            muxer_->cancel();
            return outcome;
        }
        if (auto done = muxer_->finish(); !done) {
            muxer_->cancel();
            return std::unexpected(RecordingError("The video cannot be written: " + done.error()));
        }
        return CopyOutcome::written;
    }

  private:
    std::expected<CopyOutcome, RecordingError> copy(AVFormatContext* format,
                                                    const std::vector<int>& trackOf,
                                                    const ExportProgress& progress,
                                                    std::stop_token stop) {
        std::size_t videoIndex = 0;
        std::size_t next = 0;  // the first splice not yet written
        auto lastReport = std::chrono::steady_clock::now();
        for (;;) {
            if (stop.stop_requested())
                return std::unexpected(RecordingError::cancelled());
            PacketPtr packet = allocatePacket();
            if (!packet)
                return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
            const int read = av_read_frame(format, packet.get());
            if (read == AVERROR_EOF)
                break;
            if (read < 0)
                return std::unexpected(RecordingError(avErrorText(read)));
            const int track = trackOf[static_cast<std::size_t>(packet->stream_index)];
            if (track < 0)
                continue;
            if (track > 0) {
                if (auto written = write(track, std::move(packet)); !written)
                    return std::unexpected(std::move(written.error()));
                continue;
            }
            const std::size_t index = videoIndex++;
            while (next < splices_.size() && splices_[next].pts.empty())
                ++next;
            if (next < splices_.size() && index >= splices_[next].first) {
                if (index == splices_[next].first) {
                    auto spliced = writeSplice(splices_[next]);
                    if (!spliced || *spliced != CopyOutcome::written)
                        return spliced;
                }
                if (index == splices_[next].last)
                    ++next;
            } else {
                if (definesTakenId(*packet))
                    return CopyOutcome::declined;
                if (auto written = write(0, std::move(packet)); !written)
                    return std::unexpected(std::move(written.error()));
            }
            const auto now = std::chrono::steady_clock::now();
            if (progress && now - lastReport >= kProgressInterval && videoPackets_ > 0) {
                lastReport = now;
                progress(kRenderShare +
                         kCopyShare * std::min(1.0, static_cast<double>(index) / videoPackets_));
            }
        }
        if (videoIndex != videoPackets_)
            return CopyOutcome::declined;
        return CopyOutcome::written;
    }

    // Whether a copied sample carries a set of its own under the patches' id.
    bool definesTakenId(const AVPacket& packet) const {
        bool taken = false;
        forEachNal({packet.data, static_cast<std::size_t>(packet.size)},
                   facts_.configuration.lengthSize, [&](std::span<const std::uint8_t> nal) {
                       const int type = nal[0] & 0x1f;
                       if (type == kNalSequenceSet || type == kNalPictureSet)
                           taken =
                               taken || definedSetId(nal, type == kNalSequenceSet) == facts_.freeId;
                   });
        return taken;
    }

    std::expected<CopyOutcome, RecordingError> writeSplice(const Splice& splice) {
        const MovieStream* stream = splice.movie->firstStream(MovieStreamKind::video);
        auto demuxer = MovieDemuxer::open(*splice.movie, *stream);
        if (!demuxer)
            return std::unexpected(std::move(demuxer.error()));
        std::optional<std::int64_t> previous;
        for (std::size_t j = 0;; ++j) {
            auto packet = (*demuxer)->read();
            if (!packet)
                return std::unexpected(std::move(packet.error()));
            if (!*packet)
                return j == splice.pts.size() ? CopyOutcome::written : CopyOutcome::declined;
            AVPacket& p = **packet;
            // One packet per replaced frame, in presentation order: no frame was reordered.
            if (j >= splice.pts.size() || p.pts == AV_NOPTS_VALUE || p.pts != p.dts ||
                (previous && p.pts <= *previous))
                return CopyOutcome::declined;
            previous = p.pts;
            auto data = resized({p.data, static_cast<std::size_t>(p.size)}, splice.lengthSize,
                                facts_.configuration.lengthSize);
            if (!data)
                return CopyOutcome::declined;
            PacketPtr out = allocatePacket();
            if (!out || av_new_packet(out.get(), static_cast<int>(data->size())) < 0)
                return std::unexpected(RecordingError(avErrorText(AVERROR(ENOMEM))));
            std::memcpy(out->data, data->data(), data->size());
            out->pts = splice.pts[j];
            out->dts = splice.pts[j] - splice.decodeLead;
            out->duration =
                j + 1 < splice.pts.size() ? splice.pts[j + 1] - splice.pts[j] : splice.lastDuration;
            out->flags = p.flags & AV_PKT_FLAG_KEY;
            if (auto written = write(0, std::move(out)); !written)
                return std::unexpected(std::move(written.error()));
        }
    }

    std::expected<void, RecordingError> write(int track, PacketPtr packet) {
        packet->pos = -1;
        if (auto written = muxer_->write(track, std::move(packet)); !written)
            return std::unexpected(
                RecordingError("The video cannot be written: " + written.error()));
        return {};
    }

    const MovieFile& source_;
    const MovieStream& video_;
    std::vector<int> audio_;
    const SourceFacts& facts_;
    std::vector<Splice>& splices_;
    std::size_t videoPackets_;
    std::unique_ptr<Mp4Muxer> muxer_;
};

}  // namespace

std::optional<AvcConfiguration> AvcConfiguration::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 7 || bytes[0] != 1)
        return std::nullopt;
    AvcConfiguration configuration;
    configuration.profile = bytes[1];
    configuration.compatibility = bytes[2];
    configuration.level = bytes[3];
    configuration.lengthSize = (bytes[4] & 3) + 1;
    if (configuration.lengthSize == 3)
        return std::nullopt;
    std::size_t at = 5;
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
    if (!sets(bytes[at++] & 0x1f, configuration.sequenceSets) || at >= bytes.size() ||
        !sets(bytes[at++], configuration.pictureSets))
        return std::nullopt;
    configuration.extension.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return configuration;
}

std::vector<std::uint8_t> AvcConfiguration::bytes() const {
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
    reader.bits(8);
    facts.level = static_cast<int>(reader.bits(8));
    facts.id = static_cast<int>(reader.number());
    if (hasChromaFields(facts.profile)) {
        facts.chromaFormat = static_cast<int>(reader.number());
        if (facts.chromaFormat == 3)
            reader.bits(1);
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

std::expected<bool, RecordingError> exportVideoPatches(const MovieComposition& composition,
                                                       const OverlayFrames& overlays,
                                                       const std::vector<MediaTimeRange>& ranges,
                                                       const fs::path& to,
                                                       const ExportProgress& progress,
                                                       std::stop_token stop) {
    const CompositionTrack* video = nullptr;
    std::vector<int> audio;
    for (const auto& track : composition.tracks()) {
        if (track.kind == CompositionTrack::Kind::video && video == nullptr)
            video = &track;
    }
    // The copy keeps the source's timeline: one stretch of one movie, where it lies in the movie.
    if (video == nullptr || video->segments.size() != 1 ||
        video->segments[0].sourceRange.start != video->segments[0].targetStart)
        return false;
    const CompositionSegment& segment = video->segments[0];
    const MovieFile& movie = *segment.movie;
    for (const auto& track : composition.tracks()) {
        if (track.kind != CompositionTrack::Kind::audio || track.segments.empty())
            continue;
        if (track.segments.size() != 1 || track.segments[0].movie.get() != &movie)
            return false;
        audio.push_back(track.segments[0].stream->index);
    }
    const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
    for (int index : audio) {
        if (mp4 == nullptr ||
            avformat_query_codec(mp4, movie.formatContext()->streams[index]->codecpar->codec_id,
                                 FF_COMPLIANCE_NORMAL) != 1)
            return false;
    }
    auto source = sourceFacts(movie, *segment.stream);
    if (!source)
        return false;
    auto timing = videoPacketTimes(movie, *segment.stream, stop);
    if (!timing)
        return std::unexpected(std::move(timing.error()));
    if (!*timing)
        return false;

    std::vector<Splice> splices;
    for (const MediaTimeRange& range : ranges) {
        auto splice = spliceOf(**timing, source->timeBase, range);
        if (!splice)
            return false;
        splices.push_back(std::move(*splice));
    }
    for (std::size_t i = 1; i < splices.size(); ++i) {
        if (!splices[i].pts.empty() && !splices[i - 1].pts.empty() &&
            splices[i].first <= splices[i - 1].last)
            return false;
    }

    auto folder = RenderFolder::create(to);
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    const auto settings = patchSettings(*source);
    double total = 0;
    for (const auto& range : ranges)
        total += range.duration.seconds();
    double done = 0;
    std::optional<AvcConfiguration> shared;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (stop.stop_requested())
            return std::unexpected(RecordingError::cancelled());
        const MediaTimeRange& range = ranges[i];
        Splice& splice = splices[i];
        const double base = done / total * kRenderShare;
        const double span = range.duration.seconds() / total * kRenderShare;
        done += range.duration.seconds();
        if (splice.pts.empty())
            continue;
        PatchEncoding encoding;
        encoding.video = settings->video;
        for (std::int64_t pts : splice.pts)
            encoding.frameTimes.emplace_back(pts * source->timeBase.num, source->timeBase.den);
        const fs::path file = (*folder)->file(i);
        auto rendered = renderEditedComposition(
            composition, overlays, ExportQuality::high, file, range,
            [&](double p) {
                if (progress)
                    progress(base + p * span);
            },
            stop, &encoding);
        if (!rendered)
            return std::unexpected(std::move(rendered.error()));
        (*folder)->adopt(i);
        auto opened = openMovie(file);
        if (!opened)
            return std::unexpected(std::move(opened.error()));
        const MovieStream* patch = (*opened)->firstStream(MovieStreamKind::video);
        if (patch == nullptr || !patchMatchesSource(*patch, *source, shared))
            return false;
        splice.lengthSize = shared->lengthSize;
        splice.movie = std::move(*opened);
    }

    AvcConfiguration joined = source->configuration;
    if (shared) {
        joined.sequenceSets.insert(joined.sequenceSets.end(), shared->sequenceSets.begin(),
                                   shared->sequenceSets.end());
        joined.pictureSets.insert(joined.pictureSets.end(), shared->pictureSets.begin(),
                                  shared->pictureSets.end());
    }
    if (joined.sequenceSets.size() > 31 || joined.pictureSets.size() > 255)
        return false;
    PatchedCopy copy(movie, *segment.stream, audio, *source, splices, (*timing)->size());
    auto copied = copy.run(
        joined, to,
        [&](double fraction) {
            if (progress)
                progress(fraction);
        },
        stop);
    if (!copied)
        return std::unexpected(std::move(copied.error()));
    return *copied == CopyOutcome::written;
}

}  // namespace pimo_capture_native
