// Shared by the Recent tests: a scratch folder with the store folder inside, a fixed clock, small
// PNGs and entries, and whole-file reads and writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/src/recent/store.hpp"
#include "core/src/image.hpp"
#include "core/tests/support/manual_clock.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::recent_fixtures {

namespace core = pimo_capture_core;
using namespace std::chrono_literals;

// 2026-03-01 12:00 UTC.
inline const core::time::SysTime kNow =
    std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(12);

inline std::shared_ptr<core::test_support::ManualClock> fixed_clock() {
    return std::make_shared<core::test_support::ManualClock>(kNow);
}

class Folder {
  public:
    const std::filesystem::path& path() const { return temp_.path(); }
    std::filesystem::path store() const { return temp_.path() / "recent"; }

  private:
    pimo_capture_project_storage::testing_support::TempDir temp_;
};

inline std::shared_ptr<recent::RecentStore> open_store(
    const Folder& folder, core::recent::RecentLimits limits = {},
    std::shared_ptr<const core::time::Clock> clock = fixed_clock()) {
    return recent::RecentStore::open(folder.store(), limits, std::move(clock));
}

// A real PNG of `width` × `height` pixels of one colour.
inline std::vector<std::uint8_t> tiny_png(std::uint32_t width = 4, std::uint32_t height = 3) {
    auto image = core::image::RgbaImage::create(
        width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80));
    return *image->encode_png();
}

inline core::capture_info::CaptureInfo taken(core::time::SysTime at) {
    core::capture_info::CaptureInfo info;
    info.captured_at = core::time::ZonedTime{at, 0s, "UTC"};
    return info;
}

// A screenshot taken `age` before `kNow`, only copied.
inline core::recent::RecentCapture screenshot(std::chrono::seconds age = 1h) {
    return {0, taken(kNow - age), 4, 3, core::recent::Image{}};
}

inline core::recent::RecentCapture recording(const std::filesystem::path& path,
                                             std::uint32_t duration_ms = 42'000) {
    return {0, taken(kNow - 1h), 1920, 1080, core::recent::Video{path, duration_ms}};
}

// An index entry as JSON text, taken an hour before `kNow`.
inline std::string entry_json(std::uint32_t id, std::string_view kind) {
    return fmt::format(
        R"({{"id":{},"info":{{"app":null,"capturedAt":"2026-03-01T11:00:00+00:00[UTC]"}},)"
        R"("width":4,"height":3,"media":{{"kind":"{}","saved":null,"project":null}}}})",
        id, kind);
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pimo_capture_lib::recent_fixtures
