// Feeds arbitrary bytes to the adapter as what the native module and the keyring hand it; the first
// byte picks one. 0: the application name and title of a listed window. 1: the stored account's
// item. 2: a recording project's layer information. The fake native library stands in for the real
// one. Windows that read go to the pages as JSON; an account that reads is written back to the
// keyring as one that reads the same; layer information that reads writes back to text that reads
// the same.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/fuzz/scratch.hpp"
#include "core/src/json.hpp"
#include "core/src/video_edit/layers.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/tests/support/fake_native.hpp"
#include "project-storage/src/store.hpp"

namespace {

namespace core = pimo_capture_core;
namespace json = core::json;
namespace fake_native = pimo_capture_platform_linux::fake_native;
using pimo_capture_platform_linux::LinuxPlatform;
using pimo_fuzz::check;

LinuxPlatform& platform() {
    static const auto adapter =
        LinuxPlatform::with_documents(std::make_shared<pimo_capture_project_storage::DocumentStore>(
            pimo_fuzz::scratch() / "store"));
    return *adapter;
}

void window_list(std::string_view texts) {
    const auto half = texts.size() / 2;
    fake_native::state().windows = {{{1},
                                     {0, 0, 100, 100},
                                     std::string(texts.substr(0, half)),
                                     std::string(texts.substr(half))}};
    const auto windows = platform().visible_windows();
    check(windows.has_value() && json::write(*windows).has_value());
}

void stored_account(std::string_view item) {
    auto& native = fake_native::state();
    native.keychain_read_code = VQ_KEYCHAIN_FOUND;
    native.keychain_value = std::string(item);
    native.keychain_written.clear();
    native.keychain_names.clear();
    const auto account = platform().load_account();
    if (!account || !*account)
        return;
    if (!platform().save_account(**account))
        return;  // a profile that is not UTF-8 cannot be written
    check(native.keychain_written.size() == 1);
    native.keychain_value = native.keychain_written.front();
    check(platform().load_account() == account);
}

void layer_info(std::string_view reply) {
    fake_native::state().project_layers_reply = std::string(reply);
    const auto info = platform().recording_layers(pimo_fuzz::scratch() / "manifest.json");
    if (!info || !*info)
        return;
    namespace layers = core::video_edit::layers;
    (void)(*info)->defaults.validate();
    const auto again =
        json::read<std::optional<layers::RecordingLayerInfo>>(json::write(*info).value());
    check(again.has_value() && *again == *info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pimo_fuzz::quiet_log();
    pimo_fuzz::by_first_byte(data, size, window_list, stored_account, layer_info);
    return 0;
}
