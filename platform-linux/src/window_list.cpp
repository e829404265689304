#include "platform-linux/src/window_list.hpp"

#include "core/src/json.hpp"
#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::window_list {

using pimo_capture_core::Error;
using pimo_capture_core::window::WindowInfo;

void json_form(pimo_capture_core::json::Record<WindowRecord>& form) {
    form.type("WindowRecord", "pimo_capture_platform_linux::window_list");
    form.field("id", &WindowRecord::id);
    form.field("x", &WindowRecord::x);
    form.field("y", &WindowRecord::y);
    form.field("width", &WindowRecord::width);
    form.field("height", &WindowRecord::height);
    form.field("app_name", &WindowRecord::app_name);
    form.field("title", &WindowRecord::title);
}

pimo_capture_core::Result<std::vector<WindowInfo>> read_windows(std::string_view reply) {
    auto records = pimo_capture_core::json::read<std::vector<WindowRecord>>(reply);
    if (!records)
        return std::unexpected(Error::platform("window list: " + records.error().text()));
    std::vector<WindowInfo> windows;
    windows.reserve(records->size());
    for (auto& record : *records) {
        windows.push_back({{record.id},
                           {record.x, record.y, record.width, record.height},
                           std::move(record.app_name),
                           std::move(record.title)});
    }
    return windows;
}

pimo_capture_core::Result<std::vector<WindowInfo>> visible_windows() {
    ffi::ReplyBuffer reply;
    if (!vq_list_windows(reply.slot()))
        return std::unexpected(Error::platform("window list encoding failed"));
    auto bytes = reply.read();
    if (!bytes)
        return std::unexpected(Error::platform("window list copy"));
    return read_windows(*bytes);
}

}  // namespace pimo_capture_platform_linux::window_list
