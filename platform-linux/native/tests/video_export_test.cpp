// The edited-video export: the request's strict reading, a source's facts, overlay images, the
// kept-range composition, whole exports checked by decoding them, and the bridge's blocking call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/export/EditedVideoOverlays.hpp"
#include "platform-linux/native/src/export/EditedVideoRequest.hpp"
#include "platform-linux/native/src/export/PatchPlanning.hpp"
#include "platform-linux/native/src/export/VideoExport.hpp"
#include "platform-linux/native/src/export/VideoExportBridge.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/tests/composition_fixtures.hpp"
#include "platform-linux/native/tests/export_fixtures.hpp"
#include "platform-linux/native/tests/media_test_support.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Rounds to the nearest millisecond instead of truncating, so a double that lands a hair under a
// whole millisecond does not lose one. Negative input works too: seconds(-3) is -3000/1000.
MediaTime seconds(double s) {
    return MediaTime(static_cast<std::int64_t>(std::llround(s * 1000)), 1000);
}

// A flat-coloured movie with a key frame every second and, when asked, a sine tone.
void makeFlatMovie(const fs::path& path, double length, bool sound = true) {
    // Callers may name a file in a folder that does not exist yet; ffmpeg would not create it.
    fs::create_directories(path.parent_path());
    std::string inputs =
        fmt::format("-f lavfi -i color=c=0x406080:size=320x240:rate=30:duration={} ", length);
    std::string maps = "-map 0:v ";
    // The tone is input 1 only when it is added, so its map must be added along with it. Mapping
    // 1:a without that input would make ffmpeg fail.
    if (sound) {
        inputs += fmt::format("-f lavfi -i sine=frequency=440:duration={} ", length);
        maps += "-map 1:a ";
    }
    // At 30 frames a second, -g 30 allows at most one second between key frames. A failed ASSERT
    // returns from this helper alone, which is why it is void; the calling test carries on and
    // then fails where it uses the movie.
    ASSERT_TRUE(testing::runFfmpeg(inputs + maps +
                                   "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p "
                                   "-c:a aac -b:a 64k " +
                                   testing::quoted(path)));
}

// ---- The request ----

TEST(EditedVideoRequestTest, ReadsStrictly) {
    // The fragment has no opening brace and ends in a comma, so each case can add its own overlays
    // and settings and differ from a good request in one thing.
    const std::string base =
        R"("source":"/a.mp4","destination":"/b.mp4","videoHeight":1080,"segments":[],)";
    const std::string settings = R"("settings":{"quality":"high","includeAudio":true})";
    struct Case {
        std::string json;
        bool reads;
    };
    // The entry at index 7 is decoded again below, so entries added before it would shift that
    // check. It also shows what the reading lets through: unknown keys, negative positions and a
    // size of -1 × 0, which is left for overlayFrames to refuse.
    const Case cases[] = {
        {"{" + base + R"("overlays":[],)" + settings + "}", true},
        {"{" + base + R"("overlays":[],)" + settings + R"(,"layers":null,"extra":1})", true},
        {"{" + base + settings + "}", false},  // no overlays key
        {"{" + base + R"("overlays":[],"settings":{"quality":"High","includeAudio":true}})", false},
        {"{" + base + R"("overlays":[],"settings":{"quality":"high","includeAudio":1}})", false},
        {R"({"source":"/a.mp4","destination":"/b.mp4","videoHeight":1,"segments":[{"startMs":-1,"endMs":2}],"overlays":[],)" +
             settings + "}",
         false},
        {R"({"source":"/a.mp4","destination":"/b.mp4","videoHeight":1,"segments":[{"startMs":0,"endMs":4294967296}],"overlays":[],)" +
             settings + "}",
         false},
        {R"({"source":"/a.mp4","destination":"/b.mp4","videoHeight":1,"segments":[{"startMs":0,"endMs":4294967295,"x":0}],"overlays":[{"x":-5,"y":-6,"width":-1,"height":0,"ranges":[]}],)" +
             settings + "}",
         true},
        {"[]", false},
    };
    for (const Case& c : cases) {
        // The JSON is printed on failure because the cases carry no names.
        auto request = EditedVideoRequest::decode(c.json);
        EXPECT_EQ(request.has_value(), c.reads) << c.json;
    }
    auto read = EditedVideoRequest::decode(cases[7].json);
    ASSERT_TRUE(read);
    // 4294967295 is 2^32 - 1, the largest time accepted; the case with 4294967296, one more, must
    // be refused and not wrap to 0.
    EXPECT_EQ(read->segments[0].endMs, 4294967295u);
    EXPECT_EQ(read->overlays[0].x, -5);
    // A missing layers key is no error and reads as no layers, and the second case shows that an
    // explicit null is accepted as well.
    EXPECT_FALSE(read->layers);

    // A range that runs backwards keeps its negative length for its users to judge.
    MediaTimeRange backwards = EditedVideoRequest::Range{5000, 2000}.time();
    // 2000 - 5000 is -3000 ms. The difference has to be taken in signed arithmetic: in unsigned
    // 32-bit arithmetic it would wrap to a huge positive length and the range would look valid.
    EXPECT_EQ(backwards.start, seconds(5));
    EXPECT_EQ(backwards.duration, seconds(-3));
}

