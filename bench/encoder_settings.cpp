// The CPU a recording's stages take per frame of full motion, without a screen: the scrolled
// picture of the screen recording benchmark is converted to NV12 as the frame stream does, and
// each frame is handed to several H.264 encoders in turn, the recording's own settings first, so
// that a busy machine weighs on all of them alike. Every encoder runs on this thread alone (one
// encoder thread), so the thread's CPU clock is its cost. Prints the CPU per frame of the
// conversion and of each encoder, each encoder's rate and its cost against the recording's own,
// with the load average. Usage: encoder_settings [frames] [4k]; 90 frames of 1920 × 1080 at the
// balanced preset by default, 3840 × 2160 at the high preset with "4k".
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/median.hpp"
#include "bench/motion_texture.hpp"
#include "platform-linux/native/src/media/MediaEncoder.hpp"
#include "platform-linux/native/src/recording/Nv12Converter.hpp"
#include "platform-linux/native/src/recording/RecordingPresets.hpp"

namespace {

using namespace pimo_capture_native;

constexpr int kScroll = 256;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Variant {
    const char* label;
    const char* preset;
    const char* x264Params;  // added to the recording's own, which they override
};

struct Encoding {
    Variant variant;
    std::unique_ptr<MediaEncoder> encoder;
    double cpuMs = 0;
    long long bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 90;
    const bool is4k = argc > 2 && std::strcmp(argv[2], "4k") == 0;
    const int width = is4k ? 3840 : 1920;
    const int height = is4k ? 2160 : 1080;
    const auto quality = is4k ? RecordingQuality::high : RecordingQuality::balanced;
    const std::string loadBefore = pimo_bench::load_average_text();

    const VideoEncoderSettings ours = videoSettings(quality, width, height);
    const std::vector<Variant> variants{
        {"recording's own", "", ""},
        {"superfast, subme 1 (its own)", "superfast", "subme=1"},
        {"superfast, subme 0, no AQ", "superfast", "subme=0:aq-mode=0"},
        {"superfast, subme 0, no partitions", "superfast", "subme=0:partitions=none:8x8dct=0"},
        {"superfast, subme 0, CAVLC", "superfast", "subme=0:cabac=0"},
        {"ultrafast", "ultrafast", "subme=0"},
        {"ultrafast, CABAC, deblocking", "ultrafast", "subme=0:cabac=1:no-deblock=0"},
        {"veryfast, subme 2 (its own)", "veryfast", "subme=2"},
    };
    std::vector<Encoding> encodings;
    std::vector<std::string> params;
    params.reserve(variants.size());
    for (const auto& variant : variants) {
        VideoEncoderSettings settings = ours;
        if (*variant.preset)
            settings.preset = variant.preset;
        params.push_back(std::string(ours.x264Params) +
                         (*variant.x264Params ? ":" + std::string(variant.x264Params) : ""));
        settings.x264Params = params.back();
        settings.threads = 1;
        auto encoder = openVideoEncoder(settings);
        if (!encoder) {
            std::fprintf(stderr, "%s: %s\n", variant.label, encoder.error().c_str());
            return 1;
        }
        encodings.push_back({variant, std::move(*encoder)});
    }

    const int textureWidth = width + kScroll;
    auto texture = pimo_bench::motion_texture(textureWidth, height + kScroll);
    Nv12Converter converter(width, height, 2);
    double convertMs = 0;
    for (int n = 0; n < frames; ++n) {
        ScreenPixels pixels;
        pixels.data = reinterpret_cast<std::uint8_t*>(
            &texture[static_cast<std::size_t>((n * 5) % kScroll) * textureWidth +
                     static_cast<std::size_t>((n * 7) % kScroll)]);
        pixels.bytesPerLine = static_cast<std::intptr_t>(textureWidth) * 4;
        pixels.width = width;
        pixels.height = height;
        double before = threadCpuMs();
        auto converted = converter.convert(pixels, {0, 0, width, height});
        convertMs += threadCpuMs() - before;
        if (!converted) {
            std::fprintf(stderr, "conversion: %s\n", converted.error().c_str());
            return 1;
        }
        converted->frame->pts = std::int64_t{n} * 1'000'000 / 30;
        for (auto& encoding : encodings) {
            before = threadCpuMs();
            auto packets = encoding.encoder->encode(converted->frame.get());
            encoding.cpuMs += threadCpuMs() - before;
            if (!packets) {
                std::fprintf(stderr, "%s: %s\n", encoding.variant.label, packets.error().c_str());
                return 1;
            }
            for (const auto& packet : *packets)
                encoding.bytes += packet->size;
        }
    }
    for (auto& encoding : encodings) {
        double before = threadCpuMs();
        auto packets = encoding.encoder->encode(nullptr);
        encoding.cpuMs += threadCpuMs() - before;
        if (packets)
            for (const auto& packet : *packets)
                encoding.bytes += packet->size;
    }

    std::printf("%d frames of full motion at %dx%d (%s preset, %lld kbit/s), one encoder thread\n",
                frames, width, height, is4k ? "high" : "balanced",
                static_cast<long long>(ours.bitRate / 1000));
    std::printf("load average before %s, after %s\n", loadBefore.c_str(),
                pimo_bench::load_average_text().c_str());
    std::printf("  %-34s %8.2f ms/frame\n", "conversion to NV12", convertMs / frames);
    const double oursMs = encodings.front().cpuMs;
    for (const auto& encoding : encodings)
        std::printf("  %-34s %8.2f ms/frame %8.0f kbit/s %6.2fx the recording's own\n",
                    (std::string("encode, ") + encoding.variant.label).c_str(),
                    encoding.cpuMs / frames, double(encoding.bytes) * 8 * 30 / frames / 1000,
                    encoding.cpuMs / oursMs);
    return 0;
}
