/*
 * Turns a shared file into the row a page shows, and describes both list records to the JSON layer
 * under fixed key names. `item` does the narrowing and date formatting, so the forms only bind
 * keys to members that are already in display form.
 */
#include "app/src/shared_links/records.hpp"

#include <algorithm>
#include <limits>

#include "core/src/json.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_lib::shared_links {

namespace {
constexpr std::string_view kModule = "pimo_capture_lib::shared_links";
}

ShareItem item(const pimo_capture_core::share::SharedFile& file) {
    namespace time = pimo_capture_core::time;
    // Held as 64 bits so that the comparison happens before the cast: a size of 4,294,967,296
    // becomes 4,294,967,295, where a bare cast would wrap it to 0.
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    ShareItem row{
        .id = file.id,
        .url = file.url,
        .size = static_cast<std::uint32_t>(std::min(file.size, kLargest)),
        .width = file.width,
        .height = file.height,
        .created_at = time::format_rfc3339_utc(file.created_at),
        .expires_at = std::nullopt,
        .expiry = pimo_capture_core::share::expiry_between(file.created_at, file.expires_at),
    };
    // A file without an end date keeps the `nullopt` set above, which a page reads as a link that
    // never expires.
    if (file.expires_at)
        row.expires_at = time::format_rfc3339_utc(*file.expires_at);
    return row;
}

void json_form(pimo_capture_core::json::Record<ShareItem>& form) {
    form.type("ShareItem", kModule, "One share, as the list shows it.");
    form.field("id", &ShareItem::id);
    form.field("url", &ShareItem::url).doc("The link people open.");
    form.field("size", &ShareItem::size).doc("Bytes of the image.");
    form.field("width", &ShareItem::width);
    form.field("height", &ShareItem::height);
    form.field("created_at", &ShareItem::created_at)
        .doc("RFC 3339, e.g. `2026-10-05T01:02:03.456Z`.");
    form.field("expires_at", &ShareItem::expires_at)
        .doc("RFC 3339; `null` when the link never expires.");
    form.field("expiry", &ShareItem::expiry)
        .doc("The choice of how long the link works that its dates come from.");
}

void json_form(pimo_capture_core::json::Record<SharesPageView>& form) {
    form.type("SharesPageView", kModule, "One page of the Shared Links list.");
    form.field("shares", &SharesPageView::shares);
    // Handing back a missing value asks for the first page again, so a caller must stop when this
    // is `null`.
    form.field("next", &SharesPageView::next)
        .doc("Pass back as `before` for the next page; `null` on the last one.");
}

}  // namespace pimo_capture_lib::shared_links
