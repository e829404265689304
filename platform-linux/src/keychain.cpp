/*
 * Keeps one account in the keyring as JSON, under a fixed pair of names shared by reading, writing
 * and deleting. Each call makes one bridge request and turns a native failure into a platform
 * error, with a fixed text as fallback. Loading treats a missing item and an undecodable one
 * alike, as success without an account, so callers see an error only when the keyring itself could
 * not be read. The `LinuxPlatform` methods forward here and touch none of the object's state.
 */
#include "platform-linux/src/keychain.hpp"

#include <cctype>
#include <string>

#include "core/src/log.hpp"
#include "platform-linux/src/bridge_json.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"

namespace pimo_capture_platform_linux::keychain {

using pimo_capture_core::Result;
using pimo_capture_core::ports::StoredAccount;

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_platform_linux::keychain";
// Together these two names address the item; changing either makes an account stored earlier
// unreachable.
constexpr const char* kService = "app.pimo.capture";
constexpr const char* kAccount = "account";

// What kind of fault a reader error is ("invalid type", "missing field") and where: its message
// can quote the value, and the value holds the refresh token.
std::string fault_without_contents(const pimo_capture_core::json::ReadError& error) {
    // Keeps only the leading letters and spaces, since quoted contents follow punctuation:
    // `invalid type: string "abc"` stops at the colon and gives "invalid type"; a backtick after
    // "missing field " also stops it, and the trailing space is then trimmed. The cast is needed
    // because `isalpha` is undefined for negative `char` values.
    const auto& message = error.message();
    std::size_t end = 0;
    while (end < message.size() &&
           (std::isalpha(static_cast<unsigned char>(message[end])) || message[end] == ' '))
        ++end;
    auto kind = message.substr(0, end);
    while (!kind.empty() && kind.back() == ' ')
        kind.pop_back();
    if (auto position = error.position())
        return fmt::format("{} at line {} column {}", kind, position->line, position->column);
    return kind;
}

}  // namespace

Result<std::optional<StoredAccount>> load_account() {
    ffi::ReplyBuffer data;
    ffi::ReplyBuffer error;
    auto code = vq_keychain_read(kService, kAccount, data.slot(), error.slot());
    if (code == VQ_KEYCHAIN_MISSING)
        return std::nullopt;
    if (code != VQ_KEYCHAIN_FOUND)
        return std::unexpected(ffi::buffer_error(error, "could not read the keychain"));
    // An absent or uncopyable buffer becomes empty text and goes through the JSON reader like
    // other bytes, rather than returning a keyring error.
    auto bytes = data.read().value_or("");
    auto account = pimo_capture_core::json::read<StoredAccount>(bytes);
    if (!account) {
        pimo_capture_core::log::warn(kLogTarget, "ignoring an unreadable stored account: {}",
                                     fault_without_contents(account.error()));
        // The item itself is left in the keyring.
        return std::nullopt;
    }
    return std::move(*account);
}

Result<void> save_account(const StoredAccount& account) {
    auto json = bridge_json::write(account);
    // Serialization comes first, so a failure here leaves the stored item untouched.
    if (!json)
        return std::unexpected(platform(json.error().text()));
    ffi::ReplyBuffer error;
    // The length is passed explicitly, so the bytes need no terminator.
    if (!vq_keychain_write(kService, kAccount, reinterpret_cast<const uint8_t*>(json->data()),
                           static_cast<intptr_t>(json->size()), error.slot()))
        return std::unexpected(ffi::buffer_error(error, "could not write to the keychain"));
    return {};
}

Result<void> delete_account() {
    ffi::ReplyBuffer error;
    if (!vq_keychain_delete(kService, kAccount, error.slot()))
        return std::unexpected(ffi::buffer_error(error, "could not delete from the keychain"));
    return {};
}

}  // namespace pimo_capture_platform_linux::keychain

namespace pimo_capture_platform_linux {

using pimo_capture_core::Result;
using pimo_capture_core::ports::StoredAccount;

Result<std::optional<StoredAccount>> LinuxPlatform::load_account() {
    return keychain::load_account();
}

Result<void> LinuxPlatform::save_account(const StoredAccount& account) {
    return keychain::save_account(account);
}

Result<void> LinuxPlatform::delete_account() {
    return keychain::delete_account();
}

}  // namespace pimo_capture_platform_linux
