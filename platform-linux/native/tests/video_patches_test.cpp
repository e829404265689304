// The partial export of a plain movie: the packets outside the patches are the source's own, the
// audio is copied, the one track's configuration lists both parameter sets and every frame
// decodes; a source whose patches could not share that configuration is re-rendered whole.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "platform-linux/native/src/export/AvcParameterSets.hpp"
#include "platform-linux/native/src/export/EditedVideoOverlays.hpp"
#include "platform-linux/native/src/export/EditedVideoPatches.hpp"
#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/tests/export_fixtures.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A moving test picture of 10 s with B-frames, an IDR frame every second, and a tone.
void makeSource(const fs::path& path, const std::string& extra = "-pix_fmt yuv420p") {
    // 300 frames with an IDR frame at every 30th. The extra options stand after the codec's, so a
    // caller can change pixel format or colour tags; passing them replaces the default yuv420p and
    // does not add to it.
    ASSERT_TRUE(testing::runFfmpeg(
        "-f lavfi -i testsrc=size=320x240:rate=30:duration=10 "
        "-f lavfi -i sine=frequency=440:duration=10 -map 0:v -map 1:a -c:v libx264 "
        "-preset ultrafast -bf 2 -x264-params keyint=30:min-keyint=30:scenecut=0 " +
        extra + " -c:a aac -b:a 64k " + testing::quoted(path)));
}

// Times are kept in microseconds because two files may use different time bases. Equality covers
// both the time and the bytes, so a packet moved in time does not count as a copy.
struct Packet {
    std::int64_t ptsUs = 0;
    std::string data;
    bool operator==(const Packet&) const = default;
};

// Packets stay in the order they are stored, which with B-frames is decoding order, not display
// order. avcC holds the video track's configuration record, the part that lists the parameter
// sets.
struct Packets {
    std::vector<Packet> video;
    std::vector<Packet> audio;
    std::vector<std::uint8_t> avcC;
};

// Reads the compressed packets without decoding them. A file that cannot be opened gives an empty
// result, which then fails the callers' packet counts.
Packets readPackets(const fs::path& path) {
    Packets packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* parameters = format->streams[video]->codecpar;
    // The extradata belongs to the open file, so it is copied before the file is closed.
    packets.avcC.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        // The bytes are copied into a string because the packet's own buffer is released at the
        // end of each pass.
        Packet copy{av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q),
                    std::string(reinterpret_cast<const char*>(packet->data),
                                static_cast<std::size_t>(packet->size))};
        if (packet->stream_index == video)
            packets.video.push_back(std::move(copy));
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            packets.audio.push_back(std::move(copy));
        // av_read_frame hands over a new reference each time; without this release every packet
        // would leak.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// A decoded picture: a digest of its planes, and the mean of each plane over the overlay's square.
struct Picture {
    // Equal digests stand for identical pictures, while the means allow for small coding
    // differences. Both come from the same decode.
    std::size_t digest = 0;
    double y = 0, u = 0, v = 0;
};

// FFmpeg may call its log callback from several threads, so the counter has to be atomic.
std::atomic<int> decodeErrors{0};

// FFmpeg's levels fall as severity rises, so the test for "at most AV_LOG_ERROR" takes in fatal
// and panic messages as well as errors and leaves out warnings.
void countErrors(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_ERROR)
        ++decodeErrors;
}

