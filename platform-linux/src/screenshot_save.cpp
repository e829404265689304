/*
 * Asks the native module for a PNG save sheet and hands the answer to a one-shot reply. `choose`
 * moves the reply to the heap and passes its raw pointer along as the context. Ownership follows
 * that pointer: `on_choice` takes it back for an accepted request, and `choose` itself for a
 * refused one.
 */
#include "platform-linux/src/screenshot_save.hpp"

#include <memory>

#include "platform-linux/native/bridge.h"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"

namespace pimo_capture_platform_linux::screenshot_save {

void* reply_context(SaveReply reply) {
    return new SaveReply(std::move(reply));
}

void drop_reply(void* context) noexcept {
    delete static_cast<SaveReply*>(context);
}

void on_choice(void* context, const char* path) noexcept {
    // Takes ownership first, so the box is freed on every way out.
    std::unique_ptr<SaveReply> reply(static_cast<SaveReply*>(context));
    if (!reply)
        return;
    std::optional<std::filesystem::path> chosen;
    if (path != nullptr)
        chosen = std::filesystem::path(ffi::lossy_text(path));
    // Guarded because an exception leaving this `noexcept` function would end the process.
    ffi::guard("screenshot save", [&] { (*reply)(std::move(chosen)); });
}

pimo_capture_core::Result<void> choose(GtkWindow* parent, std::uint32_t session,
                                       const std::filesystem::path& directory,
                                       std::string_view name, SaveReply reply) {
    auto folder = ffi::c_string(ffi::lossy_text(directory.native()));
    auto file = ffi::c_string(name);
    if (!folder || !file) {
        // The reply has not been boxed yet, so it is called directly.
        reply(std::nullopt);
        return std::unexpected(pimo_capture_core::Error::platform("file path contains NUL"));
    }
    void* context = reply_context(std::move(reply));
    if (!vq_choose_capture_png(parent, session, folder->c_str(), file->c_str(), context,
                               &on_choice)) {
        // `reply` was moved from above; the callable now lives in the box, which is unpacked here
        // and freed on return.
        std::unique_ptr<SaveReply> refused(static_cast<SaveReply*>(context));
        (*refused)(std::nullopt);
        return std::unexpected(pimo_capture_core::Error::cancelled());
    }
    return {};
}

}  // namespace pimo_capture_platform_linux::screenshot_save

namespace pimo_capture_platform_linux {

pimo_capture_core::Result<void> LinuxPlatform::choose_png_path(
    GtkWindow* parent, std::uint32_t session, const std::filesystem::path& directory,
    std::string_view name,
    std::move_only_function<void(std::optional<std::filesystem::path>)> reply) {
    return screenshot_save::choose(parent, session, directory, name, std::move(reply));
}

}  // namespace pimo_capture_platform_linux
