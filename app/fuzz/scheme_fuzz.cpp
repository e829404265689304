// Feeds arbitrary bytes to what the private scheme reads from the pages; the first byte picks one.
// 0: a request's method and path (see `pimo_fuzz::parts`). 1: the body of a capture's copy, save
// or share. 2: the body of an edited-video export. Routes carry only finite selections and
// one-segment ids; an upload that reads holds exactly the pixels its source area says, and an edit
// the checks accept.
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/src/screenshot/upload.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/video_editor/upload.hpp"
#include "core/fuzz/scratch.hpp"
#include "core/src/image_edit.hpp"

namespace {

namespace protocol = pimo_capture_lib::shell::protocol;
using pimo_fuzz::check;

void route(std::string_view text) {
    const auto request = pimo_fuzz::parts(text, 2);
    const auto parsed = protocol::Route::parse(request[0], request[1]);
    if (!parsed)
        return;
    std::visit(
        [](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (requires { r.request.selection; }) {
                const auto& selection = r.request.selection;
                check(std::isfinite(selection.x) && std::isfinite(selection.y) &&
                      std::isfinite(selection.width) && std::isfinite(selection.height));
            } else if constexpr (std::is_same_v<R, protocol::route::ShareThumbnail>) {
                check(r.id.find('/') == std::string::npos);
            }
        },
        static_cast<const protocol::Route::variant&>(*parsed));
}

void capture_upload(std::string_view body) {
    namespace upload_form = pimo_capture_lib::screenshot::upload;
    auto upload = upload_form::read_upload(std::vector<std::uint8_t>(body.begin(), body.end()));
    if (!upload)
        return;
    check(pimo_capture_core::image_edit::validate_edit(upload->metadata.edit.text).has_value());
    const auto& area = upload->metadata.source_area;
    if (upload->image)
        check(upload->image->width() == area.width && upload->image->height() == area.height);
}

void video_export(std::string_view body) {
    namespace upload = pimo_capture_lib::video_editor::upload;
    const auto read =
        upload::read({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    if (!read)
        return;
    const auto& overlays = read->request.plan.overlays;
    check(read->overlays.size() == overlays.size());
    for (std::size_t i = 0; i < overlays.size(); ++i)
        check(read->overlays[i].width() == overlays[i].width &&
              read->overlays[i].height() == overlays[i].height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pimo_fuzz::by_first_byte(data, size, route, capture_upload, video_export);
    return 0;
}
