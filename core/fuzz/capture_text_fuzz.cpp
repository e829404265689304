// Fuzzes the two texts of a capture that come from outside: zoned times read back from stored
// files, which must write back as they read, and file-name patterns with application names, whose
// names must always be one safe, non-empty file name.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/file_name.hpp"
#include "core/src/json/utf8.hpp"
#include "core/src/time.hpp"

namespace {

using namespace pimo_capture_core;

void check(bool holds) {
    if (!holds)
        std::abort();
}

void zoned_time(std::string_view text) {
    const auto parsed = time::parse_rfc9557(text);
    if (!parsed)
        return;
    check(time::parse_rfc9557(time::format_rfc9557(*parsed)) == *parsed);
}

void pattern(std::string_view text) {
    // The pattern, then after the first NUL the application name.
    const std::size_t split = text.find('\0');
    const std::string_view pattern = text.substr(0, split);
    std::optional<std::string> app;
    if (split != std::string_view::npos)
        app = std::string(text.substr(split + 1));
    using namespace std::chrono;
    static const time::ZonedTime at{sys_days(2025y / March / 7) + 13h + 5min + 9s, 1h,
                                    "Europe/Berlin"};
    const auto name = file_name::render(pattern, at, app);
    if (!name)
        return;
    check(!name->empty() && name->size() <= 200);
    check(*name != "." && *name != "..");
    check(name->find('/') == std::string::npos && name->find('\0') == std::string::npos);
    check(json::utf8::is_valid(*name));
    check(name->front() != ' ' && name->back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        zoned_time(text);
    else
        pattern(text);
    return 0;
}