// Every picture of the first video track by its time in µs, decoded strictly; errors counted.
std::map<std::int64_t, Picture> decodeAll(const fs::path& path, int* errors) {
    std::map<std::int64_t, Picture> pictures;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return pictures;
    avformat_find_stream_info(format, nullptr);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* stream = format->streams[video];
    AVCodecContext* codec = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    avcodec_parameters_to_context(codec, stream->codecpar);
    // Without these flags the decoder may hide damage and carry on, and a bad splice could go
    // unnoticed. With them a detected error makes decoding fail.
    codec->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    avcodec_open2(codec, nullptr, nullptr);
    decodeErrors = 0;
    // The callback is global to the process, so errors from any other FFmpeg work done meanwhile
    // would be counted too. The counter is cleared first, and the default callback is put back
    // once the decoder is drained.
    av_log_set_callback(countErrors);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Takes every picture that is ready. It runs after each packet because a decoder whose output
    // is not collected will in time refuse further input.
    auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) >= 0) {
            Picture picture;
            for (int plane = 0; plane < 3; ++plane) {
                // The halved sides assume 4:2:0 video with even dimensions.
                const int rows = plane == 0 ? frame->height : frame->height / 2;
                const int columns = plane == 0 ? frame->width : frame->width / 2;
                for (int row = 0; row < rows; ++row) {
                    // Only the visible columns are hashed. The padding up to linesize has no
                    // defined content and could make equal pictures look different.
                    std::string_view line(reinterpret_cast<const char*>(
                                              frame->data[plane] + row * frame->linesize[plane]),
                                          static_cast<std::size_t>(columns));
                    // Multiplying before adding makes the digest depend on the order of the rows,
                    // so swapped lines do not cancel out.
                    picture.digest = picture.digest * 31 + std::hash<std::string_view>{}(line);
                }
                // The overlay's square: 140–180 × 100–140, halved in the chroma planes.
                const int scale = plane == 0 ? 1 : 2;
                double sum = 0;
                int count = 0;
                // In the luma plane this sums 40 × 40 samples; in a chroma plane rows 50-69 and
                // columns 70-89, 20 × 20 samples.
                for (int row = 100 / scale; row < 140 / scale; ++row) {
                    for (int x = 140 / scale; x < 180 / scale; ++x, ++count)
                        sum += frame->data[plane][row * frame->linesize[plane] + x];
                }
                (plane == 0 ? picture.y : plane == 1 ? picture.u : picture.v) = sum / count;
            }
            pictures[av_rescale_q(frame->best_effort_timestamp, stream->time_base,
                                  AV_TIME_BASE_Q)] = picture;
        }
    };
    int failures = 0;
    while (av_read_frame(format, packet) >= 0) {
        // Packets of other streams are skipped. A packet the decoder refuses is counted apart from
        // logged errors; the caller gets the sum, so one fault may count twice, and only zero has
        // a clear meaning.
        if (packet->stream_index == video && avcodec_send_packet(codec, packet) < 0)
            ++failures;
        av_packet_unref(packet);
        receive();
    }
    // A null packet marks the end. With B-frames the decoder holds pictures back, and without this
    // the last ones would be missing from the map.
    avcodec_send_packet(codec, nullptr);
    receive();
    av_log_set_callback(av_log_default_callback);
    *errors = failures + decodeErrors.load();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return pictures;
}

// Red at half opacity over the square, shown from 4.2 s to 4.5 s.
constexpr const char* kOverlay =
    R"([{"x":140,"y":100,"width":40,"height":40,"ranges":[{"startMs":4200,"endMs":4500}]}])";

OverlayFrames halfRed(const EditedVideoRequest& request) {
    std::vector<std::uint8_t> red(40 * 40 * 4);
    // Sets the red and alpha bytes of each RGBA pixel and leaves green and blue at zero. 128 of
    // 255 is close enough to half for the tolerances used below.
    for (std::size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 128;
    }
    auto frames = overlayFrames(request.overlays, {red}, 240);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // an empty set of overlays goes back.
    EXPECT_TRUE(frames);
    return frames ? *frames : OverlayFrames{};
}

// The overlay's 4.2-4.5 s widened to the IDR frames around it is 4-5 s. The end is excluded: the
// IDR frame at 5 s starts the next untouched group and must still be the source's own packet.
bool inPatch(std::int64_t ptsUs) {
    return ptsUs >= 4'000'000 && ptsUs < 5'000'000;
}

