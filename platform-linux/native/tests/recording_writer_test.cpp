// GoogleTest comes before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "platform-linux/native/src/recording/RecordingWriter.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform-linux/native/tests/media_test_support.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using testing_support::LogLines;
using testing_support::makeNv12;
using testing_support::makePcm;
using testing_support::Nv12Colour;
using testing_support::probeMovie;
using Kind = RecordingOutputState::Kind;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The start is far from zero, so a movie time that was not made relative to the first frame would
// stand out at once.
constexpr std::int64_t kT0 = 5'000'000'000;  // an arbitrary host time, in microseconds
// Thirty of these make 999,990 µs, 10 µs short of a second, so checks against whole seconds allow
// 0.001 s.
constexpr std::int64_t kFrameUs = 33'333;
// The colours are Y, Cb and Cr values in BT.709 video range.
constexpr Nv12Colour kRed{63, 102, 240};
constexpr Nv12Colour kBlue{32, 240, 118};
constexpr Nv12Colour kGreen{173, 42, 26};

// Holds every encode call of the encoder it wraps until opened; can make them fail instead.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Opens the gate as well, so a call already held there returns with the failure, as does each
    // later one.
    void failWith(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` encode calls have begun.
    void awaitCalls(int count) {
        std::unique_lock lock(mutex_);
        // The assertion ends only this helper, not the calling test. The limit of 10 s keeps a
        // stuck encoder from hanging the run.
        ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return calls_ >= count; }));
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The call is counted before it waits, so awaitCalls(1) returns while the first call is still
    // held. An empty result means that the real encoder may go on.
    std::optional<std::string> pass() {
        std::unique_lock lock(mutex_);
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return failure_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int calls_ = 0;
    std::optional<std::string> failure_;
};

class GatedEncoder final : public MediaEncoder {
  public:
    GatedEncoder(std::unique_ptr<MediaEncoder> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    const AVCodecContext& codec() const override { return inner_->codec(); }
    std::expected<std::vector<PacketPtr>, std::string> encode(const AVFrame* frame) override {
        // On a failure the wrapped encoder never sees the frame; the writer gets the error text as
        // if the encoder had returned it.
        if (auto failure = gate_->pass())
            return std::unexpected(*failure);
        return inner_->encode(frame);
    }

  private:
    std::unique_ptr<MediaEncoder> inner_;
    std::shared_ptr<Gate> gate_;
};

// Builds stages in which only the encoder of the type `which` is gated, while both queues get the
// small capacity. The audio queue is measured in seconds: a capacity of 1 is one AAC frame, 1,024
// / 48,000 s or about 21.3 ms.
RecordingWriterStages gated(RecordingOutputType which, std::shared_ptr<Gate> gate,
                            std::size_t capacity) {
    RecordingWriterStages stages;
    stages.videoQueueFrames = capacity;
    stages.audioQueueSeconds = static_cast<double>(capacity) * kAacFrameSamples / 48'000;
    stages.wrapEncoder =
        [which, gate](RecordingOutputType type,
                      std::unique_ptr<MediaEncoder> encoder) -> std::unique_ptr<MediaEncoder> {
        // Encoders of the other types are handed back unwrapped, so they run on while the gate is
        // closed.
        if (type != which)
            return encoder;
        return std::make_unique<GatedEncoder>(std::move(encoder), gate);
    };
    return stages;
}

// Tests feed frames far faster than 30 a second: queues that never fill unless a test says so.
RecordingWriterStages roomy() {
    RecordingWriterStages stages;
    stages.videoQueueFrames = 100'000;
    stages.audioQueueSeconds = 3600;
    return stages;
}

class RecordingWriterTest : public ::testing::Test {
  protected:
    // Returns null after a recorded failure, so each test asserts the writer before it uses it.
    // The output path is the same each time: a test that makes several writers must remove the
    // movie in between, because creation refuses an existing file.
    std::unique_ptr<RecordingWriter> make(int systemAudioChannels = 0,
                                          bool capturesMicrophone = false,
                                          RecordingWriterStages stages = roomy()) {
        RecordingWriterConfiguration configuration{
            movie(),           kWidth, kHeight, RecordingQuality::balanced, systemAudioChannels,
            capturesMicrophone};
        auto writer = RecordingWriter::create(configuration, delegate, std::move(stages));
        EXPECT_TRUE(writer.has_value()) << writer.error();
        return writer ? std::move(*writer) : nullptr;
    }

    std::filesystem::path movie() const { return dir / "screen.mp4"; }

    static void frame(RecordingWriter& writer, std::int64_t timeUs, Nv12Colour colour,
                      RecordingFrameStatus status = RecordingFrameStatus::complete) {
        ScreenSample sample{status, timeUs, nullptr, std::nullopt};
        // Only a complete sample carries a picture and its geometry; with any other status the
        // colour argument goes unused.
        if (status == RecordingFrameStatus::complete) {
            sample.frame = makeNv12(kWidth, kHeight, colour);
            // The 160 × 120 rectangle at a factor of 2 gives 320 × 240, the size of the movie. The
            // first test expects that product as the placed content.
            sample.info = RecordingFrameInfo{{10, 20, 160, 120}, {0, 0, 160, 120}, 2};
        }
        writer.deliverScreen(std::move(sample));
    }

    // Frames at kT0 + first × interval, … for `count` frames.
    static void frames(RecordingWriter& writer, int first, int count, std::int64_t intervalUs,
                       Nv12Colour colour) {
        for (int i = first; i < first + count; ++i)
            frame(writer, kT0 + i * intervalUs, colour);
    }

    // Covers fromUs up to but not including toUs in chunks of 10 ms: 300,000 µs makes 30 chunks of
    // 480 samples. A span that is no multiple of 10,000 µs would run past toUs.
    static void sound(RecordingWriter& writer, RecordingOutputType type, std::int64_t fromUs,
                      std::int64_t toUs, int channels) {
        constexpr int kChunk = 480;  // 10 ms
        for (std::int64_t t = fromUs; t < toUs; t += 10'000)
            writer.deliverAudio(type, {t, makePcm(channels, kChunk)});
    }

    pimo_capture_project_storage::testing_support::TempDir dir;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(RecordingWriterTest, MovieStartsAtTheFirstCompleteFrameWithSoundAlongside) {
    auto writer = make(2, true);
    ASSERT_TRUE(writer);
    // Both tracks get 100 ms of sound that ends exactly at kT0. Neither this nor the idle sample
    // may start the movie, so there is no origin yet and the state is still waiting.
    sound(*writer, RecordingOutputType::audio, kT0 - 100'000, kT0, 2);
    sound(*writer, RecordingOutputType::microphone, kT0 - 100'000, kT0, 1);
    frame(*writer, kT0 - 50'000, kRed, RecordingFrameStatus::idle);
    EXPECT_EQ(writer->originUs(), std::nullopt);
    EXPECT_EQ(delegate->state().kind, Kind::waiting);

    frames(*writer, 0, 30, kFrameUs, kRed);
    // Both blue frames must be left out: the movie is later checked to have 30 packets and no
    // picture that is not red.
    frame(*writer, kT0 + 29 * kFrameUs, kBlue);  // the same time as the last frame
    frame(*writer, kT0 + 10 * kFrameUs, kBlue);  // earlier
    sound(*writer, RecordingOutputType::audio, kT0, kT0 + 1'000'000, 2);
    // The microphone is silent for 0.3 s: the gap is filled, the track stays in time.
    sound(*writer, RecordingOutputType::microphone, kT0, kT0 + 300'000, 1);
    // The gap from 300 to 600 ms is 0.3 × 48,000 = 14,400 samples. If it were closed up instead of
    // filled, the track would end near 0.7 s and miss the check of its end.
    sound(*writer, RecordingOutputType::microphone, kT0 + 600'000, kT0 + 1'000'000, 1);
    EXPECT_EQ(writer->originUs(), kT0);
    EXPECT_EQ(delegate->state().kind, Kind::recording);
    auto geometry = writer->placement()->snapshot();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->content, (PointRect{0, 0, 320, 240}));

    EXPECT_TRUE(writer->finish(kT0 + 30 * kFrameUs).has_value());
    EXPECT_EQ(delegate->state().kind, Kind::finished);
    EXPECT_EQ(writer->finishWarning(), std::nullopt);

    auto probed = probeMovie(movie());
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 3u);
    const auto& video = probed->streams[0];
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(video.width, kWidth);
    EXPECT_EQ(video.height, kHeight);
    ASSERT_EQ(video.packets.size(), 30u);
    EXPECT_TRUE(video.packets.front().key);
    EXPECT_DOUBLE_EQ(video.startS, 0);
    EXPECT_NEAR(video.endS(), 1.0, 0.001);
    for (auto centre : probed->centres)
        EXPECT_TRUE(testing_support::near(centre, kRed));

    const auto& system = probed->streams[1];
    const auto& microphone = probed->streams[2];
    EXPECT_EQ(system.codec, "aac");
    EXPECT_EQ(system.sampleRate, 48'000);
    EXPECT_EQ(system.channels, 2);
    EXPECT_EQ(microphone.channels, 1);
    // Each track begins with the encoder's priming frame, which the movie's edit list hides.
    for (const auto* track : {&system, &microphone}) {
        // One AAC frame of priming is 1,024 / 48,000 s, about 21.3 ms, so the first packet starts
        // that much before zero. The end may be off by the same amount, since sound is encoded in
        // whole frames.
        EXPECT_NEAR(track->startS, -1024.0 / 48'000, 1e-6);
        EXPECT_NEAR(track->endS(), 1.0, 1024.0 / 48'000);
    }
}

TEST_F(RecordingWriterTest, SoundThatArrivesBeforeTheFirstFrameIsKeptFromTheFramesInstant) {
    // A 440 Hz tone that starts at `loudFromUs` (host time); quiet before.
    auto tone = [](std::int64_t startUs, int samples, std::int64_t loudFromUs) {
        FramePtr pcm = makePcm(1, samples, 0);
        auto* plane = reinterpret_cast<float*>(pcm->extended_data[0]);
        for (int i = 0; i < samples; ++i) {
            // Each sample is judged by its own host time, so a single buffer can be quiet at first
            // and loud from the middle on.
            std::int64_t atUs = startUs + std::int64_t{i} * 1'000'000 / 48'000;
            // The phase counts from the start of the buffer. That joins up without a jump, because
            // 4,800 samples are 100 ms or 44 whole periods of 440 Hz, and the 50 ms before kT0 are
            // 22.
            if (atUs >= loudFromUs)
                plane[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48'000.0));
        }
        return pcm;
    };
    auto writer = make(1);
    ASSERT_TRUE(writer);
    // The grab of the first frame takes longer than the sound's way to the writer.
    writer->deliverAudio(RecordingOutputType::audio,
                         {kT0 - 1'000'000, tone(kT0 - 1'000'000, 48'000, kT0 + 10'000'000)});
    // Runs from 50 ms before the first frame to 50 ms after it, so it has to be cut in the middle.
    // Its quiet half overlaps the end of the buffer before it.
    writer->deliverAudio(RecordingOutputType::audio,
                         {kT0 - 50'000, tone(kT0 - 50'000, 4'800, kT0)});
    // Lies wholly after the first frame's instant but is delivered before that frame, so it has to
    // be held until the origin is known.
    writer->deliverAudio(RecordingOutputType::audio,
                         {kT0 + 50'000, tone(kT0 + 50'000, 4'800, kT0)});
    frames(*writer, 0, 30, kFrameUs, kRed);
    // Carries on at 150 ms, where the held sound ends, and runs past the finish time, so the movie
    // has a tone up to its end.
    writer->deliverAudio(RecordingOutputType::audio,
                         {kT0 + 150'000, tone(kT0 + 150'000, 48'000, kT0)});
    ASSERT_TRUE(writer->finish(kT0 + 30 * kFrameUs).has_value());
    auto sound = testing_support::decodeSound(movie(), 1);
    ASSERT_TRUE(sound);
    ASSERT_TRUE(sound->firstLouderThan(0.1f));
    // A start cut too early would put silence in front of the tone, and held sound that was lost
    // would leave a quiet stretch inside it. The tone itself crosses zero about every 1.1 ms, so 3
    // ms tells a real gap from the wave.
    EXPECT_LT(*sound->firstLouderThan(0.1f), 0.003);
    EXPECT_LT(sound->longestQuietS(0.05f, 0, 0.95), 0.003);
}

TEST(RecordingWriterSettings, SoundIsAacAt48KilohertzWithTheChannelsBitRate) {
    EXPECT_EQ(recordingAudioSettings(1).bitRate, 96'000);
    EXPECT_EQ(recordingAudioSettings(2).bitRate, 128'000);
    EXPECT_EQ(recordingAudioSettings(2).sampleRate, 48'000);
    auto encoder = openAudioEncoder(recordingAudioSettings(2));
    ASSERT_TRUE(encoder.has_value()) << encoder.error();
    EXPECT_EQ((*encoder)->codec().bit_rate, 128'000);
    // The queue length in gated() and the packet counts expected below rest on this frame size.
    EXPECT_EQ((*encoder)->codec().frame_size, kAacFrameSamples);
}

TEST_F(RecordingWriterTest, KeyFramesComeOnceASecondOfRecordedTimeHasPassed) {
    auto writer = make();
    ASSERT_TRUE(writer);
    // The frame with i = 30 lies at 3.0 s and can be a key frame. The next ones are then due at
    // 4.0 and 5.0 s, where nothing but idle samples arrives.
    frames(*writer, 0, 35, 100'000, kRed);  // 0 … 3.4 s
    // A still screen until 5.9 s: idle samples only.
    for (std::int64_t t = 3'500'000; t < 5'900'000; t += kFrameUs)
        frame(*writer, kT0 + t, kRed, RecordingFrameStatus::idle);
    frames(*writer, 59, 3, 100'000, kBlue);    // 5.9 … 6.1 s
    // 190 × 33,333 µs is 6.33 s and the last frame is at 6.97 s, so the frame interval changes
    // partway through a key frame interval.
    frames(*writer, 190, 20, kFrameUs, kRed);  // then 30 a second from 6.33 s
    ASSERT_TRUE(writer->finish(kT0 + 7'000'000).has_value());
    auto probed = probeMovie(movie());
    ASSERT_TRUE(probed);
    std::vector<double> keys;
    for (const auto& packet : probed->streams[0].packets)
        if (packet.key)
            keys.push_back(packet.ptsS);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 0);
    // No gap may exceed a second, and none may be shorter by more than one 100 ms step of the slow
    // frames. The 1e-6 absorbs rounding of the packet times.
    for (std::size_t i = 1; i < keys.size(); ++i) {
        EXPECT_LE(keys[i] - keys[i - 1], 1.0 + 1e-6) << keys[i];
        // Never two in a row: a key frame is counted from when it was asked for.
        EXPECT_GE(keys[i] - keys[i - 1], 0.9 - 1e-6) << keys[i];
    }
    // The still screen's picture is repeated as a key frame each second.
    for (double second : {4.0, 5.0})
        EXPECT_NE(std::find(keys.begin(), keys.end(), second), keys.end()) << second;
}

TEST_F(RecordingWriterTest, StillTextStaysSharpAndTheMovieKeepsThePresetsRate) {
    struct Case {
        RecordingQuality quality;
        int width;
        int height;
        bool scrolls;  // 30 frames a second of a page moving up, or one page then a still screen
        std::int64_t durationUs;
    };
    // The still cases show what is spent on a picture that does not change; the scrolling one
    // shows that the rate is used when the content needs it.
    const Case cases[] = {
        {RecordingQuality::balanced, 1280, 720, false, 20'000'000},
        {RecordingQuality::high, 1280, 720, false, 20'000'000},
        {RecordingQuality::compact, 1280, 720, false, 20'000'000},
        {RecordingQuality::balanced, 1280, 720, true, 6'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("quality {}, {} s, {}", rawValue(c.quality), c.durationUs / 1e6,
                                 c.scrolls ? "scrolling" : "still"));
        std::filesystem::remove(movie());
        // Changes are handed over as fast as the encoder takes them, a few ahead; the queue has
        // room for all of them and for every still picture repeated meanwhile.
        auto encoded = std::make_shared<Gate>();
        // Open from the start, this gate holds nothing back and serves only to count the encode
        // calls.
        encoded->open();
        auto writer = RecordingWriter::create({movie(), c.width, c.height, c.quality}, delegate,
                                              gated(RecordingOutputType::screen, encoded, 100'000));
        ASSERT_TRUE(writer.has_value()) << writer.error();
        // The brightness plane of the unscrolled page is the reference that the still movie's last
        // key picture is compared with.
        auto page = testing_support::lumaOf(*testing_support::makeTextPage(c.width, c.height));
        for (std::int64_t t = 0, n = 0; t < c.durationUs; t += kFrameUs, ++n) {
            // The screen delivers a sample every 1/30 s: a picture when it changed, else idle.
            ScreenSample sample{RecordingFrameStatus::idle, kT0 + t, nullptr, std::nullopt};
            if (n == 0 || c.scrolls) {
                // Keeps the test about four pictures ahead of the encoder: at n = 10 it waits
                // until 6 calls have begun. Without this the whole scroll would be queued as raw
                // pictures at once.
                if (n >= 4)
                    encoded->awaitCalls(static_cast<int>(n) - 4);
                sample.status = RecordingFrameStatus::complete;
                sample.frame =
                    testing_support::makeTextPage(c.width, c.height, static_cast<int>(n));
            }
            (*writer)->deliverScreen(std::move(sample));
        }
        ASSERT_TRUE((*writer)->finish(kT0 + c.durationUs).has_value());
        auto probed = probeMovie(movie(), true);
        ASSERT_TRUE(probed);
        // With a single key picture the first would also be the last, and the comparison between
        // them would show nothing.
        ASSERT_GE(probed->keyPictures.size(), 2u);

        // The rate comes from the whole file, container included: bytes × 8 over the recorded
        // seconds.
        const double rate = static_cast<double>(std::filesystem::file_size(movie())) * 8 /
                            (static_cast<double>(c.durationUs) / 1e6);
        const double average = static_cast<double>(bitrate(c.quality, c.width, c.height));
        const double last = testing_support::ssim(probed->keyPictures.back(), page);
        const double kept =
            testing_support::ssim(probed->keyPictures.back(), probed->keyPictures.front());
        // The figures themselves, for reading beside the thresholds.
        std::printf(
            "quality %u, %s: %.0f kbit/s of the preset's %.0f, last key frame SSIM %.4f "
            "against the first, %.4f against the page\n",
            rawValue(c.quality), c.scrolls ? "scrolling" : "still", rate / 1000, average / 1000,
            kept, last);
        EXPECT_LE(rate, average * 1.3) << rate;
        // The page has moved between the first and the last key picture, so the likeness checks
        // below make sense only for a still screen.
        if (c.scrolls) {
            EXPECT_GE(rate, average * 0.7) << rate;
            continue;
        }
        EXPECT_GE(kept, 0.97) << "the last key picture against the first";
        // Below the average rate only where the picture needed no more.
        if (rate < average * 0.7) {
            // A low rate is accepted only along with a nearly perfect picture. Otherwise the
            // encoder saved bits at the cost of sharpness.
            EXPECT_GE(last, 0.99) << rate;
        }
    }
}

TEST_F(RecordingWriterTest, AStillEndIsHeldToTheEndTime) {
    struct Case {
        std::int64_t endAfterLastUs;
        double movieEndS;
    };
    // The last frame is at 0.5 s.
    for (auto c : {Case{1'500'000, 2.0}, Case{10'000, 0.5 + kFrameUs / 1e6}}) {
        // The previous round left its delegate in the finished state, so each round gets a new
        // one.
        delegate = std::make_shared<RecordingDelegate>();
        std::filesystem::remove(movie());
        auto writer = make();
        ASSERT_TRUE(writer);
        frames(*writer, 0, 15, kFrameUs, kRed);
        frame(*writer, kT0 + 500'000, kGreen);
        ASSERT_TRUE(writer->finish(kT0 + 500'000 + c.endAfterLastUs).has_value());
        EXPECT_EQ(writer->finishWarning(), std::nullopt);
        auto probed = probeMovie(movie());
        ASSERT_TRUE(probed);
        EXPECT_NEAR(probed->streams[0].endS(), c.movieEndS, 0.001) << c.endAfterLastUs;
        ASSERT_FALSE(probed->centres.empty());
        EXPECT_TRUE(testing_support::near(probed->centres.back(), kGreen));
        // In the first case the picture is repeated one frame before the end, at 2.0 − 0.033 =
        // 1.967 s. In the second the same sum gives 0.5 s, the last frame itself, so nothing is
        // repeated.
        EXPECT_NEAR(probed->pictureTimesS.back(), std::max(0.5, c.movieEndS - kFrameUs / 1e6),
                    0.001);
    }
}

TEST_F(RecordingWriterTest, WhatTheSourcesDeliverAfterTheStopMomentIsLeftOut) {
    auto writer = make(2, true);
    ASSERT_TRUE(writer);
    frames(*writer, 0, 30, kFrameUs, kRed);
    sound(*writer, RecordingOutputType::audio, kT0, kT0 + 1'000'000, 2);
    sound(*writer, RecordingOutputType::microphone, kT0, kT0 + 1'000'000, 1);
    // Stopped at 1 s; the sources take another half second to stop delivering.
    const std::int64_t endUs = kT0 + 30 * kFrameUs;
    // The limit has to be set before the late samples arrive. The first blue frame has exactly the
    // time endUs and must be left out too, so the limit excludes its own instant.
    writer->takeSamplesBefore(endUs);
    frames(*writer, 30, 15, kFrameUs, kBlue);
    sound(*writer, RecordingOutputType::audio, kT0 + 1'000'000, kT0 + 1'500'000, 2);
    sound(*writer, RecordingOutputType::microphone, kT0 + 1'000'000, kT0 + 1'500'000, 1);
    ASSERT_TRUE(writer->finish(endUs).has_value());

    auto probed = probeMovie(movie());
    ASSERT_TRUE(probed);
    ASSERT_EQ(probed->streams.size(), 3u);
    EXPECT_NEAR(probed->streams[0].endS(), 1.0, 0.001);
    for (auto centre : probed->centres)
        EXPECT_TRUE(testing_support::near(centre, kRed));
    // The sound may miss the end by up to one AAC frame, about 21.3 ms.
    for (std::size_t track = 1; track < 3; ++track)
        EXPECT_NEAR(probed->streams[track].endS(), 1.0, 1024.0 / 48'000) << track;
}

TEST_F(RecordingWriterTest, AStillEndTheBusyEncoderCannotTakeLeavesAWarning) {
    auto gate = std::make_shared<Gate>();
    // With a queue of one, the first frame is held in the encoder and the second takes the only
    // place, so there is no room for the repeated last picture.
    auto writer = make(0, false, gated(RecordingOutputType::screen, gate, 1));
    ASSERT_TRUE(writer);
    frame(*writer, kT0, kRed);
    gate->awaitCalls(1);
    frame(*writer, kT0 + kFrameUs, kRed);  // fills the queue
    // finish() blocks while the encoder is held, so it runs on another thread and leaves this one
    // free to open the gate.
    auto finished = std::async(std::launch::async, [&] { return writer->finish(kT0 + 2'000'000); });
    // The repeated picture waits 3 s for room, then the movie closes without it.
    EXPECT_EQ(finished.wait_for(2800ms), std::future_status::timeout);
    // 2.8 s and 0.4 s add up to 3.2 s, so the gate opens only after the wait for room has run out.
    std::this_thread::sleep_for(400ms);
    gate->open();
    EXPECT_TRUE(finished.get().has_value());
    EXPECT_EQ(writer->finishWarning(),
              "The end of the recording, where the screen did not change, could not be kept.");
    auto probed = probeMovie(movie());
    ASSERT_TRUE(probed);
    // Just the two delivered frames are there, without a repeat. The movie still lasts until 2.0
    // s, as the second packet is stretched to the end time.
    EXPECT_EQ(probed->streams[0].packets.size(), 2u);
    EXPECT_NEAR(probed->streams[0].endS(), 2.0, 0.001);
}

TEST_F(RecordingWriterTest, ABusyVideoEncoderDropsAndCountsFrames) {
    LogLines log;
    auto gate = std::make_shared<Gate>();
    auto writer = make(0, false, gated(RecordingOutputType::screen, gate, 2));
    ASSERT_TRUE(writer);
    frame(*writer, kT0, kRed);
    // Makes sure that the first frame has left the queue. If it were still there, only one of the
    // next five would find room and the counts would differ.
    gate->awaitCalls(1);
    frames(*writer, 1, 5, kFrameUs, kRed);  // two find room, three do not
    // The result is not used: the call stands here so that the samples delivered so far are dealt
    // with before the state is read. Dropped frames must leave it at recording.
    writer->originUs();
    EXPECT_EQ(delegate->state().kind, Kind::recording);
    gate->open();
    ASSERT_TRUE(writer->finish(kT0 + 6 * kFrameUs).has_value());
    EXPECT_TRUE(
        log.contains("info app.pimo.capture.recording: segment frames: 3 written, 3 "
                     "dropped by the encoder"));
    auto probed = probeMovie(movie());
    ASSERT_TRUE(probed);
    // Frames 0, 1 and 2 are written, and 3, 4 and 5 are dropped. The finish then repeats frame 2
    // to fill the time up to 0.2 s, which makes four packets, although the log counts only the
    // three delivered ones as written.
    EXPECT_EQ(probed->streams[0].packets.size(), 4u);  // with the repeated last picture
}

TEST_F(RecordingWriterTest, ABusyAudioEncoderFailsTheSegmentButTheMovieIsKept) {
    auto gate = std::make_shared<Gate>();
    auto writer = make(1, false, gated(RecordingOutputType::audio, gate, 1));
    ASSERT_TRUE(writer);
    frame(*writer, kT0, kRed);
    writer->deliverAudio(RecordingOutputType::audio, {kT0, makePcm(1, 1024)});
    gate->awaitCalls(1);
    // Each buffer is one AAC frame, or 21,333 µs. The first is held in the encoder, the second
    // fills the queue of 21.3 ms and the third finds no room. Lost sound, unlike a dropped
    // picture, fails the recording.
    writer->deliverAudio(RecordingOutputType::audio, {kT0 + 21'333, makePcm(1, 1024)});
    writer->deliverAudio(RecordingOutputType::audio, {kT0 + 42'666, makePcm(1, 1024)});
    writer->originUs();
    EXPECT_EQ(delegate->state(),
              RecordingOutputState::failed("Audio encoder cannot keep up with the recording"));
    gate->open();
    // The failure stays in the delegate's state, while finish() still succeeds because the movie
    // could be closed and read.
    EXPECT_TRUE(writer->finish(kT0 + 100'000).has_value());
    EXPECT_EQ(delegate->state().kind, Kind::failed);
    EXPECT_TRUE(probeMovie(movie()).has_value());
}

// Keeps every core busy until it goes.
class BusyMachine {
  public:
    BusyMachine() {
        // hardware_concurrency() may return 0 when the number is unknown, so at least two threads
        // are started.
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                // Volatile keeps the compiler from removing the sum, so that the loop does real
                // work.
                volatile std::uint64_t sum = 0;
                while (!stopping_)
                    sum = sum + 1;
            });
    }
    // The threads must be joined here: destroying a std::thread that is still joinable ends the
    // program. They also read stopping_, which has to exist until the last one is done.
    ~BusyMachine() {
        stopping_ = true;
        for (auto& thread : threads_)
            thread.join();
    }

  private:
    // Declared before the threads, so it is initialised before the first of them reads it.
    std::atomic<bool> stopping_ = false;
    std::vector<std::thread> threads_;
};

TEST_F(RecordingWriterTest, SoundInLongBurstsOrForALateEncoderIsAllKept) {
    constexpr std::int64_t kSoundUs = 6'000'000;
    constexpr int kBurstSamples = 96'000;  // 2 s at once, as a source that renders ahead does
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "the encoder is held while the sound arrives" : "a busy machine");
        delegate = std::make_shared<RecordingDelegate>();
        std::filesystem::remove(movie());
        auto gate = std::make_shared<Gate>();
        RecordingWriterStages stages;  // the queues the recordings use
        // Only the wrapper is taken over, not the queue length of 1 that gated() also sets. The
        // default queues are what this test measures. The gate holds the system sound alone, and
        // the microphone is encoded meanwhile.
        if (held)
            stages.wrapEncoder = gated(RecordingOutputType::audio, gate, 1).wrapEncoder;
        else
            gate->open();
        auto writer = make(2, true, std::move(stages));
        ASSERT_TRUE(writer);
        // Optional, so that the load exists only in the round that needs it and can be ended right
        // after the finish, before the movie is read.
        std::optional<BusyMachine> busy;
        if (!held)
            busy.emplace();
        frame(*writer, kT0, kRed);
        // 96,000 samples at 48,000 a second are 2 s, so bursts go out at 0, 2 and 4 s. In the held
        // round nearly all 6 s of system sound have to fit in its queue.
        for (std::int64_t t = 0; t < kSoundUs; t += kBurstSamples * 1'000'000LL / 48'000) {
            writer->deliverAudio(RecordingOutputType::audio, {kT0 + t, makePcm(2, kBurstSamples)});
            writer->deliverAudio(RecordingOutputType::microphone,
                                 {kT0 + t, makePcm(1, kBurstSamples)});
        }
        // Lets the writer take in all the bursts before the gate opens, so the encoder cannot free
        // room in the meantime.
        writer->originUs();
        gate->open();
        auto finished = writer->finish(kT0 + kSoundUs);
        busy.reset();
        ASSERT_TRUE(finished.has_value()) << finished.error();
        EXPECT_EQ(delegate->state().kind, Kind::finished);
        auto probed = probeMovie(movie());
        ASSERT_TRUE(probed);
        ASSERT_EQ(probed->streams.size(), 3u);
        for (std::size_t track : {1u, 2u}) {
            // Every frame of sound was encoded: a packet per 1,024 samples.
            EXPECT_NEAR(static_cast<double>(probed->streams[track].packets.size()),
                        6.0 * 48'000 / 1024, 2)
                << track;
            EXPECT_NEAR(probed->streams[track].endS(), 6.0, 1024.0 / 48'000) << track;
        }
    }
}

TEST_F(RecordingWriterTest, AFailedWriterIgnoresEveryLaterSample) {
    auto gate = std::make_shared<Gate>();
    // Set before the writer exists, so the very first encode call fails and nothing is ever held.
    gate->failWith("Generic error in an external library");
    auto stages = gated(RecordingOutputType::screen, gate, 4);
    auto writer = make(1, false, std::move(stages));
    ASSERT_TRUE(writer);
    frame(*writer, kT0, kRed);
    gate->awaitCalls(1);
    const auto failure = RecordingOutputState::failed(
        "Recording encoder failed: Generic error in an external library");
    // awaitCalls() shows only that the encode call has begun; the failure reaches the delegate
    // later from another thread. The test therefore polls for up to about a second.
    for (int attempt = 0; attempt < 100 && delegate->state() != failure; ++attempt)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(delegate->state(), failure);

    frames(*writer, 1, 5, kFrameUs, kRed);
    sound(*writer, RecordingOutputType::audio, kT0, kT0 + 200'000, 1);
    writer->originUs();
    // Still the one call from before: the five frames and the sound delivered after the failure
    // never reached the screen encoder.
    EXPECT_EQ(gate->calls(), 1);
    EXPECT_EQ(delegate->state(), failure);
    auto finished = writer->finish(kT0 + 300'000);
    EXPECT_EQ(finished, RecordingFinish(std::unexpected(failure.message)));
    // A second finish with another end time returns the stored outcome and does not try to close
    // the movie again.
    EXPECT_EQ(writer->finish(kT0 + 400'000), finished);
}

TEST_F(RecordingWriterTest, ConcurrentFinishesGetTheOneOutcome) {
    auto gate = std::make_shared<Gate>();
    auto writer = make(0, false, gated(RecordingOutputType::screen, gate, 4));
    ASSERT_TRUE(writer);
    frames(*writer, 0, 3, kFrameUs, kRed);
    gate->awaitCalls(1);
    auto first = std::async(std::launch::async, [&] { return writer->finish(kT0 + 500'000); });
    auto second = std::async(std::launch::async, [&] { return writer->finish(kT0 + 900'000); });
    // The encoder is held on the first frame, so the finish cannot complete and the second call
    // overlaps it.
    EXPECT_EQ(first.wait_for(100ms), std::future_status::timeout);
    gate->open();
    EXPECT_TRUE(first.get().has_value());
    EXPECT_TRUE(second.get().has_value());
    EXPECT_TRUE(writer->finish(kT0 + 2'000'000).has_value());
    auto probed = probeMovie(movie());
    ASSERT_TRUE(probed);
    double end = probed->streams[0].endS();
    // Either of the two overlapping calls may be first, and its end time counts. The third call,
    // with 2.0 s, comes after the movie is closed and must not change it.
    EXPECT_TRUE(std::abs(end - 0.5) < 0.001 || std::abs(end - 0.9) < 0.001) << end;
}

TEST_F(RecordingWriterTest, NoFrameMeansNoFileAndSuccess) {
    auto writer = make(2);
    ASSERT_TRUE(writer);
    // Neither an idle nor a blank sample counts as a first frame. Without an origin the sound has
    // nothing to be placed against, so no movie is left behind, and that is not an error.
    frame(*writer, kT0, kRed, RecordingFrameStatus::idle);
    frame(*writer, kT0 + kFrameUs, kRed, RecordingFrameStatus::blank);
    sound(*writer, RecordingOutputType::audio, kT0, kT0 + 100'000, 2);
    EXPECT_TRUE(writer->finish(kT0 + 200'000).has_value());
    EXPECT_FALSE(std::filesystem::exists(movie()));
    EXPECT_EQ(writer->originUs(), std::nullopt);
    EXPECT_EQ(delegate->state().kind, Kind::finished);
}

TEST_F(RecordingWriterTest, CreationRefusesAnExistingFile) {
    std::ofstream(movie()) << "mine";
    auto writer = RecordingWriter::create({movie(), kWidth, kHeight}, delegate);
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error(), "Could not create the recording file: File exists");
    std::filesystem::remove(movie());
    // The link points to a file that does not exist, so a plain existence check, which follows
    // links, would find nothing in the way. Creation must still refuse, and must not create the
    // target through the link.
    std::filesystem::create_symlink(dir / "elsewhere.mp4", movie());
    EXPECT_FALSE(RecordingWriter::create({movie(), kWidth, kHeight}, delegate).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.mp4"));
}

TEST_F(RecordingWriterTest, AStallIsLoggedBelowThreeQuartersOfTheExpectedFrames) {
    struct Case {
        int delivered;
        bool stalled;
    };
    // Two seconds at 30 frames a second make the expected 60, and three quarters of that is 45. A
    // count of 40 is below the limit; 45 is exactly on it and does not count as a stall.
    for (auto c : {Case{40, true}, Case{45, false}}) {
        LogLines log;
        std::filesystem::remove(movie());
        auto writer = make();
        ASSERT_TRUE(writer);
        frame(*writer, kT0, kRed);
        // Starts at 1 because the complete frame above counts too. Idle samples are enough: a
        // still screen goes on delivering and must not be taken for a stalled capture.
        for (int i = 1; i < c.delivered; ++i)
            frame(*writer, kT0 + i * kFrameUs, kRed, RecordingFrameStatus::idle);
        ASSERT_TRUE(writer->finish(kT0 + 2'000'000).has_value());
        EXPECT_TRUE(
            log.contains(fmt::format("segment capture: {} frames delivered of ~60", c.delivered)));
        EXPECT_EQ(log.contains(fmt::format(
                      "error app.pimo.capture.recording: the capture stalled: {} frames "
                      "delivered of ~60",
                      c.delivered)),
                  c.stalled)
            << c.delivered;
    }
}

TEST_F(RecordingWriterTest, AMovieCutOffBeforeItsEndPlaysUpToItsLastFragment) {
    // Picture only: the muxer writes no fragment until every track has a packet, and the sound
    // encoder, on its own thread, may not have one yet when the last key frame passes.
    auto writer = make();
    ASSERT_TRUE(writer);
    // Key frames at 0, 1, 2 and 3 s; the one at 3 s ends the fragment before it.
    frames(*writer, 0, 36, 100'000, kRed);
    auto copy = dir / "cut.mp4";
    std::optional<testing_support::ProbedMovie> probed;
    // The encoder runs behind on a loaded machine: the fragments may take many seconds to land.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The writer is still open and may be adding to the movie, so the test reads a copy,
        // replaced in each round.
        std::filesystem::copy_file(movie(), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        // A copy may catch a fragment half written, which reads as far as it goes or not at all;
        // the last copy that read is the one judged.
        if (auto read = probeMovie(copy)) {
            probed = std::move(read);
            // Thirty pictures, from 0 to 2.9 s, are all that the fragments closed by the key frame
            // at 3 s contain, so there is nothing more to wait for.
            if (probed->centres.size() >= 30)
                break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->streams[0].startS, 0);
    // The frames from 3.0 to 3.5 s were delivered as well, but no later key frame has closed their
    // fragment, so the copy must end at 2.9 s.
    ASSERT_EQ(probed->centres.size(), 30u);
    EXPECT_NEAR(probed->pictureTimesS.back(), 2.9, 1e-6);
    EXPECT_TRUE(writer->finish(kT0 + 3'000'000).has_value());
}

}  // namespace
}  // namespace pimo_capture_native
