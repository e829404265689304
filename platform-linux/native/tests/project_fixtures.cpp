/*
 * Builds inputs for the recording-project tests: a manifest held in memory, and movies on disk.
 * Movies are encoded by the `ffmpeg` program started through the shell, while rotated copies are
 * remuxed in process with libavformat, so their packets are not encoded again. The movie helpers
 * report trouble through gtest's ASSERT macros, which leave only the helper; the calling test runs
 * on with the failure recorded.
 */
#include "platform-linux/native/tests/project_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace pimo_capture_native::testing {

namespace fs = std::filesystem;

RecordingProjectManifest validManifest(std::int64_t durationUs) {
    RecordingProjectManifest manifest;
    manifest.version = 1;
    manifest.name = "Recording";
    manifest.width = 1280;
    manifest.height = 720;
    RecordedSegment segment;
    // Only the path is filled in; no movie is written there.
    segment.screen = RecordingProjectLayout::screen(0);
    segment.durationUs = durationUs;
    manifest.segments.push_back(segment);
    return manifest;
}

bool runFfmpeg(const std::string& arguments) {
    // The line goes through the shell, so callers quote paths themselves. `-nostdin` keeps ffmpeg
    // from reading the test runner's input.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 " + arguments;
    return std::system(command.c_str()) == 0;
}

void makeMovie(const fs::path& path, double seconds, int width, int height, int audioTracks) {
    fs::create_directories(path.parent_path());
    std::string inputs =
        fmt::format("-f lavfi -i testsrc=size={}x{}:rate=30:duration={} ", width, height, seconds);
    std::string maps = "-map 0:v ";
    for (int i = 0; i < audioTracks; ++i) {
        inputs += fmt::format("-f lavfi -i sine=frequency={}:duration={} ", 440 * (i + 1), seconds);
        // Input 0 is the picture, so tone i is input i + 1: two tracks give `-map 0:v -map 1:a
        // -map 2:a`, at 440 and 880 Hz.
        maps += fmt::format("-map {}:a ", i + 1);
    }
    ASSERT_TRUE(runFfmpeg(inputs + maps +
                          "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k " +
                          quoted(path)))
        << path;
}

void copyWithRotation(const fs::path& from, const fs::path& to, double degrees) {
    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, from.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "mp4", to.c_str()), 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* in = input->streams[i];
        AVStream* out = avformat_new_stream(output, nullptr);
        ASSERT_GE(avcodec_parameters_copy(out->codecpar, in->codecpar), 0);
        // Zero lets the MP4 muxer choose a tag of its own.
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            ASSERT_NE(matrix, nullptr);
            av_display_rotation_set(matrix, degrees);
        }
    }
    ASSERT_GE(avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        AVStream* in = input->streams[packet->stream_index];
        AVStream* out = output->streams[packet->stream_index];
        // Writing the header may change the output's time base, so timestamps are converted from
        // the value it holds now.
        av_packet_rescale_ts(packet, in->time_base, out->time_base);
        packet->pos = -1;
        ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
    }
    av_packet_free(&packet);
    ASSERT_GE(av_write_trailer(output), 0);
    avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
}

}  // namespace pimo_capture_native::testing

// Fontconfig keeps its font caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its unmangled name, hence `extern "C"` outside the
    // namespace.
    return "leak:libfontconfig.so\n";
}
