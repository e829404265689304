/*
 * Exercises device listing, microphone choice, the audio-inputs answer and live capture against a
 * `PulseServer` set up within the test, or against a socket path where nothing listens. A capture
 * delivers its buffers and failures to a `Recorded`, which the test reads while the capture may
 * still be running. `loudest` then reduces the samples to a level and a crossing rate, enough to
 * recognise a 440 Hz tone. Timing checks compare each buffer's capture instant with its arrival,
 * both on the host clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform-linux/native/src/audio/AudioCapture.hpp"
#include "platform-linux/native/src/audio/AudioDevices.hpp"
#include "platform-linux/native/src/audio/AudioInputs.hpp"
#include "platform-linux/native/src/support/HostClock.hpp"
#include "platform-linux/native/tests/pulse_server.hpp"

namespace pimo_capture_native {
namespace {

using namespace std::chrono_literals;
using testing_support::PulseServer;

// What a capture handed over: each buffer's capture instant, when it arrived and its samples.
class Recorded {
  public:
    // `capturedUs` is the instant of the first sample: the tests add the buffer's duration to it
    // to get the end.
    struct Buffer {
        std::int64_t capturedUs = 0;
        std::int64_t arrivedUs = 0;
        int channels = 0;
        std::vector<float> first;  // the first channel's samples
    };

    // The returned callback points at this object, so the `Recorded` must outlive the capture. The
    // tests declare it first, which destroys it last.
    AudioBufferConsumer consumer() {
        return [this](AudioSample sample) {
            // The arrival is read before the samples are copied and the lock is taken, so neither
            // delays it.
            Buffer buffer{sample.hostTimeUs, hostTimeUs(), sample.pcm->ch_layout.nb_channels, {}};
            EXPECT_EQ(sample.pcm->format, AV_SAMPLE_FMT_FLTP);
            EXPECT_EQ(sample.pcm->sample_rate, 48'000);
            // The format is planar, so plane 0 holds one channel alone and `nb_samples` is its
            // length whatever the channel count.
            const auto* plane = reinterpret_cast<const float*>(sample.pcm->extended_data[0]);
            buffer.first.assign(plane, plane + sample.pcm->nb_samples);
            std::lock_guard lock(mutex_);
            buffers_.push_back(std::move(buffer));
        };
    }
    AudioCaptureFailure failure() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex_);
            failures_.push_back(reason);
            changed_.notify_all();
        };
    }
    // Hands out a copy, so a test can study the buffers while the capture goes on adding more.
    std::vector<Buffer> buffers() {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    bool awaitFailure() {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so a failure reported earlier is not missed;
        // false means none came within 5 s.
        return changed_.wait_for(lock, 5s, [&] { return !failures_.empty(); });
    }
    std::size_t failures() {
        std::lock_guard lock(mutex_);
        return failures_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Buffer> buffers_;
    std::vector<std::string> failures_;
};

// The loudest stretch's level and how often it crosses zero per second, over all buffers.
struct Signal {
    double rms = 0;
    double crossingsPerSecond = 0;
};
// The buffers are joined first so that a stretch can span several of them. With fewer than 9,600
// samples in all there is no full stretch, and both values stay 0.
Signal loudest(const std::vector<Recorded::Buffer>& buffers) {
    std::vector<float> all;
    for (const auto& buffer : buffers)
        all.insert(all.end(), buffer.first.begin(), buffer.first.end());
    Signal best;
    constexpr std::size_t kWindow = 9'600;  // 200 ms
    // Stretches overlap by half, so a tone starting mid-stretch is soon covered whole: 19,200
    // samples give starts at 0, 4,800 and 9,600.
    for (std::size_t start = 0; start + kWindow <= all.size(); start += kWindow / 2) {
        double energy = 0;
        int crossings = 0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            energy += double{all[i]} * all[i];
            // Comparing only within the stretch also keeps the index from going below 0 on the
            // first one.
            if (i > start && (all[i - 1] < 0) != (all[i] < 0))
                ++crossings;
        }
        const double rms = std::sqrt(energy / kWindow);
        // Five stretches of 200 ms make a second: 440 Hz crosses zero about 176 times in one,
        // which gives 880. Pure silence never beats the initial 0.
        if (rms > best.rms)
            best = {rms, crossings * 5.0};
    }
    return best;
}

// Puts the default mark into the text, as in "headset*", so one comparison checks ids, order and
// default together.
std::vector<std::string> ids(const AudioDevices& devices) {
    std::vector<std::string> result;
    for (const auto& input : devices.microphones)
        result.push_back(input.id + (input.isDefault ? "*" : ""));
    return result;
}

TEST(AudioDevicesTest, ListsMicrophonesButNoMonitorAndMarksTheDefault) {
    PulseServer server;
    auto devices = readAudioDevices();
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_TRUE(devices->microphones.empty());
    EXPECT_EQ(devices->defaultSinkMonitor, "speakers.monitor");
    // The sink's monitor exists at this point, yet it must not be chosen as a microphone.
    EXPECT_EQ(resolveMicrophone(std::nullopt).error(), kNoMicrophone);

    server.addMicrophone("desk", "Desk Microphone");
    devices = readAudioDevices();
    ASSERT_TRUE(devices) << devices.error();
    ASSERT_EQ(devices->microphones.size(), 1U);
    EXPECT_EQ(devices->microphones[0].name, "Desk Microphone");

    const std::string headset = server.addMicrophone("headset", "Headset");
    server.command("pactl set-default-source headset");
    EXPECT_EQ(ids(readAudioDevices().value()), (std::vector<std::string>{"desk", "headset*"}));
    EXPECT_EQ(resolveMicrophone(std::nullopt), "headset");
    EXPECT_EQ(resolveMicrophone("desk"), "desk");
    EXPECT_EQ(resolveMicrophone("gone").error(), kMicrophoneDisconnected);

    // The choice resolved at start is kept: the checks look for that source only.
    EXPECT_TRUE(validateMicrophone("headset"));
    // The headset was the default and "desk" is still there, so the check below shows that a
    // vanished choice is reported, not replaced.
    server.command("pactl unload-module " + headset);
    EXPECT_EQ(readAudioDevices().value().microphones.size(), 1U);
    EXPECT_EQ(validateMicrophone("headset").error(), kMicrophoneDisconnected);
    EXPECT_TRUE(validateMicrophone("desk"));
}

TEST(AudioDevicesTest, WithoutASoundServerNothingIsListedAndTheMicrophoneIsUnavailable) {
    pimo_capture_project_storage::testing_support::TempDir directory;
    // The path lies in a fresh folder where no socket exists, so connecting has to fail.
    setenv("PULSE_SERVER", ("unix:" + (directory / "none").string()).c_str(), 1);
    EXPECT_EQ(readAudioDevices().error(), kSoundServerUnavailable);
    // The same outage is reported differently by purpose: the microphone calls name the
    // microphone, the others the sound server.
    EXPECT_EQ(resolveMicrophone(std::nullopt).error(), kMicrophoneUnavailable);
    EXPECT_EQ(validateMicrophone("desk").error(), kMicrophoneUnavailable);
    EXPECT_EQ(systemAudioSource(2).error(), kSoundServerUnavailable);
    EXPECT_EQ(AudioCapture::start({"speakers.monitor", 2}, {}, {}).error(),
              kSoundServerUnavailable);
}

TEST(AudioInputsTest, AnswersThePermissionAndTheMicrophonesWhateverTheOperation) {
    {
        // The inner scope ends this server before the variable is pointed at a missing one.
        PulseServer server;
        EXPECT_EQ(audioInputsAnswer(0), R"({"permission":"granted","devices":[]})");
        server.addMicrophone("desk", "Desk Microphone");
        server.addMicrophone("headset", "Headset");
        server.command("pactl set-default-source desk");
        const std::string both =
            R"({"permission":"granted","devices":[{"id":"desk","name":"Desk Microphone",)"
            R"("isDefault":true},{"id":"headset","name":"Headset","isDefault":false}]})";
        // Operations without a meaning of their own, up to the largest value, must still give the
        // full answer.
        for (const std::uint32_t operation : {0U, 1U, 3U, 0xFFFFFFFFU})
            EXPECT_EQ(audioInputsAnswer(operation), both) << operation;
    }
    pimo_capture_project_storage::testing_support::TempDir directory;
    setenv("PULSE_SERVER", ("unix:" + (directory / "none").string()).c_str(), 1);
    EXPECT_EQ(audioInputsAnswer(1), R"({"permission":"denied","devices":[]})");
}

TEST(AudioInputsTest, OperationTwoOpensTheInstalledSoundSettings) {
    pimo_capture_project_storage::testing_support::TempDir directory;
    std::filesystem::create_directories(directory / "data" / "applications");
    const auto opened = directory / "opened";
    // Launching this entry creates the file `opened`, which is how the test sees that the settings
    // were started.
    std::ofstream(directory / "data" / "applications" / "pavucontrol.desktop")
        << "[Desktop Entry]\nType=Application\nName=Volume Control\nExec=touch " << opened.string()
        << "\n";
    // GIO reads the application folders once, at its first look-up.
    setenv("XDG_DATA_HOME", (directory / "data").c_str(), 1);
    // A missing folder here hides the machine's own applications, leaving only the entry written
    // above.
    setenv("XDG_DATA_DIRS", (directory / "none").c_str(), 1);
    PulseServer server;
    EXPECT_EQ(audioInputsAnswer(2), R"({"permission":"granted","devices":[]})");
    // The launched command runs in its own process, so its file may appear after the answer; the
    // wait lasts up to about 5 s.
    for (int attempt = 0; attempt < 100 && !std::filesystem::exists(opened); ++attempt)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(opened));
}

TEST(AudioCaptureTest, RecordsWhatTheComputerPlaysFromTheDefaultOutputsMonitor) {
    PulseServer server;
    auto source = systemAudioSource(1);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->name, "speakers.monitor");
    EXPECT_EQ(systemAudioSource(2)->channels, 2);

    Recorded recorded;
    // Read before the start, so the limit on the first arrival includes opening the stream.
    const std::int64_t startedUs = hostTimeUs();
    auto capture = AudioCapture::start(*source, recorded.consumer(), recorded.failure());
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->channels(), 1);
    server.playTone("speakers", 440);

    // An idle null sink has already rendered a block of its longest latency (2 s) ahead; its
    // monitor hands over nothing until that block has played out, then follows our 20 ms.
    std::vector<Recorded::Buffer> buffers;
    // Up to 4 s, well past the 2 s block. A level above 0.3, close to the tone's 0.35, means that
    // a stretch is nearly filled by the tone.
    for (int attempt = 0; attempt < 80; ++attempt) {
        std::this_thread::sleep_for(50ms);
        buffers = recorded.buffers();
        if (loudest(buffers).rms > 0.3)
            break;
    }
    std::this_thread::sleep_for(500ms);
    buffers = recorded.buffers();
    ASSERT_FALSE(buffers.empty());
    EXPECT_LT(buffers.front().arrivedUs - startedUs, 2'500'000);
    const Signal signal = loudest(buffers);
    EXPECT_NEAR(signal.rms, 0.35, 0.03);
    EXPECT_NEAR(signal.crossingsPerSecond, 880, 20);
    // Each buffer follows the one before on the host clock, whatever the jitter of the reads;
    // the times jump only while the sink's first block catches up with the clock.
    int jumps = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const auto& buffer = buffers[i];
        EXPECT_EQ(buffer.channels, 1);
        // 960 samples last 20,000 µs. The division drops fractions, hence the 1 µs of tolerance
        // between neighbours below.
        const auto durationUs = static_cast<std::int64_t>(buffer.first.size()) * 1'000'000 / 48'000;
        // The last sample can't have been captured after the buffer was handed over.
        EXPECT_LE(buffer.capturedUs + durationUs, buffer.arrivedUs);
        if (i + 1 < buffers.size() &&
            std::abs(buffers[i + 1].capturedUs - (buffer.capturedUs + durationUs)) > 1)
            ++jumps;
    }
    EXPECT_LE(jumps, 10) << "of " << buffers.size() << " buffers";
    EXPECT_EQ(recorded.failures(), 0U);

    // A new default output must show in the next look-up, without restarting anything.
    server.command("pactl load-module module-null-sink sink_name=headphones");
    server.command("pactl set-default-sink headphones");
    EXPECT_EQ(systemAudioSource(2)->name, "headphones.monitor");
}

TEST(AudioCaptureTest, RecordsAMicrophoneTimedOnTheHostClockAndFailsWhenItVanishes) {
    PulseServer server;
    const std::string module = server.addSineMicrophone("desk", 440);
    auto microphone = resolveMicrophone("desk");
    ASSERT_TRUE(microphone) << microphone.error();

    Recorded recorded;
    auto capture = AudioCapture::start({*microphone, 1}, recorded.consumer(), recorded.failure());
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ((*capture)->channels(), 1);
    // A second holds 48,000 samples; asking for more than 40,000 leaves about 167 ms for the
    // stream to get going.
    std::this_thread::sleep_for(1s);
    const auto buffers = recorded.buffers();
    std::size_t samples = 0;
    for (const auto& buffer : buffers)
        samples += buffer.first.size();
    ASSERT_GT(samples, 40'000U);
    // The sine source plays at half scale, about 0.35 RMS; 440 Hz crosses zero 880 times a second.
    const Signal signal = loudest(buffers);
    EXPECT_NEAR(signal.rms, 0.35, 0.02);
    EXPECT_NEAR(signal.crossingsPerSecond, 880, 20);
    // Each buffer ends before it arrived, and not long before. (The sine source renders ahead in
    // bursts, so the spacing itself is not pinned here.)
    for (const auto& buffer : buffers) {
        EXPECT_EQ(buffer.channels, 1);
        const auto durationUs = static_cast<std::int64_t>(buffer.first.size()) * 1'000'000 / 48'000;
        EXPECT_LE(buffer.capturedUs + durationUs, buffer.arrivedUs);
        EXPECT_GT(buffer.capturedUs, buffer.arrivedUs - 2'500'000);
    }

    // Takes the source away from under the running capture, which must report it through the
    // failure callback.
    server.command("pactl unload-module " + module);
    EXPECT_TRUE(recorded.awaitFailure());
    EXPECT_EQ(validateMicrophone(*microphone).error(), kMicrophoneDisconnected);
    // Counted after the failure but before `stop`, so a buffer delivered from here on fails the
    // test. Stopping a failed capture must not report a second failure either.
    const std::size_t count = recorded.buffers().size();
    (*capture)->stop();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorded.buffers().size(), count);
    EXPECT_EQ(recorded.failures(), 1U);
}

TEST(AudioCaptureTest, StopEndsTheBuffers) {
    PulseServer server;
    server.addSineMicrophone("desk", 440);
    Recorded recorded;
    auto capture = AudioCapture::start({"desk", 1}, recorded.consumer(), recorded.failure());
    ASSERT_TRUE(capture) << capture.error();
    std::this_thread::sleep_for(200ms);
    (*capture)->stop();
    // Read once `stop` has returned: a buffer still on its way would raise the later count.
    const std::size_t count = recorded.buffers().size();
    EXPECT_GT(count, 0U);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(recorded.buffers().size(), count);
}

TEST(AudioCaptureTest, AMissingSourceFailsTheStart) {
    PulseServer server;
    Recorded recorded;
    EXPECT_FALSE(AudioCapture::start({"gone", 1}, recorded.consumer(), recorded.failure()));
    // A failed start is told by its return value alone; the failure callback is for captures that
    // had begun.
    EXPECT_EQ(recorded.failures(), 0U);
}

}  // namespace
}  // namespace pimo_capture_native
