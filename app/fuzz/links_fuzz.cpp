// Fuzzes what becomes of a link handed to the running program: from a launch's bytes through the
// framework's JSON of its links, or from any JSON text in that place, through `on_links` to the
// reading of a sign-in callback, whose code and state are exactly what its query says; and the
// query reader on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/src/url.hpp"
#include "app/src/account/records.hpp"
#include "app/src/launch/links.hpp"
#include "framework/fuzz/support.hpp"
#include "framework/src/launch.hpp"

namespace {

using namespace pimo_capture_lib;

using pimo_launch_fuzz::check;

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\0', start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

void sign_in(const std::string& link) {
    const auto callback = account::read_callback(link);
    if (!callback)
        return;
    const auto url = pimo_capture_api_client::url::Url::parse(link);
    check(url && url->scheme() == "app.pimo.capture" && url->path() == "/auth/callback" &&
          url->query());
    check(account::query_param(*url->query(), "code") == callback->code);
    check(account::query_param(*url->query(), "state") == callback->state);
}

void handed(const std::string& urls_json) {
    for (const auto& link : launch::links::on_links(urls_json)) {
        check(!link.starts_with("file:"));
        sign_in(link);
    }
}

}  // namespace

// The first byte chooses the input: a launch's command line (arguments separated by NUL), the
// JSON of links as it stands, or a parameter name, a NUL and a query.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            auto sorted = pimo_framework::launch::sort(split(input), "app.pimo.capture", {});
            handed(pimo_framework::launch::links_json(sorted.links));
            break;
        }
        case 1:
            handed(std::string(input));
            break;
        default: {
            const std::size_t split_at = input.find('\0');
            const std::string_view name = input.substr(0, split_at);
            const std::string_view query = split_at == std::string_view::npos
                                               ? std::string_view()
                                               : input.substr(split_at + 1);
            if (auto value = account::query_param(query, name))
                check(value->size() <= query.size());
            break;
        }
    }
    return 0;
}
