/*
 * Reads, writes and deletes secrets in the desktop's Secret Service through libsecret's blocking
 * calls, keyed by a service and an account. Each operation opens the service, searches for
 * matching items, checks for locks and then acts on what was found. Reading and writing use the
 * first match, while deleting goes through all of them. Failures come back as text in the
 * unexpected value, and an absent item is not an error: reading answers nothing, writing creates
 * one, deleting succeeds.
 */
#include "platform-linux/native/src/system/Keychain.hpp"

#include <memory>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

namespace pimo_capture_native::keychain {

namespace {

// Items are found by service and account alone, like a generic password.
const SecretSchema* schema() {
    // The null name ends the attribute list. Without the name match, an item stored under another
    // schema name is found too when both attributes agree.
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

// Takes ownership of the error and frees it after copying its message. A null error gives
// "keychain error 0: unknown error".
KeychainError failure(GError* error) {
    auto text = error != nullptr ? fmt::format("keychain error {}: {}", error->code, error->message)
                                 : std::string("keychain error 0: unknown error");
    g_clear_error(&error);
    return text;
}

KeychainError lockedFailure() {
    return fmt::format("keychain error {}: {}", static_cast<int>(SECRET_ERROR_IS_LOCKED),
                       "the keyring is locked");
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Items = std::unique_ptr<GList, ItemsFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The Secret Service of the session bus, with a session for passing secrets. Nothing here ever
// prompts: a locked collection is reported, not unlocked.
std::expected<Service, KeychainError> service() {
    GError* error = nullptr;
    SecretService* opened = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (opened == nullptr)
        return std::unexpected(failure(error));
    return Service(opened);
}

// The item's attributes, borrowing the texts: free the table before they go.
GHashTable* attributesOf(const std::string& name, const std::string& account) {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(name.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return attributes;
}

// The items of (service, account) in every collection, locked ones included.
std::expected<Items, KeychainError> findItems(SecretService* secrets, const std::string& name,
                                              const std::string& account, bool loadSecrets) {
    GHashTable* attributes = attributesOf(name, account);
    // SECRET_SEARCH_ALL returns every match instead of just one, which deletion and the lock check
    // rely on; secrets are loaded only for a read.
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    GError* error = nullptr;
    GList* items =
        secret_service_search_sync(secrets, schema(), attributes, flags, nullptr, &error);
    // The table was created without free functions, so this releases the table and leaves the
    // caller's strings alone.
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(failure(error));
    }
    return Items(items);
}

// The service and the items of (service, account): the look-up each keychain call starts with.
struct Found {
    // Members are destroyed in reverse order, so the items are released before the service they
    // came from.
    Service secrets;
    Items items;
};

std::expected<Found, KeychainError> lookUp(const std::string& name, const std::string& account,
                                           bool loadSecrets) {
    auto secrets = service();
    if (!secrets)
        return std::unexpected(secrets.error());
    auto items = findItems(secrets->get(), name, account, loadSecrets);
    if (!items)
        return std::unexpected(items.error());
    return Found{std::move(*secrets), std::move(*items)};
}

// One locked match is enough to answer true; an empty list answers false, which lets a write go on
// to create the item.
bool anyLocked(const Items& items) {
    for (GList* at = items.get(); at != nullptr; at = at->next)
        if (secret_item_get_locked(SECRET_ITEM(at->data)))
            return true;
    return false;
}

}  // namespace

std::expected<std::optional<std::string>, KeychainError> keychainRead(const std::string& service,
                                                                      const std::string& account) {
    auto found = lookUp(service, account, true);
    if (!found)
        return std::unexpected(found.error());
    if (!found->items)
        return std::nullopt;
    // Only the first match is examined: if it is locked the read fails, even when a later match is
    // unlocked.
    auto* item = SECRET_ITEM(found->items.get()->data);
    if (secret_item_get_locked(item))
        return std::unexpected(lockedFailure());
    // Null when the item's secret was not loaded; the read then answers nothing, as for an absent
    // item.
    Value value(secret_item_get_secret(item));
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copied with its length, so null bytes survive, and before the value that owns the bytes is
    // released.
    return std::string(bytes, length);
}

std::expected<void, KeychainError> keychainWrite(const std::string& service,
                                                 const std::string& account,
                                                 const std::string& bytes) {
    auto found = lookUp(service, account, false);
    if (!found)
        return std::unexpected(found.error());
    // Checked before any change, so a locked duplicate stops the write even when the first match
    // could be updated.
    if (anyLocked(found->items))
        return std::unexpected(lockedFailure());
    Value value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                 "application/octet-stream"));
    GError* error = nullptr;
    // An existing item keeps its label and attributes; only its value changes.
    if (found->items) {
        if (!secret_item_set_secret_sync(SECRET_ITEM(found->items.get()->data), value.get(),
                                         nullptr, &error))
            return std::unexpected(failure(error));
        return {};
    }
    // Reached only when no item matched; the new one goes into the default collection.
    SecretCollection* collection = secret_collection_for_alias_sync(
        found->secrets.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection == nullptr) {
        // A null collection without an error means that no collection carries the default alias.
        if (error != nullptr)
            return std::unexpected(failure(error));
        return std::unexpected(fmt::format("keychain error {}: {}",
                                           static_cast<int>(SECRET_ERROR_NO_SUCH_OBJECT),
                                           "the keyring has no default collection"));
    }
    // Kept in a variable because the collection is released before the answer is chosen.
    bool locked = secret_collection_get_locked(collection);
    GHashTable* attributes = attributesOf(service, account);
    SecretItem* created =
        locked ? nullptr
               : secret_item_create_sync(collection, schema(), attributes, kItemLabel, value.get(),
                                         SECRET_ITEM_CREATE_NONE, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(collection);
    // Tested before the null item: a locked collection skips creation and leaves no error to
    // describe.
    if (locked)
        return std::unexpected(lockedFailure());
    if (created == nullptr)
        return std::unexpected(failure(error));
    g_object_unref(created);
    return {};
}

std::expected<void, KeychainError> keychainDelete(const std::string& service,
                                                  const std::string& account) {
    auto found = lookUp(service, account, false);
    if (!found)
        return std::unexpected(found.error());
    if (anyLocked(found->items))
        return std::unexpected(lockedFailure());
    // Deletes one by one and stops at the first failure, so earlier matches stay deleted. An empty
    // list skips the loop and succeeds.
    for (GList* at = found->items.get(); at != nullptr; at = at->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error))
            return std::unexpected(failure(error));
    }
    return {};
}

}  // namespace pimo_capture_native::keychain