// ---- A source's facts ----

TEST(EditedVideoInfoTest, MoviesAndProjects) {
    TempDir dir;
    const fs::path movie = dir.path() / "movie.mp4";
    testing::makeMovie(movie, 2, 320, 240);
    auto info = editedVideoInfo(movie);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_NEAR(info->durationMs, 2000, 40);
    // This movie is the unturned reference: the rotated copy made from it below must report the
    // same two numbers swapped.
    EXPECT_EQ(info->size, (PictureSize{320, 240}));

    const fs::path turned = dir.path() / "turned.mp4";
    // The picture data stays 320 × 240 and a quarter turn is added. The size reported has to be
    // the one a viewer sees, 240 × 320, because overlays and output are laid out on that.
    testing::copyWithRotation(movie, turned, 90);
    auto turnedInfo = editedVideoInfo(turned);
    ASSERT_TRUE(turnedInfo) << turnedInfo.error().message;
    EXPECT_EQ(turnedInfo->size, (PictureSize{240, 320}));

    const fs::path sound = dir.path() / "sound.m4a";
    // A file that opens well but holds only sound must fail with its own message, not come back
    // with an empty size.
    ASSERT_TRUE(
        testing::runFfmpeg("-f lavfi -i sine=duration=1 -c:a aac " + testing::quoted(sound)));
    EXPECT_EQ(editedVideoInfo(sound).error().message, "The file has no video");

    // A manifest outside a package is read as a movie.
    const fs::path loose = dir.path() / "manifest.json";
    testing::write_file(loose, "{}");
    auto looseInfo = editedVideoInfo(loose);
    ASSERT_FALSE(looseInfo);
    // Only the project message is ruled out, since that alone would show the file had been taken
    // for a package. What the movie reader says about "{}" is left open.
    EXPECT_NE(looseInfo.error().message, "Unsupported or incomplete recording project");

    const fs::path root = dir.path() / "Take.movo";
    fs::create_directories(root);
    // The extra 999 µs test the conversion to milliseconds: 1,500,999 + 2,000,000 µs is 3,500,999
    // µs, which must give 3500. Rounding to nearest would give 3501.
    RecordingProjectManifest manifest = testing::validManifest(1'500'999);
    RecordedSegment second = manifest.segments[0];
    // The second segment is a copy of the first, so it needs a screen path of its own before it
    // joins the manifest.
    second.screen = RecordingProjectLayout::screen(1);
    second.durationUs = 2'000'000;
    manifest.segments.push_back(second);
    ASSERT_TRUE(manifest.save(root));
    // The project is named by the manifest inside its package. No screen movie is written here, so
    // the duration and size have to come from the manifest.
    auto project = editedVideoInfo(root / "manifest.json");
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(project->durationMs, 3500u);
    EXPECT_EQ(project->size, (PictureSize{1280, 720}));
}

// ---- Overlay images ----

