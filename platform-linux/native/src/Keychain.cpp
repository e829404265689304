/*
 * Keeps secrets in the desktop's secret store through libsecret, each found by a service and an
 * account. The C functions at the end make both names well-formed UTF-8, call the matching C++
 * function and turn its result into a return code or flag plus reply buffers. The libsecret calls
 * are synchronous, so the calling thread waits until the store answers.
 */
#include "platform-linux/native/src/Keychain.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/ByteBuffer.hpp"
#include "platform-linux/native/src/Utf8.hpp"

namespace pimo_capture_native::keychain {

namespace {

// Items are found by service and account alone, like a generic password.
const SecretSchema* schema() {
    // The two attribute names are part of how stored items are found: renaming one would leave
    // existing items out of reach. The entry with the null name ends the list.
    static const SecretSchema instance = {
        "app.pimo.capture.Account",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &instance;
}

// Takes over `error` and frees it, so callers must not touch it afterwards. Null is accepted and
// gives the text with code 0.
KeychainError failure(GError* error) {
    auto text = error != nullptr
                    ? fmt::format("keychain error {}: {}", error->code, error->message)
                    : std::string("keychain error 0: unknown error");
    g_clear_error(&error);
    return text;
}

}  // namespace

std::expected<std::optional<std::string>, KeychainError> keychainRead(const std::string& service,
                                                                      const std::string& account) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
        nullptr);
    // The error is checked first because the lookup returns null both on failure and when no item
    // matches.
    if (error != nullptr)
        return std::unexpected(failure(error));
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    // The bytes belong to `value`, so they are copied before it is released. Copying by length
    // keeps zero bytes inside the secret.
    const gchar* bytes = secret_value_get(value, &length);
    std::string copy(bytes, length);
    secret_value_unref(value);
    return copy;
}

std::expected<void, KeychainError> keychainWrite(const std::string& service,
                                                 const std::string& account,
                                                 const std::string& bytes) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    // An item with the same service and account is updated, not duplicated. The null after the
    // last attribute ends the argument list.
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, value, nullptr, &error, "service",
        service.c_str(), "account", account.c_str(), nullptr);
    // Released before the result is looked at, so the success and failure paths both free it.
    secret_value_unref(value);
    if (!stored)
        return std::unexpected(failure(error));
    return {};
}

std::expected<void, KeychainError> keychainDelete(const std::string& service,
                                                  const std::string& account) {
    GError* error = nullptr;
    // The returned flag only tells whether something was removed and is ignored: deleting an item
    // that does not exist counts as success.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr)
        return std::unexpected(failure(error));
    return {};
}

}  // namespace pimo_capture_native::keychain

using namespace pimo_capture_native;

extern "C" {

// Both outputs are cleared first, so a missing item leaves the two of them null and is told apart
// by the return code alone.
VQ_API int32_t vq_keychain_read(const char* service, const char* account, vq_buffer** data,
                                vq_buffer** error) {
    *data = nullptr;
    *error = nullptr;
    auto read = keychain::keychainRead(utf8::lossy(service), utf8::lossy(account));
    if (!read) {
        storeErrorReply(error, read.error());
        return VQ_KEYCHAIN_FAILED;
    }
    // The outer result carries failure and the inner optional absence, so an item with an empty
    // value still counts as found.
    if (!*read)
        return VQ_KEYCHAIN_MISSING;
    *data = ByteBuffer::retained(std::move(**read));
    return VQ_KEYCHAIN_FOUND;
}

VQ_API bool vq_keychain_write(const char* service, const char* account, const uint8_t* bytes,
                              intptr_t length, vq_buffer** error) {
    *error = nullptr;
    // Built from pointer and length, since the secret may contain zero bytes.
    std::string value(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    auto written = keychain::keychainWrite(utf8::lossy(service), utf8::lossy(account), value);
    if (!written)
        storeErrorReply(error, written.error());
    return written.has_value();
}

VQ_API bool vq_keychain_delete(const char* service, const char* account, vq_buffer** error) {
    *error = nullptr;
    auto deleted = keychain::keychainDelete(utf8::lossy(service), utf8::lossy(account));
    if (!deleted)
        storeErrorReply(error, deleted.error());
    return deleted.has_value();
}

}  // extern "C"