// The kept-range composition of the whole 10-second source, with its sound.
std::optional<MovieComposition> wholeMovie(const fs::path& source) {
    auto movie = openMovie(source);
    if (!movie)
        return std::nullopt;
    // The sound is loaded too, because the patch export copies it into its output.
    auto sources = VideoFileSources::load(std::move(*movie), true);
    if (!sources)
        return std::nullopt;
    // One range from zero for the full ten seconds, so the composition's times equal the source's
    // and patch times can be given directly.
    auto composition = joinedRanges(*sources, {{MediaTime::zero(), MediaTime(10, 1)}});
    if (!composition)
        return std::nullopt;
    return std::move(*composition);
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted to compare them with a
    // fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

// The patch plan widens patches to the IDR frames it finds this way: a unit cut short or of no
// length ends the search, whatever follows it.
TEST(AvcParameterSetsTest, AnIdrSliceIsFoundAmongASamplesUnitsUpToAMalformedOne) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> sample;
        int lengthSize;
        bool holdsIdr;
    };
    // A unit's kind is in the low five bits of its first byte, so 0x65 and 0x25 both give 5, an
    // IDR slice, while 0x41 gives 1. The order within a sample matters: an IDR slice before a cut
    // unit counts, one after a unit of no length does not.
    const Case cases[] = {
        {"an IDR slice alone", {0, 0, 0, 2, 0x65, 0x88}, 4, true},
        {"an IDR slice after an SEI", {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 1, 0x65}, 4, true},
        {"a slice of another kind", {0, 0, 0, 2, 0x41, 0x9a}, 4, false},
        {"one-byte lengths", {2, 0x06, 0x05, 1, 0x25}, 1, true},
        {"two-byte lengths", {0, 1, 0x09, 0, 2, 0x65, 0x88}, 2, true},
        {"an IDR slice before a cut unit", {0, 0, 0, 1, 0x65, 0, 0}, 4, true},
        {"a unit of no length before it", {0, 0, 0, 0, 0, 0, 0, 1, 0x65}, 4, false},
        {"a unit longer than the sample", {0, 0, 0, 9, 0x65}, 4, false},
        {"a length with no unit", {0, 0, 0, 1}, 4, false},
        {"nothing", {}, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holdsIdrSlice(c.sample, c.lengthSize), c.holdsIdr) << c.what;
}