TEST(OverlayFramesTest, PlacesImagesAndRefusesBadSizes) {
    EditedVideoRequest::Overlay overlay{10, 20, 100, 50, {{1000, 2000}}};
    // The image is 100 × 50 pixels at four bytes each, 20,000 bytes. The last argument is the
    // picture's height, needed to turn the overlay's vertical position over.
    auto frames = overlayFrames({overlay}, {std::vector<std::uint8_t>(100 * 50 * 4, 255)}, 1080);
    ASSERT_TRUE(frames) << frames.error().message;
    const OverlayFrame& frame = *(*frames)[0];
    EXPECT_EQ(frame.extent.x, 10);
    // The request measures y down from the top, the extent up from the bottom: 1080 - 20 - 50 =
    // 1010. Code that uses the extent to address picture rows has to turn it back.
    EXPECT_EQ(frame.extent.y, 1010);
    // Ranges include their start and exclude their end, so two ranges that meet at 2 s never both
    // show there.
    EXPECT_TRUE(frame.shows(seconds(1)));
    EXPECT_FALSE(frame.shows(seconds(2)));

    struct Case {
        std::int64_t width, height;
        std::size_t bytes;
    };
    // One image is a byte short. The other two match their arithmetic and must still be refused: 0
    // × 50 needs 0 bytes, and -2 × -2 × 4 is 16, so checking the product alone would let them in.
    const Case bad[] = {{100, 50, 100 * 50 * 4 - 1}, {0, 50, 0}, {-2, -2, 16}};
    for (const Case& c : bad) {
        EditedVideoRequest::Overlay sized{0, 0, c.width, c.height, {}};
        // The bad overlay comes second, behind a good one, so the check has to reach past the
        // first image, and one bad image refuses the whole set.
        auto made = overlayFrames(
            {overlay, sized},
            {std::vector<std::uint8_t>(100 * 50 * 4), std::vector<std::uint8_t>(c.bytes)}, 1080);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message, "An overlay image does not match its size");
    }
    // There are fewer images than the two overlays. The message shows that the count is judged
    // before any image's size.
    EXPECT_EQ(overlayFrames({overlay, overlay}, {{}}, 1080).error().message,
              "Every overlay needs one image");
    // 2^40 × 2^40 × 4 is 2^82, far beyond 64 bits. The function must answer with no value; a
    // wrapped product could pass for a small, plausible size.
    EXPECT_FALSE(overlayBlockBytes(std::int64_t{1} << 40, std::int64_t{1} << 40));
}

// Blends small hand-made overlays into a raw picture and reads single samples back. No encoder is
// involved, so opaque pixels can be compared exactly and blended ones to within one step of
// rounding.
TEST(OverlayBlenderTest, DrawsWhatShowsInOrderAndCutsOverlaysAtTheEdges) {
    // A 9 × 7 grey picture: odd sides, so the last chroma sample covers one column and row.
    FramePtr picture = allocateFrame();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = 9;
    picture->height = 7;
    // The format and sides must be set first, since the buffer's planes and line sizes are worked
    // out from them.
    ASSERT_GE(av_frame_get_buffer(picture.get(), 0), 0);
    // Sets every sample to 128, which is mid grey in luma and no colour in chroma. The planes have
    // 7 luma rows and, with 7 halved and rounded up, 4 chroma rows; whole lines are filled,
    // padding included.
    auto fill = [&] {
        for (int plane = 0; plane < 3; ++plane)
            std::memset(picture->data[plane], 128,
                        static_cast<std::size_t>(picture->linesize[plane]) * (plane ? 4 : 7));
    };
    // Rows are linesize bytes apart, which may be more than the 9 visible pixels, so the offset
    // must not use the width.
    auto y = [&](int x, int row) { return int{picture->data[0][row * picture->linesize[0] + x]}; };
    // Opaque red, 3 × 3, reaching one pixel past the left and the bottom edges; and a
    // half-transparent black 2 × 2 over its top-right pixel, shown only from 1 s.
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 9; ++i)
        red.insert(red.end(), {255, 0, 0, 255});
    // Four RGBA pixels with alpha 128, about half of 255. The colour bytes are not multiplied by
    // the alpha.
    std::vector<std::uint8_t> black{0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0, 128};
    // The red covers columns -1 to 1 and rows 5 to 7, of which columns 0-1 and rows 5-6 are inside
    // the picture. The black covers columns 1-2 and rows 4-5, so the two meet only at pixel (1,
    // 5).
    auto overlays =
        overlayFrames({{-1, 5, 3, 3, {{0, 2000}}}, {1, 4, 2, 2, {{1000, 2000}}}}, {red, black}, 7);
    ASSERT_TRUE(overlays) << overlays.error().message;
    const OverlayBlender blender(*overlays, 9, 7);
    // The blender shows something when at least one overlay does. Both ranges end at 2 s, so
    // nothing is left there, while at 0 s the red alone is enough.
    EXPECT_FALSE(blender.shows(seconds(2)));
    EXPECT_TRUE(blender.shows(seconds(0)));

    const testing_support::Nv12Colour red709 = testing_support::nv12Of(0xff0000);
    fill();
    // At 0.5 s only the red is due. Its top-left visible pixel and its last row check that the
    // part outside the picture is cut off and the rest is not shifted.
    blender.blend(*picture, seconds(0.5));
    EXPECT_EQ(y(0, 5), red709.y);
    EXPECT_EQ(y(1, 6), red709.y);
    EXPECT_EQ(y(2, 5), 128);  // right of the red
    EXPECT_EQ(y(0, 4), 128);  // above it
    // The chroma sample of pixels (0–1, 4–5) is covered by two of its four pixels: half red.
    EXPECT_NEAR(picture->data[2][2 * picture->linesize[2]], (red709.v + 128 + 1) / 2, 1);

    // Blending changes the picture in place, so the grey has to be restored or the red from the
    // first pass would still be there.
    fill();
    blender.blend(*picture, seconds(1));
    // This pixel fixes the order: later overlays go on top. Drawn the other way round, the opaque
    // red would hide the black completely. Black is luma 16 here, not 0, and over the grey it
    // gives (128 + 16 + 1) / 2 = 72.
    EXPECT_NEAR(y(1, 5), (red709.y + 16 + 1) / 2, 1);  // black at half opacity over the red
    EXPECT_NEAR(y(2, 4), (128 + 16 + 1) / 2, 1);       // over the grey
    EXPECT_EQ(y(0, 5), red709.y);
}

