// Fuzzes a launch's command line as any other program may give it, bytes that need not be text:
// its sorting into arguments, opened files and links, and the JSON the links are handed on in,
// which must read back as exactly the links that are UTF-8 text, in order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/src/json/utf8.hpp"
#include "framework/fuzz/support.hpp"
#include "framework/src/launch.hpp"

namespace {

using namespace pimo_framework::launch;

constexpr std::string_view kScheme = "app.pimo.capture";

using pimo_launch_fuzz::check;

bool is_link(std::string_view argument) {
    if (argument.size() <= kScheme.size() || argument[kScheme.size()] != ':')
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = argument[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kScheme[i])
            return false;
    }
    return true;
}

}  // namespace

// The first byte says whether the launch is a later one, with a working folder; the rest is the
// command line, its arguments separated by NUL bytes (which no argument can hold).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool is_second = data[0] & 1;
    const std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> argv;
    for (std::size_t start = 0;;) {
        const std::size_t end = line.find('\0', start);
        argv.emplace_back(line.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }

    const auto sorted =
        sort(argv, kScheme,
             is_second ? std::optional<std::filesystem::path>("/home/u/work") : std::nullopt);
    check(sorted.arguments.size() + sorted.files.size() + sorted.links.size() <= argv.size());
    // The program's own path stays first and as it is.
    check(!sorted.arguments.empty() && sorted.arguments.front() == argv.front());
    std::vector<std::string> texts;
    for (const auto& link : sorted.links) {
        check(is_link(link));
        if (pimo_capture_core::json::utf8::is_valid(link))
            texts.push_back(link);
    }

    const auto handed = nlohmann::json::parse(links_json(sorted.links), nullptr, false);
    check(handed.is_array());
    check(handed.get<std::vector<std::string>>() == texts);
    return 0;
}
