// Fuzzes the web address parser with addresses as they come from the service (pictures, links):
// it never crashes, and what it writes reads back to the same text, also after the path is
// replaced and query pairs are appended the way the endpoint calls do.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api-client/src/url.hpp"

namespace {

using pimo_capture_api_client::url::Url;

void check(bool holds) {
    if (!holds)
        std::abort();
}

void reads_back(const Url& url) {
    const std::string text = url.text();
    const auto again = Url::parse(text);
    check(again.has_value());
    check(again->text() == text);
    check(again->origin().opaque == url.origin().opaque);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = Url::parse(input);
    if (!url)
        return 0;
    reads_back(*url);
    url->set_path("/shares/x");
    url->append_query_pairs({{"before", input}});
    reads_back(*url);
    return 0;
}