// ---- Kept ranges ----

TEST(JoinedRangesTest, LaysRangesEndToEnd) {
    TempDir dir;
    const fs::path path = dir.path() / "movie.mp4";
    makeFlatMovie(path, 10);
    auto movie = openMovie(path);
    ASSERT_TRUE(movie);
    // The flag asks for the movie's sound as well. The same movie is loaded again without it at
    // the end of this test.
    auto sources = VideoFileSources::load(std::move(*movie), true);
    ASSERT_TRUE(sources) << sources.error().message;
    ASSERT_EQ(sources->audio.size(), 1u);

    // The pairs are a start and a length, not a start and an end: this keeps 0-2 s and 5-6 s.
    auto joined = joinedRanges(*sources, {{seconds(0), seconds(2)}, {seconds(5), seconds(1)}});
    ASSERT_TRUE(joined) << joined.error().message;
    // One video track comes first, then the sound. The checks below rely on track 0 being the
    // picture.
    ASSERT_EQ(joined->tracks().size(), 2u);
    const CompositionTrack& video = joined->tracks()[0];
    ASSERT_EQ(video.segments.size(), 2u);
    // A piece starts where the lengths before it add up to, here 2 s, while its source range still
    // points at 5 s. The track then ends at 2 + 1 = 3 s.
    EXPECT_EQ(video.segments[1].targetStart, seconds(2));
    EXPECT_EQ(video.segments[1].sourceRange.start, seconds(5));
    EXPECT_EQ(video.end(), seconds(3));

    // 8–12 s of a 10 s movie, then 0–1 s: a gap at 2–4 s, the second piece at 4 s.
    auto gapped = joinedRanges(*sources, {{seconds(8), seconds(4)}, {seconds(0), seconds(1)}});
    ASSERT_TRUE(gapped);
    const CompositionTrack& gappedVideo = gapped->tracks()[0];
    ASSERT_EQ(gappedVideo.segments.size(), 2u);
    EXPECT_EQ(gappedVideo.segments[0].targetRange().end(), seconds(2));
    // A range takes up its full asked length even where the movie runs out. Closing the gap would
    // pull the later piece forward to 2 s, and times counted on the kept ranges would no longer
    // fit it.
    EXPECT_EQ(gappedVideo.segments[1].targetStart, seconds(4));
    EXPECT_EQ(gapped->duration(), seconds(5));

    auto withoutSound = VideoFileSources::load(sources->movie, false);
    ASSERT_TRUE(withoutSound);
    // The tracks follow from the sources, not from the ranges: with no ranges at all there is
    // still one video track, and no audio track because sound was left out.
    EXPECT_EQ(joinedRanges(*withoutSound, {})->tracks().size(), 1u);
}

