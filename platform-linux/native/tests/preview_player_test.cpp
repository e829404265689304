// The preview's player over generated movies: an exact seek shows its frame, the clock follows the
// host clock while playing and stops at the end, a start at a host instant, a project drawn at its
// render size × scale, a movie turned by its display matrix, a damaged movie, and the sound through
// a PulseAudio null sink or none.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform-linux/native/src/preview/PreviewMedia.hpp"
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"
#include "platform-linux/native/src/preview/PreviewTimeline.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"
#include "platform-linux/native/tests/pulse_server.hpp"
#include "platform-linux/native/tests/test_movies.hpp"

namespace pimo_capture_native {
namespace {

namespace fs = std::filesystem;
using Event = PreviewPlayer::Event;
using namespace std::chrono_literals;

// Plays generated movies through PreviewPlayer and checks the pictures it delivers, its clock and
// the events it sends. blockMovie paints each frame's index as a row of blocks and indexShown
// decodes it, so a test can name the exact frame on show. The fixture's playerOf loads the movie,
// builds the timeline, creates the player and attaches the listener, in that order. Seeks are
// awaited through an Outcome, while playback is followed by polling with waitFor.
constexpr int kBlocks = 8;
// Eight blocks of 16 pixels make a frame 128 pixels wide, enough for indices 0 to 255; a longer
// movie would repeat its patterns.
constexpr int kBlockWidth = 16;

// Frames that show their index in binary: block b (16 pixels wide) is white when bit b is set.
void blockMovie(const fs::path& path, int frames, int framesPerSecond = 30) {
    testing::MovieSpec spec;
    spec.width = kBlocks * kBlockWidth;
    spec.height = 32;
    spec.framesPerSecond = framesPerSecond;
    spec.frames = frames;
    spec.colour = [](int index, int x, int) -> std::array<std::uint8_t, 3> {
        // Bit 0 is the leftmost block: frame 5, binary 101, has blocks 0 and 2 white.
        const bool set = ((index >> (x / kBlockWidth)) & 1) != 0;
        // Both levels lie 112 away from the threshold of 128 in indexShown, which leaves room for
        // shifts from encoding and colour conversion.
        const std::uint8_t level = set ? 240 : 16;
        return {level, level, level};
    };
    testing::writeMovie(path, spec);
}

// The index a picture of `blockMovie` shows; -1 without a picture.
int indexShown(const PreviewVideoOutput& output) {
    const auto picture = output.picture();
    if (!picture)
        return -1;
    cairo_surface_t* surface = picture.get();
    const int width = cairo_image_surface_get_width(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Reads the middle row, away from the upper and lower edges. Rows are stride bytes apart,
    // which may be more than width × 4.
    const unsigned char* row = cairo_image_surface_get_data(surface) +
                               stride * (cairo_image_surface_get_height(surface) / 2);
    int index = 0;
    for (int block = 0; block < kBlocks; ++block) {
        // The centre of the block, scaled to the picture's real width: block 2 is read at x = 40
        // in a picture 128 pixels wide and at x = 20 in one of 64.
        const int x = (block * kBlockWidth + kBlockWidth / 2) * width / (kBlocks * kBlockWidth);
        if (row[x * 4 + 1] > 128)  // green of BGRA
            index |= 1 << block;
    }
    return index;
}

// Polls on the calling thread. The condition is tested before the limit, so it runs at least once,
// and it runs again every 5 ms, so it must not have side effects.
template <typename Done>
bool waitFor(Done done, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A completion the test can wait for.
struct Outcome {
    // A std::promise can only be moved. Behind a shared pointer the callback holding it can be
    // copied, and the promise stays alive even if the Outcome is gone before the callback runs.
    std::shared_ptr<std::promise<bool>> promise = std::make_shared<std::promise<bool>>();
    // Initialised from promise, so it must stay declared after it. A shared future can be read
    // more than once and from a const method.
    std::shared_future<bool> result = promise->get_future().share();

    // Good for one call only: a second set_value on the same promise throws std::future_error.
    PreviewPlayer::Completion completion() const {
        return [promise = promise](bool finished) { promise->set_value(finished); };
    }
    // The finished flag; fails the test when nothing came within 30 s.
    bool get() const {
        EXPECT_EQ(result.wait_for(30s), std::future_status::ready);
        // Looks at the state again without waiting, so that after a timeout the result is false
        // instead of an endless block in result.get().
        return result.wait_for(0s) == std::future_status::ready && result.get();
    }
};

class Events {
  public:
    // The callback keeps a bare pointer to this object, so the Events must outlive the player that
    // holds it. The mutex lets the callback add events on one thread while the test counts them on
    // another.
    PreviewPlayer::Listener listener() {
        return [this](Event event) {
            std::lock_guard lock(mutex_);
            seen_.push_back(event);
        };
    }
    int count(Event event) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(seen_.begin(), seen_.end(), event));
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> seen_;
};

class PreviewPlayerTest : public ::testing::Test {
  protected:
    // The player of `movie` with every frame kept.
    std::unique_ptr<PreviewPlayer> playerOf(const fs::path& movie, bool audio = false,
                                            std::vector<MediaTimeRange> ranges = {}) {
        auto media = PreviewMedia::load(movie);
        // The ASSERT macros work only in functions returning void, so a failure is recorded here
        // and signalled by a null result, which callers have to check before using the player.
        EXPECT_TRUE(media.has_value()) << media.error().message;
        if (!media)
            return nullptr;
        // No ranges means the movie's whole video range. std::get throws unless the media was
        // opened as a plain movie, so this default does not serve projects.
        if (ranges.empty())
            ranges.push_back(std::get<VideoFileSources>(media->sources).videoRange);
        auto timeline = PreviewTimeline::make(*media, ranges, nullptr);
        EXPECT_TRUE(timeline.has_value()) << timeline.error().message;
        if (!timeline)
            return nullptr;
        // Moved only now, because the timeline above is still built from the local media.
        media_ = std::make_shared<PreviewMedia>(std::move(*media));
        PreviewPlayer::Options options;
        options.audio = audio;
        auto player = std::make_unique<PreviewPlayer>(
            std::make_shared<const PreviewTimeline>(std::move(*timeline)), options);
        // Attached before the player is handed out, so the event counts in the tests start with
        // the first seek.
        player->setListener(events_.listener());
        return player;
    }

    // Asks for an exact seek, with zero tolerance on both sides, and blocks until its completion
    // comes. The result is the completion's finished flag, or false after the 30 s limit.
    bool seek(PreviewPlayer& player, const MediaTime& to) {
        Outcome done;
        player.seek(to, MediaTime::zero(), MediaTime::zero(), done.completion());
        return done.get();
    }

    testing::TempDir place_;
    // The player reads the opened movie: kept until the test's end.
    std::shared_ptr<PreviewMedia> media_;
    Events events_;
};

TEST_F(PreviewPlayerTest, AnExactSeekShowsTheFrameAtItsTime) {
    const fs::path movie = place_.path() / "blocks.mp4";
    blockMovie(movie, 60);
    auto player = playerOf(movie);
    ASSERT_NE(player, nullptr);
    // Backwards and forwards, from the only key frame on. The writer gives the last frame no
    // duration, so the movie ends where frame 59 starts.
    for (const int frame : {45, 0, 1, 58, 29, 30}) {
        ASSERT_TRUE(seek(*player, MediaTime(frame, 30))) << frame;
        EXPECT_EQ(indexShown(*player->output()), frame);
        EXPECT_EQ(player->currentTime(), MediaTime(frame, 30));
    }
    // Past the end: the last frame.
    ASSERT_TRUE(seek(*player, MediaTime(10, 1)));
    EXPECT_EQ(indexShown(*player->output()), 58);
    // Six seeks in the loop and one past the end.
    EXPECT_EQ(events_.count(Event::timeJumped), 7);
    EXPECT_EQ(player->status(), PreviewPlayer::ItemStatus::readyToPlay);
}

TEST_F(PreviewPlayerTest, PlayingFollowsTheHostClockShowsLaterFramesAndStopsAtTheEnd) {
    const fs::path movie = place_.path() / "blocks.mp4";
    // 120 frames at 30 per second last about 4 s, which leaves time for the one-second sleep and
    // for seeing frame 60, due at 2 s, before the end is reached.
    blockMovie(movie, 120);
    auto player = playerOf(movie);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(seek(*player, MediaTime::zero()));
    Outcome prerolled;
    player->preroll(prerolled.completion());
    EXPECT_TRUE(prerolled.get());

    player->play();
    // A snapshot of the map from host time to output time: at hostUs the output stands at
    // clock.output and moves on with rate.
    const PreviewPlayerClock clock = player->clock();
    EXPECT_EQ(clock.rate, 1.0);
    EXPECT_EQ(player->timeControl(), PreviewPlayer::TimeControl::playing);
    const std::int64_t before = hostTimeUs();
    std::this_thread::sleep_for(1s);
    const MediaTime now = player->currentTime();
    const std::int64_t after = hostTimeUs();
    // A different hostUs means the clock was anchored anew during the sleep. The earlier snapshot
    // then no longer describes the current map, so the comparison is left out.
    if (player->clock().hostUs == clock.hostUs) {
        // One second of host time is one second of output time, read off the same map.
        const std::int64_t movedUs = recordingMicroseconds(now - clock.output);
        // The two host readings bracket the call to currentTime, and sleep_for waits at least the
        // full second; 1 µs on either side absorbs rounding. With hostUs 5,000,000, before
        // 5,000,200 and after 6,000,900, the movement must lie between 1,000,199 and 1,000,901 µs.
        EXPECT_GE(movedUs, before - clock.hostUs + 1'000'000 - 1);
        EXPECT_LE(movedUs, after - clock.hostUs + 1);
    }
    // At least 60 rather than exactly 60, since polling can miss a single frame. A missing picture
    // reads as -1 and just keeps the wait going.
    EXPECT_TRUE(waitFor([&] { return indexShown(*player->output()) >= 60; }));

    ASSERT_TRUE(waitFor([&] { return events_.count(Event::playedToEnd) == 1; }));
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentTime(), player->end());
    EXPECT_EQ(indexShown(*player->output()), 118);  // the last frame that starts before the end
    // One change to 1 on play and one back to 0 at the end.
    EXPECT_EQ(events_.count(Event::rateChanged), 2);
    EXPECT_EQ(events_.count(Event::timeControlChanged), 2);
}

TEST_F(PreviewPlayerTest, AStartAtAHostInstantHoldsTheTimeUntilThenAndPauseKeepsIt) {
    const fs::path movie = place_.path() / "blocks.mp4";
    blockMovie(movie, 30);
    auto player = playerOf(movie);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(seek(*player, MediaTime(10, 30)));
    // One hour ahead in microseconds, far enough that the start cannot arrive while the test runs.
    const std::int64_t start = hostTimeUs() + 3'600'000'000;
    player->playAt(start);
    const PreviewPlayerClock clock = player->clock();
    // The clock is already anchored at the future instant with rate 1, yet currentTime below must
    // not run backwards from it: until then it stays at the sought time.
    EXPECT_EQ(clock.output, MediaTime(10, 30));
    EXPECT_EQ(clock.hostUs, start);
    EXPECT_EQ(clock.rate, 1.0);
    EXPECT_EQ(player->currentTime(), MediaTime(10, 30));
    player->pause();
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->currentTime(), MediaTime(10, 30));
    // playAt and pause each change the rate once, even though no output time has passed.
    EXPECT_EQ(events_.count(Event::rateChanged), 2);
    EXPECT_EQ(indexShown(*player->output()), 10);
    EXPECT_EQ(events_.count(Event::playedToEnd), 0);
}

TEST_F(PreviewPlayerTest, AKeptRangeIsPlayedFromItsFirstFrame) {
    const fs::path movie = place_.path() / "blocks.mp4";
    blockMovie(movie, 60);
    // Source frames 30 … 44 only.
    auto player = playerOf(movie, false, {{MediaTime(1, 1), MediaTime(15, 30)}});
    ASSERT_NE(player, nullptr);
    // The end is counted in output time, so it is the length of the range and not its source end
    // of 1.5 s.
    EXPECT_EQ(player->end(), MediaTime(15, 30));
    ASSERT_TRUE(seek(*player, MediaTime::zero()));
    // Output zero is source time 1 s, which is frame 30 at 30 frames per second.
    EXPECT_EQ(indexShown(*player->output()), 30);
    player->play();
    ASSERT_TRUE(waitFor([&] { return events_.count(Event::playedToEnd) == 1; }));
    // The range ends at source 1.5 s, where frame 45 starts. That end is exclusive, so 44 is the
    // last frame shown.
    EXPECT_EQ(indexShown(*player->output()), 44);
}

TEST_F(PreviewPlayerTest, AMovieDamagedInsideReportsFailedWithAText) {
    const fs::path movie = place_.path() / "blocks.mp4";
    blockMovie(movie, 60);
    // Wreck the pictures but keep the index at the end of the file, so that it still opens.
    const auto size = fs::file_size(movie);
    {
        // Opening for reading and writing keeps the existing bytes, where writing alone would
        // truncate the file. The enclosing block closes the stream, and so flushes the junk,
        // before the player opens the movie.
        std::fstream file(movie, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(64);
        const std::string junk(static_cast<std::size_t>(size / 2), '\xff');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Loading still has to succeed here; the damage shows only once the seek needs the pictures.
    auto player = playerOf(movie);
    ASSERT_NE(player, nullptr);
    Outcome done;
    player->seek(MediaTime(40, 30), MediaTime::zero(), MediaTime::zero(), done.completion());
    // A failed seek must still call its completion, with false, or this would run into the 30 s
    // limit.
    EXPECT_FALSE(done.get());
    EXPECT_EQ(player->status(), PreviewPlayer::ItemStatus::failed);
    EXPECT_FALSE(player->error().empty());
    EXPECT_EQ(events_.count(Event::failed), 1);
}

TEST_F(PreviewPlayerTest, AProjectIsDrawnAtItsRenderSizeTimesTheScaleAndRedrawnAtANewOne) {
    const fs::path root =
        place_.path() / ("Take." + std::string(RecordingProjectLayout::fileExtension));
    testing::makeMovie(root / RecordingProjectLayout::screen(0), 1.0, 160, 120);
    ASSERT_TRUE(testing::validManifest(1'000'000).save(root));
    // Declared before the player and so destroyed after it, which keeps the opened media alive as
    // media_ does for playerOf.
    auto media = PreviewMedia::load(root / RecordingProjectManifest::fileName);
    ASSERT_TRUE(media.has_value()) << media.error().message;
    auto timeline = PreviewTimeline::make(*media, {{MediaTime::zero(), MediaTime(1, 2)}}, nullptr);
    ASSERT_TRUE(timeline.has_value()) << timeline.error().message;
    PreviewPlayer::Options options;
    options.renderScale = 0.5;
    options.audio = false;
    PreviewPlayer player(std::make_shared<const PreviewTimeline>(std::move(*timeline)), options);

    ASSERT_TRUE(seek(player, MediaTime(3, 30)));
    // Yields 0 without a picture, so it can be polled before the redraw has been delivered.
    auto width = [&] {
        const auto picture = player.output()->picture();
        return picture ? cairo_image_surface_get_width(picture.get()) : 0;
    };
    EXPECT_EQ(width(), 640);  // the manifest's 1280 × 720
    player.refresh(0.25);
    // 1280 × 0.25 is 320. The width is polled because the redraw need not be finished when refresh
    // returns; no seek is made, and the time below must stay where it was.
    EXPECT_TRUE(waitFor([&] { return width() == 320; }));
    EXPECT_EQ(player.currentTime(), MediaTime(3, 30));
}

// The BGRA pixel at (`x`, `y`) of `width`-wide rows.
std::array<int, 3> bgrAt(const unsigned char* rows, int stride, int x, int y) {
    // Cairo stores ARGB32 as a 32-bit word in native byte order, so on a little-endian machine the
    // bytes are blue, green, red, alpha. Alpha is left out.
    const unsigned char* pixel = rows + y * stride + x * 4;
    return {pixel[0], pixel[1], pixel[2]};
}

TEST_F(PreviewPlayerTest, AMovieTurnedByItsDisplayMatrixIsShownAsFFmpegShowsIt) {
    // Four quadrants of their own colour, so that every turn and mirror tells apart.
    testing::MovieSpec spec;
    spec.width = 64;
    spec.height = 32;
    spec.frames = 2;
    spec.colour = [](int, int x, int y) -> std::array<std::uint8_t, 3> {
        static constexpr std::array<std::array<std::uint8_t, 3>, 4> kQuadrants{
            {{220, 30, 30}, {30, 220, 30}, {30, 30, 220}, {230, 230, 230}}};
        // Adds 1 for the right half and 2 for the lower half: the pixel at (40, 20) gets index 3,
        // the last colour.
        return kQuadrants[(x < 32 ? 0 : 1) + (y < 16 ? 0 : 2)];
    };
    for (const double degrees : {90.0, 180.0, 270.0}) {
        SCOPED_TRACE(degrees);
        const fs::path movie = place_.path() / ("turned" + std::to_string(int(degrees)) + ".mp4");
        spec.rotationDegrees = degrees;
        testing::writeMovie(movie, spec);
        // FFmpeg's own turn of the first frame.
        const fs::path raw = place_.path() / "expected.bgra";
        // FFmpeg applies a movie's display matrix by default when it decodes, so the command needs
        // no rotation option.
        ASSERT_TRUE(testing::runFfmpeg("-i " + testing::quoted(movie) +
                                       " -frames:v 1 -f rawvideo -pix_fmt bgra " +
                                       testing::quoted(raw)));
        const std::string expected = testing::read_file(raw);
        // A quarter turn swaps the sides, so 64 × 32 becomes 32 × 64; a half turn keeps them.
        const bool quarter = degrees != 180.0;
        const int width = quarter ? 32 : 64;
        const int height = quarter ? 64 : 32;
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(width * height * 4));

        // At the movie's own size, and filling a view of twice that.
        for (const int scale : {0, 2}) {
            auto media = PreviewMedia::load(movie);
            ASSERT_TRUE(media.has_value());
            auto timeline = PreviewTimeline::make(
                *media, {std::get<VideoFileSources>(media->sources).videoRange}, nullptr);
            ASSERT_TRUE(timeline.has_value());
            PreviewPlayer::Options options;
            options.audio = false;
            options.pixelWidth = width * scale;
            options.pixelHeight = height * scale;
            PreviewPlayer player(std::make_shared<const PreviewTimeline>(std::move(*timeline)),
                                 options);
            ASSERT_TRUE(seek(player, MediaTime::zero()));
            const auto picture = player.output()->picture();
            ASSERT_TRUE(picture);
            cairo_surface_t* surface = picture.get();
            // Scale 0 passes a view of 0 × 0, for which the picture is expected at the movie's own
            // size, hence a factor of 1.
            const int factor = std::max(scale, 1);
            ASSERT_EQ(cairo_image_surface_get_width(surface), width * factor);
            ASSERT_EQ(cairo_image_surface_get_height(surface), height * factor);
            // The centre of each quadrant of the turned picture.
            for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
                // Both pictures are sampled at the same relative place: with fx = 3 and width 32
                // this reads x = 24 in FFmpeg's rows and x = 48 in the doubled picture.
                const auto want = bgrAt(reinterpret_cast<const unsigned char*>(expected.data()),
                                        width * 4, width * fx / 4, height * fy / 4);
                const auto got = bgrAt(cairo_image_surface_get_data(surface),
                                       cairo_image_surface_get_stride(surface),
                                       width * factor * fx / 4, height * factor * fy / 4);
                // A tolerance of 40 allows for differences in colour conversion and scaling. Any
                // two quadrant colours differ by at least 190 in some channel, so a wrong turn
                // cannot pass.
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_NEAR(got[channel], want[channel], 40) << fx << "," << fy;
            }
        }
    }
}

TEST_F(PreviewPlayerTest, SoundGoesToTheServerWhenThereIsOneAndTheClockRunsAloneWithout) {
    const fs::path movie = place_.path() / "tone.mp4";
    testing::makeMovie(movie, 1.0, 160, 120, 1);
    {
        // Declared before the player, so the server is still up when the player is destroyed.
        // Leaving this block ends it for the second half of the test.
        testing_support::PulseServer server;
        auto player = playerOf(movie, true);
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(player->hasAudioStream());
        ASSERT_TRUE(seek(*player, MediaTime::zero()));
        player->play();
        // The stream is one input of the null sink.
        EXPECT_TRUE(
            waitFor([&] { return !server.command("pactl list short sink-inputs").empty(); }));
        ASSERT_TRUE(waitFor([&] { return events_.count(Event::playedToEnd) == 1; }));
        player.reset();
    }
    // No server answers now.
    setenv("PULSE_SERVER", (place_.path() / "no-server").c_str(), 1);
    // playerOf replaces media_, which the first player was reading, so that player has to be gone
    // by now.
    auto alone = playerOf(movie, true);
    ASSERT_NE(alone, nullptr);
    // A missing server is no error: the player is still created and must reach the end by its
    // clock alone.
    EXPECT_FALSE(alone->hasAudioStream());
    ASSERT_TRUE(seek(*alone, MediaTime::zero()));
    alone->play();
    // Both players report to the same events_, so the second end brings the count to 2.
    EXPECT_TRUE(waitFor([&] { return events_.count(Event::playedToEnd) == 2; }));
}

}  // namespace
}  // namespace pimo_capture_native
