#include "platform-linux/src/screenshot_save.hpp"

#include <memory>

#include "platform-linux/src/ffi.hpp"

namespace pimo_capture_platform_linux::screenshot_save {

void* reply_context(SaveReply reply) {
    return new SaveReply(std::move(reply));
}

void drop_reply(void* context) noexcept {
    delete static_cast<SaveReply*>(context);
}

void on_choice(void* context, const char* path) noexcept {
    std::unique_ptr<SaveReply> reply(static_cast<SaveReply*>(context));
    if (!reply)
        return;
    std::optional<std::filesystem::path> chosen;
    if (path != nullptr)
        chosen = std::filesystem::path(ffi::lossy_text(path));
    ffi::guard("screenshot save", [&] { (*reply)(std::move(chosen)); });
}

}  // namespace pimo_capture_platform_linux::screenshot_save
