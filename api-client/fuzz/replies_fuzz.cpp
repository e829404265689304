// Feeds arbitrary bytes, as the body of an answer of the web service, to every answer decoder of
// the client (health, tokens, profile, sign-in, one share, a page of shares, any JSON) and what
// each becomes in the core; and, read as header lines, to the share status map. Nothing may crash;
// a share's dates write as text that reads back to the same instant.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api-client/src/http.hpp"
#include "api-client/src/share.hpp"
#include "api-client/src/wire.hpp"
#include "core/src/time.hpp"

namespace {

namespace api = pimo_capture_api_client;
namespace time = pimo_capture_core::time;

void check(bool holds) {
    if (!holds)
        std::abort();
}

void check_instant(time::SysTime instant) {
    const auto again = time::parse_rfc3339(time::format_rfc3339_utc(instant));
    check(again.has_value() && *again == instant);
}

void check_share(const api::share::Listed& listed) {
    const auto file = api::share::to_shared_file(listed);
    if (!file)
        return;
    check(file->id == listed.id && file->size == listed.size);
    check_instant(file->created_at);
    if (file->expires_at)
        check_instant(*file->expires_at);
}

// "Name: value" lines, as the agent hands over a head.
api::http::Headers header_lines(std::string_view text) {
    api::http::Headers headers;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos)
            headers.push_back(
                {std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)api::wire::decode<api::Health>(body);
    (void)api::wire::decode_any(body);
    if (auto tokens = api::wire::decode<api::Tokens>(body))
        check(api::wire::to_core(*tokens).expires_in >= 0);
    if (auto user = api::wire::decode<api::User>(body))
        (void)api::wire::to_core(*user);
    if (auto signed_in = api::wire::decode<api::SignedIn>(body))
        check(api::wire::to_core(*signed_in).tokens.expires_in >= 0);
    if (auto listed = api::wire::decode<api::share::Listed>(body))
        check_share(*listed);
    if (auto page = api::wire::decode<api::share::Page>(body))
        for (const auto& listed : page->shares)
            check_share(listed);

    const auto headers = header_lines(body);
    (void)api::share::retry_after(headers);
    (void)api::share::share_error(429, headers);
    return 0;
}