// ---- Patch planning ----

// An H.264 movie of `length` s with a key frame every second; open GOP makes them recovery points.
void makeKeyedMovie(const fs::path& path, int length, bool openGop) {
    // Equal keyint and min-keyint with scene cuts off pin the key frames to every 30th frame,
    // whatever the picture does. The B-frames make decoding order differ from display order, as in
    // ordinary recordings.
    ASSERT_TRUE(testing::runFfmpeg(
        fmt::format("-f lavfi -i testsrc=size=160x120:rate=30:duration={} -c:v libx264 "
                    "-preset ultrafast -bf 2 -x264-params keyint=30:min-keyint=30:scenecut=0{} ",
                    length, openGop ? ":open-gop=1" : "") +
        testing::quoted(path)));
}

// One overlay that carries nothing but its time ranges, with no pixels or place.
OverlayFrames showing(std::vector<MediaTimeRange> ranges) {
    auto frame = std::make_shared<OverlayFrame>();
    frame->ranges = std::move(ranges);
    return {frame};
}

TEST(PatchPlanningTest, WidensToIdrFramesAndRefusesWhatItCannotPatch) {
    // Given out of order, the intervals come back sorted. 1-2 s and 2-3 s only touch and still
    // become one, 1-3 s, and the interval of no length at 9 s disappears.
    EXPECT_EQ(mergedIntervals({{seconds(5), seconds(1)},
                               {seconds(1), seconds(1)},
                               {seconds(2), seconds(1)},
                               {seconds(9), seconds(0)}}),
              (std::vector<MediaTimeRange>{{seconds(1), seconds(2)}, {seconds(5), seconds(1)}}));

    TempDir dir;
    const fs::path closed = dir.path() / "closed.mp4";
    const fs::path open = dir.path() / "open.mp4";
    makeKeyedMovie(closed, 10, false);
    makeKeyedMovie(open, 10, true);
    auto closedMovie = openMovie(closed);
    auto openMovieFile = openMovie(open);
    ASSERT_TRUE(closedMovie && openMovieFile);
    // Ten seconds with an IDR frame each second give ten times. The open-GOP twin has key frames
    // just as often but only its first is an IDR frame; frames after a recovery point may still
    // refer to pictures before it.
    auto idr = idrTimes(**closedMovie, *(*closedMovie)->firstStream(MovieStreamKind::video));
    ASSERT_TRUE(idr) << idr.error().message;
    EXPECT_EQ(idr->size(), 10u);
    auto recoveries =
        idrTimes(**openMovieFile, *(*openMovieFile)->firstStream(MovieStreamKind::video));
    ASSERT_TRUE(recoveries);
    EXPECT_EQ(recoveries->size(), 1u) << "recovery points are no place to cut";

    auto request = EditedVideoRequest::decode(
        testing::exportRequest(closed, "", R"([{"startMs":0,"endMs":10000}])"));
    ASSERT_TRUE(request);
    // The overlay shows at 2.2-2.5 s and 2.8-3.3 s. Widened to the surrounding IDR frames these
    // become 2-3 s and 2-4 s, which overlap and merge into a single patch of 2 s from 2 s.
    auto plan = editedVideoPatchRanges(
        *request, **closedMovie,
        showing({{seconds(2.2), seconds(0.3)}, {seconds(2.8), seconds(0.5)}}));
    // The outer value tells whether planning failed, the inner one whether patching is worthwhile.
    // Both are needed before the ranges can be read.
    ASSERT_TRUE(plan && *plan);
    EXPECT_EQ(**plan, (std::vector<MediaTimeRange>{{seconds(2), seconds(2)}}));

    // On the open-GOP movie the only place to cut is the start: the patch would be too long.
    auto openRequest = EditedVideoRequest::decode(
        testing::exportRequest(open, "", R"([{"startMs":0,"endMs":10000}])"));
    // Widening 6.2-6.5 s reaches back to 0 and on to the end at 10 s, so the patch would be the
    // whole movie. The answer is no plan, not an error.
    EXPECT_FALSE(*editedVideoPatchRanges(*openRequest, **openMovieFile,
                                         showing({{seconds(6.2), seconds(0.3)}})));

    struct Gate {
        std::string segments;
        std::string quality;
        std::vector<MediaTimeRange> shown;
    };
    std::vector<MediaTimeRange> nine;
    // Nine short showings, one in each of the first nine seconds. Widened to IDR frames they would
    // take up nine of the ten seconds.
    for (int i = 0; i < 9; ++i)
        nine.push_back({seconds(i + 0.1), seconds(0.1)});
    // Each row has one reason for a full export: compact quality, two kept ranges even though they
    // meet without a gap, a cut that drops the last second, overlays over half the movie, no
    // showing at all, and many scattered showings.
    const Gate gates[] = {
        {R"([{"startMs":0,"endMs":10000}])", "compact", {{seconds(1), seconds(1)}}},
        {R"([{"startMs":0,"endMs":5000},{"startMs":5000,"endMs":10000}])",
         "high",
         {{seconds(1), seconds(1)}}},
        {R"([{"startMs":0,"endMs":9000}])", "high", {{seconds(1), seconds(1)}}},
        {R"([{"startMs":0,"endMs":10000}])", "high", {{seconds(0), seconds(5)}}},
        {R"([{"startMs":0,"endMs":10000}])", "high", {}},
        {R"([{"startMs":0,"endMs":10000}])", "high", nine},
    };
    for (const Gate& gate : gates) {
        auto gated = EditedVideoRequest::decode(
            testing::exportRequest(closed, "", gate.segments, "[]", gate.quality));
        ASSERT_TRUE(gated);
        auto answer = editedVideoPatchRanges(*gated, **closedMovie, showing(gate.shown));
        // Declining is an ordinary answer: the call must succeed and hold no ranges.
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer) << gate.segments << gate.quality;
    }
}

