// Fuzzes the JSON part of the export upload, which comes from the editor page: nothing may crash;
// a layer set that reads writes back to text that reads to the same set; a plan that passes the
// checks lies inside the video, and its kept segments map between source and output time and back.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/src/image.hpp"
#include "core/src/json.hpp"
#include "core/src/video_edit/plan.hpp"
#include "core/src/video_edit/timing.hpp"

namespace {

using namespace pimo_capture_core;
using namespace pimo_capture_core::video_edit;
using timing::TimeRange;

void check(bool holds) {
    if (!holds)
        std::abort();
}

constexpr VideoInfo kVideo{60'000, 1920, 1080};
// Larger overlays are handed over without images, which the count check refuses.
constexpr std::uint64_t kMaxFuzzPixelBytes = 1 << 20;

std::vector<image::RgbaImage> images_for(const plan::VideoExportPlan& plan) {
    std::uint64_t bytes = 0;
    for (const plan::OverlayPlacement& overlay : plan.overlays) {
        bytes += std::uint64_t{overlay.width} * overlay.height * 4;
        if (overlay.width == 0 || overlay.height == 0 || bytes > kMaxFuzzPixelBytes)
            return {};
    }
    std::vector<image::RgbaImage> images;
    for (const plan::OverlayPlacement& overlay : plan.overlays) {
        std::vector<std::uint8_t> pixels(std::size_t{overlay.width} * overlay.height * 4, 0x7F);
        images.push_back(
            image::RgbaImage::create(overlay.width, overlay.height, std::move(pixels)).value());
    }
    return images;
}

void round_trips(const layers::RecordingLayers& layers) {
    const auto again = json::read<layers::RecordingLayers>(json::write(layers).value());
    check(again && *again == layers);
}

// Every output time maps to a source time that maps back to it.
void maps_both_ways(const std::vector<TimeRange>& segments) {
    const std::vector<timing::Span> spans = timing::join(segments);
    check(!spans.empty());
    check(timing::output_end_us(spans) == timing::micros(timing::output_length_ms(segments)));
    for (const timing::Span& span : spans) {
        for (std::int64_t output :
             {span.output_start_us, span.output_start_us + span.duration_us / 2,
              span.output_end_us() - 1}) {
            const std::int64_t source = timing::source_at_output(spans, output);
            check(source >= span.source_start_us && source < span.source_end_us());
            check(timing::output_at_source(spans, source) == output);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = json::read<plan::VideoExportRequest>(text);
    if (!request)
        return 0;
    plan::VideoExportPlan& plan = request->plan;
    if (plan.layers) {
        round_trips(*plan.layers);
        (void)plan.layers->validate();
    }
    std::vector<image::RgbaImage> images = images_for(plan);
    const std::vector<TimeRange> segments = plan.segments;
    const std::size_t overlays = plan.overlays.size();
    const auto validated =
        plan::VideoExportPlan::validate(std::move(plan), std::move(images), kVideo);
    if (!validated)
        return 0;
    check(validated->segments == segments);
    check(validated->overlays.size() == overlays);
    check(timing::output_length_ms(segments) >= plan::kMinOutputMs);
    for (const plan::ExportOverlay& overlay : validated->overlays) {
        check(std::uint64_t{overlay.x} + overlay.image.width() <= kVideo.width);
        check(std::uint64_t{overlay.y} + overlay.image.height() <= kVideo.height);
    }
    maps_both_ways(segments);
    return 0;
}