TEST(VideoPatchesTest, CopiesUntouchedPacketsAndTheSplicedTrackDecodesCleanly) {
    TempDir dir;
    const fs::path source = dir.path() / "source.mp4";
    makeSource(source);
    const fs::path to = dir.path() / "out.mp4";
    auto request = EditedVideoRequest::decode(
        testing::exportRequest(source, to, R"([{"startMs":0,"endMs":10000}])", kOverlay));
    ASSERT_TRUE(request) << request.error();
    // The log is captured from here on, so this must stand before the export whose line is looked
    // for.
    testing_support::LogLines logs;
    std::vector<double> reports;
    auto written = exportEditedVideo(*request, halfRed(*request), to,
                                     [&](double f) { reports.push_back(f); }, {});
    ASSERT_TRUE(written) << written.error().message;
    // A full export would also produce a playable file, so the log line is what shows that the
    // partial route was taken, with a single patch.
    EXPECT_TRUE(logs.contains("Partial render completed: 1 intervals"));
    // The folder holds nothing besides the source and the result, so temporary files must be gone
    // once the call returns, not at some later time.
    EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"out.mp4", "source.mp4"}))
        << "the render folder goes";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_LE(reports[i], 1.0);
        if (i > 0) {
            EXPECT_GE(reports[i], reports[i - 1]);
        }
    }

    const Packets original = readPackets(source);
    const Packets patched = readPackets(to);
    // Ten seconds at 30 frames a second. The equal count checked next is what lets the two lists
    // be compared index by index below.
    ASSERT_EQ(original.video.size(), 300u);
    ASSERT_EQ(patched.video.size(), original.video.size());
    std::vector<Packet> kept, keptOriginal;
    std::size_t changed = 0;
    for (const Packet& packet : patched.video) {
        if (!inPatch(packet.ptsUs))
            kept.push_back(packet);
    }
    for (const Packet& packet : original.video) {
        if (!inPatch(packet.ptsUs))
            keptOriginal.push_back(packet);
    }
    // Compares bytes by position. Exactly 30 must differ: the one-second patch is encoded anew in
    // full and nothing else is touched, which leaves 300 - 30 = 270 kept packets.
    for (std::size_t i = 0; i < patched.video.size(); ++i)
        changed += patched.video[i].data != original.video[i].data;
    EXPECT_EQ(kept.size(), 270u);
    // This covers times as well as bytes, so packets after the patch must not have drifted by even
    // a microsecond.
    EXPECT_TRUE(kept == keptOriginal) << "packets outside the patch are the source's own";
    EXPECT_EQ(changed, 30u);
    EXPECT_TRUE(patched.audio == original.audio) << "every audio packet is copied";

    auto configuration = AvcConfiguration::parse(patched.avcC);
    ASSERT_TRUE(configuration);
    // One pair of parameter sets is the source's and one the patch encoder's, both in the same
    // configuration record.
    ASSERT_EQ(configuration->sequenceSets.size(), 2u);
    ASSERT_EQ(configuration->pictureSets.size(), 2u);
    // A slice names its picture set by id, and that names its sequence set. If the ids clashed,
    // one set would replace the other and some frames would be decoded with the wrong parameters.
    EXPECT_NE(sequenceSetFacts(configuration->sequenceSets[0])->id,
              sequenceSetFacts(configuration->sequenceSets[1])->id);
    EXPECT_NE(pictureSetId(configuration->pictureSets[0]),
              pictureSetId(configuration->pictureSets[1]));

    int sourceErrors = 0, patchedErrors = 0;
    const auto before = decodeAll(source, &sourceErrors);
    const auto after = decodeAll(to, &patchedErrors);
    // The source is held to the same strict decoding, so an error found in the result cannot be
    // put down to the input.
    EXPECT_EQ(sourceErrors, 0);
    EXPECT_EQ(patchedErrors, 0) << "the spliced track decodes without an error";
    ASSERT_EQ(after.size(), 300u);
    const testing_support::Nv12Colour red = testing_support::nv12Of(0xff0000);
    for (const auto& [timeUs, picture] : after) {
        ASSERT_TRUE(before.contains(timeUs)) << timeUs;
        const Picture& original = before.at(timeUs);
        if (!inPatch(timeUs)) {
            // Outside the patch the decoded pictures must be identical, not just close. A frame
            // after the splice that referred to a patched one would show up here.
            EXPECT_EQ(picture.digest, original.digest) << "untouched frame at " << timeUs;
        } else if (timeUs >= 4'200'000 && timeUs < 4'500'000) {
            // Half red over the source is the mean of the two values. The tolerance takes in the
            // encoder's loss.
            EXPECT_NEAR(picture.y, (original.y + red.y) / 2, 6) << timeUs;
            EXPECT_NEAR(picture.v, (original.v + red.v) / 2, 6) << timeUs;
        } else {
            // These frames are inside the patch but outside the overlay's time, such as 4.0-4.2 s.
            // They were encoded again, so they can only be close to the source, not equal.
            EXPECT_NEAR(picture.y, original.y, 4) << timeUs;
        }
    }
}