TEST(CompactProjectSizeTest, FitsWithin720p) {
    struct Case {
        double width, height;
        int fittedWidth, fittedHeight;
    };
    // The smaller of the two scales wins: 1920 × 1200 takes 0.6, not 0.667, and gives 1152 × 720.
    // Sides are rounded down to even numbers, so 1080 × 1920 at 0.375 gives 404 and not 405. Small
    // pictures are never enlarged, and no side falls below 2.
    const Case cases[] = {{3840, 2160, 1280, 720}, {1920, 1200, 1152, 720}, {1080, 1920, 404, 720},
                          {1279, 719, 1278, 718},  {1000, 600, 1000, 600},  {0, 0, 2, 2}};
    for (const Case& c : cases) {
        auto size = compactProjectSize(c.width, c.height);
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, std::pair(c.fittedWidth, c.fittedHeight)) << c.width << "x" << c.height;
    }
    // A size that is not a number, or is absurdly large, gives no answer instead of being
    // converted to an integer, which for such values is undefined.
    EXPECT_FALSE(compactProjectSize(std::nan(""), 720));
    EXPECT_FALSE(compactProjectSize(1e300, 720));
}

// ---- Whole exports ----

std::optional<testing_support::Nv12Colour> centreAt(const testing_support::ProbedMovie& movie,
                                                    double time) {
    // Frames are about 33 ms apart, so a time that falls on a frame matches that frame and not its
    // neighbours. With no picture near enough the result is empty, and callers must check that
    // before they use it.
    for (std::size_t i = 0; i < movie.pictureTimesS.size(); ++i) {
        if (std::fabs(movie.pictureTimesS[i] - time) < 0.02)
            return movie.centres[i];
    }
    return std::nullopt;
}

