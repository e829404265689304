// The Shared Links list's records for the pages: one link as a row shows it, and one page of the
// list; and the conversion of a shared file into its row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json/form.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_lib::shared_links {

/// One share, as the list shows it.
struct ShareItem {
    std::string id;
    std::string url;
    std::uint32_t size = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string created_at;
    std::optional<std::string> expires_at;
    pimo_capture_core::share::ShareExpiry expiry = pimo_capture_core::share::ShareExpiry::Never;
    bool operator==(const ShareItem&) const = default;
};

/// One page of the Shared Links list.
struct SharesPageView {
    std::vector<ShareItem> shares;
    std::optional<std::string> next;
    bool operator==(const SharesPageView&) const = default;
};

// The row of `file`: its size capped at 4,294,967,295, its dates as RFC 3339 text in UTC and the
// expiry choice they stand for.
ShareItem item(const pimo_capture_core::share::SharedFile& file);

void json_form(pimo_capture_core::json::Record<ShareItem>& form);
void json_form(pimo_capture_core::json::Record<SharesPageView>& form);

}  // namespace pimo_capture_lib::shared_links
