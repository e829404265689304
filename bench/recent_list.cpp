// Inserts 1,000 screenshots, each with a 1920x1080 PNG, through the Recent store in a scratch
// folder, then builds the list 100 times as `list_recent` does (expire, items, limits). Prints one
// listing against one `read_index` plus `write_index` of the same index in the same run, and the
// resident memory after the 1,000th insert and after the 100th listing against after the 10th
// insert: a capture should cost its index entry, never its picture, so both stay near 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/src/recent/list.hpp"
#include "app/src/recent/store.hpp"
#include "bench/median.hpp"
#include "core/src/image.hpp"
#include "core/src/log.hpp"

namespace {

namespace core = pimo_capture_core;
namespace fs = std::filesystem;

constexpr int kCaptures = 1000;
constexpr int kListings = 100;

// Resident memory in kB, from /proc/self/statm.
double resident_kb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024.0;
}

std::vector<std::uint8_t> screen_png() {
    constexpr std::uint32_t kWidth = 1920;
    constexpr std::uint32_t kHeight = 1080;
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            auto* p = &pixels[(std::size_t{y} * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 7 + y);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
            p[3] = 0xFF;
        }
    return *core::image::RgbaImage::create(kWidth, kHeight, std::move(pixels))->encode_png();
}

}  // namespace

int main() {
    core::log::set_stdout(false);
    const fs::path folder = fs::temp_directory_path() / fmt::format("recent-bench-{}", ::getpid());
    auto png = screen_png();
    auto clock = std::make_shared<core::time::SystemClock>();
    double after_tenth = 0;
    double after_inserts = 0;
    double listing_ms = 0;
    double reference_ms = 0;
    double after_listings = 0;
    {
        auto store = pimo_capture_lib::recent::RecentStore::open(folder, {30, 30}, clock);
        for (int i = 1; i <= kCaptures; ++i) {
            core::recent::RecentCapture entry;
            entry.info.app = "Files";
            entry.info.captured_at = core::time::local(clock->now());
            entry.width = 1920;
            entry.height = 1080;
            if (!store->insert_image(png, entry)) {
                std::fprintf(stderr, "insert %d failed\n", i);
                return 1;
            }
            if (i == 10)
                after_tenth = resident_kb();
        }
        png = {};
        after_inserts = resident_kb();

        std::size_t listed = 0;
        listing_ms = pimo_bench::median_ms(kListings, [&] {
            listed += pimo_capture_lib::recent::list_view(*store, clock->now()).captures.size();
        });
        after_listings = resident_kb();

        const auto bytes = [&] {
            std::ifstream in(folder / "index.json", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        reference_ms = pimo_bench::median_ms(kListings, [&] {
            auto list = core::recent::read_index(bytes);
            listed += core::recent::write_index(*list)->size() > 0;
        });
        if (listed == 0)
            return 1;
    }
    fs::remove_all(folder);

    std::printf("recent_list: %d captures with a 1920x1080 PNG each\n", kCaptures);
    std::printf("  one listing (expire, items, limits):   %.3f ms\n", listing_ms);
    std::printf("  read_index + write_index of its index: %.3f ms\n", reference_ms);
    std::printf("  ratio listing / index round trip:       %.2f\n", listing_ms / reference_ms);
    std::printf("  resident after 10 inserts:    %.0f kB\n", after_tenth);
    std::printf("  resident after 1,000 inserts: %.0f kB (ratio %.2f)\n", after_inserts,
                after_inserts / after_tenth);
    std::printf("  resident after 100 listings:  %.0f kB (ratio %.2f)\n", after_listings,
                after_listings / after_tenth);
    pimo_bench::print_load_average();
    return 0;
}