TEST(VideoExportTest, FullExportBlendsOverlaysOverKeptRanges) {
    TempDir dir;
    const fs::path source = dir.path() / "source.mp4";
    makeFlatMovie(source, 3);
    // Two ranges of one second are kept, with the second between them dropped. The overlay spans
    // 140-180 by 100-140, so it covers (160, 120), the centre of the 320 × 240 picture, which is
    // the point sampled below.
    auto request = EditedVideoRequest::decode(testing::exportRequest(
        source, "", R"([{"startMs":0,"endMs":1000},{"startMs":2000,"endMs":3000}])",
        R"([{"x":140,"y":100,"width":40,"height":40,"ranges":[{"startMs":0,"endMs":1000}]}])"));
    ASSERT_TRUE(request) << request.error();
    // Red at half opacity.
    std::vector<std::uint8_t> red(40 * 40 * 4);
    for (std::size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 128;
    }
    auto overlays = overlayFrames(request->overlays, {red}, 240);
    ASSERT_TRUE(overlays);

    std::vector<double> reports;
    const fs::path plain = dir.path() / "plain.mp4";
    const fs::path covered = dir.path() / "covered.mp4";
    // The same export without overlays is the reference. Both files go through the same conversion
    // and encoder, so the comparison does not depend on what they do to the source's colour. An
    // empty progress callback is accepted.
    ASSERT_TRUE(exportEditedVideo(*request, {}, plain, nullptr, {}));
    auto written = exportEditedVideo(*request, *overlays, covered,
                                     [&](double f) { reports.push_back(f); }, {});
    ASSERT_TRUE(written) << written.error().message;

    auto probedPlain = testing_support::probeMovie(plain);
    auto probed = testing_support::probeMovie(covered);
    ASSERT_TRUE(probed && probedPlain);
    ASSERT_EQ(probed->streams.size(), 2u);
    EXPECT_EQ(probed->streams[0].codec, "h264");
    EXPECT_EQ(probed->streams[0].width, 320);
    EXPECT_EQ(probed->streams[1].codec, "aac");
    EXPECT_NEAR(probed->streams[0].durationS, 2.0, 0.05);
    EXPECT_NEAR(probed->streams[1].durationS, 2.0, 0.1);
    // Two kept seconds at 30 frames a second. One frame more or less would point to a fault at the
    // join.
    EXPECT_EQ(probed->centres.size(), 60u);
    // One key frame per 2 s, even from an encoder that hands its packets over frames late.
    EXPECT_EQ(std::count_if(probed->streams[0].packets.begin(), probed->streams[0].packets.end(),
                            [](const auto& packet) { return packet.key; }),
              1);

    const testing_support::Nv12Colour red709 = testing_support::nv12Of(0xff0000);
    for (double time : {0.0, 0.5, 0.9}) {
        auto background = centreAt(*probedPlain, time);
        auto blended = centreAt(*probed, time);
        ASSERT_TRUE(background && blended) << time;
        // The expected colour is the rounded mean of background and red, plane by plane. The
        // tolerance of 6 leaves room for compression and for 128/255 being slightly more than
        // half.
        auto half = [](int a, int b) { return static_cast<std::uint8_t>((a + b + 1) / 2); };
        testing_support::Nv12Colour expected{half(background->y, red709.y),
                                             half(background->u, red709.u),
                                             half(background->v, red709.v)};
        EXPECT_TRUE(testing_support::near(*blended, expected, 6)) << time;
    }
    // The overlay ends at 1 s and that instant is excluded, so the frame at exactly 1.0 s must
    // already match the plain export.
    for (double time : {1.0, 1.5}) {
        auto background = centreAt(*probedPlain, time);
        auto later = centreAt(*probed, time);
        ASSERT_TRUE(background && later);
        EXPECT_TRUE(testing_support::near(*later, *background, 3)) << time;
    }
    // Progress may repeat a value but must not go back. The loop starts at 1, so a run with no
    // reports passes.
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i], reports[i - 1]);

    // The movie's header comes before its media.
    std::ifstream file(covered, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // If moov were missing, find would return npos, the largest value, and the comparison would
    // fail as it should.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST(VideoExportTest, KeepsTheSourcesTurn) {
    TempDir dir;
    const fs::path flat = dir.path() / "flat.mp4";
    testing::makeMovie(flat, 1, 320, 240);
    const fs::path turned = dir.path() / "turned.mp4";
    testing::copyWithRotation(flat, turned, 90);
    const fs::path to = dir.path() / "out.mp4";
    auto request = EditedVideoRequest::decode(
        testing::exportRequest(turned, to, R"([{"startMs":0,"endMs":1000}])"));
    ASSERT_TRUE(request);
    ASSERT_TRUE(exportEditedVideo(*request, {}, to, nullptr, {}));
    // Reading the result back gives the size as displayed, so this holds whether the pixels were
    // turned or the rotation was carried over.
    auto info = editedVideoInfo(to);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->size, (PictureSize{240, 320}));
}

