#include "app/src/launch/links.hpp"

#include "core/src/json.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_lib::launch::links {

namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::setup";

}  // namespace

std::vector<std::string> on_links(const std::string& urls_json) {
    auto urls = pimo_capture_core::json::read<std::vector<std::string>>(urls_json);
    if (!urls)
        return {};
    std::vector<std::string> handed;
    for (auto& url : *urls) {
        if (url.substr(0, url.find(':')) == "file")
            continue;
        // The account's sign-in link handler takes them. A sign-in link carries its one-time
        // code, so the link itself is never logged.
        log::info(kTarget, "link received");
        handed.push_back(std::move(url));
    }
    return handed;
}

}  // namespace pimo_capture_lib::launch::links