TEST(VideoPatchesTest, DeclinesSourcesPatchesCannotJoinAndRendersThemWhole) {
    struct Case {
        std::string name;
        std::string encoding;
    };
    // The first source differs in its chroma sampling, the second only in its colour tags. Either
    // is enough to rule out sharing a track with the patches.
    const Case cases[] = {
        {"4:4:4", "-pix_fmt yuv444p"},
        {"BT.601 tags",
         "-pix_fmt yuv420p -color_primaries smpte170m -color_trc smpte170m "
         "-colorspace smpte170m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path source = dir.path() / "source.mp4";
        makeSource(source, c.encoding);
        const fs::path to = dir.path() / "out.mp4";
        auto request = EditedVideoRequest::decode(
            testing::exportRequest(source, to, R"([{"startMs":0,"endMs":10000}])", kOverlay));
        ASSERT_TRUE(request);
        const OverlayFrames overlays = halfRed(*request);

        auto composition = wholeMovie(source);
        ASSERT_TRUE(composition);
        const MediaTimeRange patch{MediaTime(4, 1), MediaTime(1, 1)};
        // Called directly, so that the refusal itself can be seen: the call succeeds and its value
        // is false. An error would mean a failed export, while false tells the caller to render
        // the whole movie.
        auto patched = exportVideoPatches(*composition, overlays, {patch}, to, nullptr, {});
        ASSERT_TRUE(patched) << patched.error().message;
        EXPECT_FALSE(*patched);
        // The full export that follows writes to the same path, so the declined attempt must leave
        // no file there.
        EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"source.mp4"}) << "nothing is left";

        testing_support::LogLines logs;
        auto written = exportEditedVideo(*request, overlays, to, nullptr, {});
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_TRUE(logs.contains("Full export completed"));
        const Packets whole = readPackets(to);
        auto configuration = AvcConfiguration::parse(whole.avcC);
        ASSERT_TRUE(configuration);
        // A single sequence set shows that the whole track came from one encoder, with none of the
        // source's packets mixed in.
        EXPECT_EQ(configuration->sequenceSets.size(), 1u);
        EXPECT_EQ(whole.video.size(), 300u);
        int errors = 0;
        EXPECT_EQ(decodeAll(to, &errors).size(), 300u);
        EXPECT_EQ(errors, 0);
    }
}

TEST(VideoPatchesTest, AStopLeavesNeitherOutputNorRenderFolder) {
    TempDir dir;
    const fs::path source = dir.path() / "source.mp4";
    makeSource(source);
    const fs::path to = dir.path() / "out.mp4";
    auto request = EditedVideoRequest::decode(
        testing::exportRequest(source, to, R"([{"startMs":0,"endMs":10000}])", kOverlay));
    ASSERT_TRUE(request);
    auto composition = wholeMovie(source);
    ASSERT_TRUE(composition);
    // The stop comes with the first report; a quick machine may finish the patch before one.
    std::stop_source stop;
    // The callback stops the same source whose token the export watches, so the stop arrives while
    // the patch is being rendered.
    auto stopped = exportVideoPatches(
        *composition, halfRed(*request), {{MediaTime(4, 1), MediaTime(1, 1)}}, to,
        [&](double) { stop.request_stop(); }, stop.get_token());
    if (!stopped) {
        EXPECT_EQ(stopped.error(), RecordingError::cancelled());
        EXPECT_EQ(entries(dir.path()), std::vector<fs::path>{"source.mp4"});
    } else {
        // If the export won the race it must have finished properly: the value is true, not
        // declined, and the output stands beside the source.
        EXPECT_TRUE(*stopped);
        EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"out.mp4", "source.mp4"}));
    }
}

TEST(VideoPatchesTest, AnEntryAtTheDestinationStaysAndTheRenderFolderGoes) {
    TempDir dir;
    const fs::path source = dir.path() / "source.mp4";
    makeSource(source);
    const fs::path to = dir.path() / "out.mp4";
    // The destination is taken before the export starts, by a file that is not a movie and so is
    // easy to recognise afterwards.
    testing::write_file(to, "someone else's");
    auto request = EditedVideoRequest::decode(
        testing::exportRequest(source, to, R"([{"startMs":0,"endMs":10000}])", kOverlay));
    ASSERT_TRUE(request);
    auto composition = wholeMovie(source);
    ASSERT_TRUE(composition);
    auto patched = exportVideoPatches(*composition, halfRed(*request),
                                      {{MediaTime(4, 1), MediaTime(1, 1)}}, to, nullptr, {});
    // This has to be an error and not the value false, because false would send the caller on to a
    // full export to the same path.
    ASSERT_FALSE(patched);
    // The old content must be intact, so the result may not be moved over an existing entry, nor
    // may the clean-up after the failure delete it.
    EXPECT_EQ(testing::read_file(to), "someone else's");
    EXPECT_EQ(entries(dir.path()), (std::vector<fs::path>{"out.mp4", "source.mp4"}));
}

}  // namespace
}  // namespace pimo_capture_native