TEST(VideoExportTest, RefusesEmptyMaterialAndStopsWithoutLeavingAFile) {
    TempDir dir;
    const fs::path source = dir.path() / "source.mp4";
    makeFlatMovie(source, 2, false);
    const fs::path to = dir.path() / "out.mp4";

    // A request with no segments reads well, so the refusal has to come from the export, and
    // before anything appears at the destination.
    auto empty = EditedVideoRequest::decode(testing::exportRequest(source, to, "[]"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(exportEditedVideo(*empty, {}, to, nullptr, {}).error().message,
              "The composition is empty");
    EXPECT_FALSE(fs::exists(to));

    auto request = EditedVideoRequest::decode(
        testing::exportRequest(source, to, R"([{"startMs":0,"endMs":2000}])"));
    ASSERT_TRUE(request);
    std::stop_source stop;
    auto stopped = exportEditedVideo(
        *request, {}, to, [&](double) { stop.request_stop(); }, stop.get_token());
    // The first report comes 0.1 s in; a quick machine may finish first.
    if (!stopped) {
        EXPECT_EQ(stopped.error(), RecordingError::cancelled());
        EXPECT_FALSE(fs::exists(to));
    }
    // If the export finished without a single report, the token has not been stopped yet, so the
    // stop is repeated here; a second request does nothing. The finished file is removed too, so
    // that the last check speaks for the next call alone.
    stop.request_stop();
    fs::remove(to);
    // A token that is already stopped must end the export as cancelled, not as done or as some
    // other failure.
    EXPECT_EQ(exportEditedVideo(*request, {}, to, nullptr, stop.get_token()).error(),
              RecordingError::cancelled());
    EXPECT_FALSE(fs::exists(to));
}

TEST(VideoExportTest, ProjectsExportThroughTheirComposition) {
    testing::LayerPackage package;
    const fs::path& root = package.root();
    // This is a copy of the package's manifest, so the changes below reach the exporter only once
    // it is saved back into the package.
    RecordingProjectManifest manifest = package.manifest();
    manifest.width = 160;
    manifest.height = 90;
    manifest.segments[0].durationUs = 2'000'000;
    fs::create_directories((root / manifest.segments[0].screen).parent_path());
    testing::MovieSpec screen;
    screen.width = 160;
    screen.height = 90;
    screen.frames = 21;
    // Every pixel of every frame is red, so the check at the end does not depend on which frame
    // the cut at 0.5 s lands on.
    screen.colour = [](int, int, int) { return std::array<std::uint8_t, 3>{255, 0, 0}; };
    testing::writeMovie(root / manifest.segments[0].screen, screen);
    ASSERT_TRUE(manifest.save(root));

    TempDir dir;
    const fs::path to = dir.path() / "project.mp4";
    // Keeps 0.5-1.5 s of the two-second segment. The final false leaves the sound out, which is
    // why just one stream is expected.
    auto request = EditedVideoRequest::decode(testing::exportRequest(
        root / "manifest.json", to, R"([{"startMs":500,"endMs":1500}])", "[]", "high", false));
    ASSERT_TRUE(request);
    auto written = exportEditedVideo(*request, {}, to, nullptr, {});
    ASSERT_TRUE(written) << written.error().message;
    auto probed = testing_support::probeMovie(to);
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 1u);
    EXPECT_EQ(probed->streams[0].width, 160);
    EXPECT_EQ(probed->streams[0].height, 90);
    EXPECT_NEAR(probed->streams[0].durationS, 1.0, 0.05);
    ASSERT_FALSE(probed->centres.empty());
    // The tolerance is wider than in the overlay test because the red goes through the fixture
    // movie's encoding as well as the export's.
    EXPECT_TRUE(testing_support::near(probed->centres[0], testing_support::nv12Of(0xff0000), 12));
}

}  // namespace
}  // namespace pimo_capture_native
