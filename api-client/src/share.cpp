#include "api-client/src/share.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_api_client::share {

namespace {
constexpr std::string_view kModule = "pimo_capture_api_client::share";
}

void json_form(json::Record<Listed>& form) {
    form.type("Listed", kModule);
    form.field("id", &Listed::id);
    form.field("url", &Listed::url);
    form.field("image_url", &Listed::image_url);
    form.field("thumbnail_url", &Listed::thumbnail_url);
    form.field("size", &Listed::size);
    form.field("width", &Listed::width);
    form.field("height", &Listed::height);
    form.field("created_at", &Listed::created_at);
    form.field("expires_at", &Listed::expires_at);
}

void json_form(json::Record<Page>& form) {
    form.type("Page", kModule);
    form.field("shares", &Page::shares);
    form.field("next", &Page::next);
}

}  // namespace pimo_capture_api_client::share
