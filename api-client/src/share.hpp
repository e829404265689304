// The share calls' side of the wire: the records the service answers with (`Listed`, `Page`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json/fwd.hpp"

namespace pimo_capture_api_client::share {

namespace json = pimo_capture_core::json;

// One shared link as the service describes it; its dates are RFC 3339 text.
struct Listed {
    std::string id;
    std::string url;
    std::string image_url;
    std::string thumbnail_url;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string created_at;
    std::optional<std::string> expires_at;
};

// One page of the account's links, and the cursor of the next.
struct Page {
    std::vector<Listed> shares;
    std::optional<std::string> next;
};

void json_form(json::Record<Listed>& form);
void json_form(json::Record<Page>& form);

}  // namespace pimo_capture_api_client::share
