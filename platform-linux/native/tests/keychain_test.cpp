/*
 * Runs the C keychain calls against a Secret Service session and checks the outcome through the
 * calls themselves and through `secret-tool`. The helpers turn reply buffers into optional
 * strings, where an empty optional means the call left a null buffer, so tests can compare data
 * and error texts directly. The tests share one session and one item, which is deleted before each
 * of them.
 */
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/tests/secret_session.hpp"

namespace pimo_capture_native {
namespace {

// `searchItems` spells out both values again in its command, so a change here must be made there
// too.
constexpr const char* kService = "app.pimo.capture";
constexpr const char* kAccount = "account";

// Takes a reply buffer's bytes and frees it; none for a null slot.
std::optional<std::string> take(vq_buffer* buffer) {
    if (buffer == nullptr)
        return std::nullopt;
    // The bytes are copied into the string before the buffer is freed, so the result does not
    // depend on it.
    std::string bytes(ByteBuffer::from(buffer).bytes());
    vq_buffer_free(buffer);
    return bytes;
}

struct ReadReply {
    std::int32_t code;
    std::optional<std::string> data;
    std::optional<std::string> error;
};

ReadReply readItem() {
    // Slots start out dirty: the call must clear them itself.
    auto* dirty = reinterpret_cast<vq_buffer*>(0x1);
    // A slot the call left untouched would reach `take` as the non-null 0x1 and be read as a
    // buffer, most likely crashing the test.
    vq_buffer* data = dirty;
    vq_buffer* error = dirty;
    auto code = vq_keychain_read(kService, kAccount, &data, &error);
    return {code, take(data), take(error)};
}

// Returns the error text, or nothing on success. The check inside ties the two results together:
// success must come without an error, and failure with one.
std::optional<std::string> writeItem(const std::string& value) {
    vq_buffer* error = nullptr;
    // The length is passed separately, so zero bytes inside the value do not end it and an empty
    // value is a valid pointer with length 0.
    bool ok = vq_keychain_write(kService, kAccount, reinterpret_cast<const uint8_t*>(value.data()),
                                static_cast<intptr_t>(value.size()), &error);
    auto text = take(error);
    EXPECT_EQ(ok, !text.has_value());
    return text;
}

std::optional<std::string> deleteItem() {
    vq_buffer* error = nullptr;
    bool ok = vq_keychain_delete(kService, kAccount, &error);
    auto text = take(error);
    EXPECT_EQ(ok, !text.has_value());
    return text;
}

// What `secret-tool search` lists for the item's attributes, one item per "[" line.
std::string searchItems() {
    std::string output;
    // Error output is merged into the listing, so a complaint from the tool shows up in the
    // failure message of a test that prints it.
    FILE* pipe =
        popen("secret-tool search --all service app.pimo.capture account account 2>&1", "r");
    char chunk[512];
    while (auto count = fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, count);
    pclose(pipe);
    return output;
}

int itemCount(const std::string& listing) {
    int count = 0;
    // Finds each "[" that follows a line break, stepping past every match; one at the very start
    // has no break before it and is added afterwards. "[a]\nx\n[b]" gives 1 + 1 = 2.
    for (std::size_t at = 0; (at = listing.find("\n[", at)) != std::string::npos; ++at)
        ++count;
    return count + (listing.starts_with("[") ? 1 : 0);
}

// One session per process: libsecret keeps the first session bus it used for the process's life.
class Keychain : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { session_ = new testing::SecretSession(true); }
    static void TearDownTestSuite() {
        delete session_;
        session_ = nullptr;
    }
    // Relies on deleting an absent item being a success. If it fails, the test body is not run,
    // which is what would happen to a test placed after the one that locks the collection.
    void SetUp() override { ASSERT_EQ(deleteItem(), std::nullopt); }

    static inline testing::SecretSession* session_ = nullptr;
};

TEST_F(Keychain, WriteReadReplaceAndDeleteOneItem) {
    auto missing = readItem();
    EXPECT_EQ(missing.code, VQ_KEYCHAIN_MISSING);
    EXPECT_FALSE(missing.data);
    EXPECT_FALSE(missing.error);

    EXPECT_EQ(writeItem(R"({"refreshToken":"first"})"), std::nullopt);
    auto found = readItem();
    EXPECT_EQ(found.code, VQ_KEYCHAIN_FOUND);
    EXPECT_EQ(found.data, R"({"refreshToken":"first"})");
    EXPECT_FALSE(found.error);

    EXPECT_EQ(writeItem(R"({"refreshToken":"second"})"), std::nullopt);
    EXPECT_EQ(readItem().data, R"({"refreshToken":"second"})");
    auto listing = searchItems();
    // A single item shows that the second write replaced the first instead of adding a duplicate
    // with the same attributes.
    EXPECT_EQ(itemCount(listing), 1) << listing;
    EXPECT_NE(listing.find("label = Pimo Capture account"), std::string::npos) << listing;

    EXPECT_EQ(deleteItem(), std::nullopt);
    EXPECT_EQ(deleteItem(), std::nullopt);
    EXPECT_EQ(readItem().code, VQ_KEYCHAIN_MISSING);
    EXPECT_EQ(itemCount(searchItems()), 0);
}

TEST_F(Keychain, ZeroByteValueReadsBackFoundAndEmpty) {
    EXPECT_EQ(writeItem(""), std::nullopt);
    auto found = readItem();
    EXPECT_EQ(found.code, VQ_KEYCHAIN_FOUND);
    // An empty string is not an empty optional: a stored value of zero bytes must return a buffer,
    // unlike a missing item.
    EXPECT_EQ(found.data, "");
}

TEST_F(Keychain, BinaryValueComesBackByteForByte) {
    // The explicit length is needed because the value begins with a zero byte, which would
    // otherwise make an empty string. The byte 0xff also keeps it from being valid UTF-8.
    std::string value("\0\xff{\x80}", 5);
    EXPECT_EQ(writeItem(value), std::nullopt);
    EXPECT_EQ(readItem().data, value);
}

// Last in this suite: the collection stays locked, and nothing here can unlock it again.
TEST_F(Keychain, ALockedCollectionFailsEveryCallWithoutAPrompt) {
    // The item has to exist first, so that the failed read below is due to the lock and not to a
    // missing item.
    ASSERT_EQ(writeItem("stored"), std::nullopt);
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(collection, nullptr);
    GList* objects = g_list_append(nullptr, collection);
    // The result is the number of objects locked. Freeing the list afterwards releases only its
    // nodes, so the collection needs its own unref.
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr), 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);

    auto read = readItem();
    EXPECT_EQ(read.code, VQ_KEYCHAIN_FAILED);
    EXPECT_FALSE(read.data);
    EXPECT_EQ(read.error, "keychain error 2: the keyring is locked");
    EXPECT_EQ(writeItem("replaced"), "keychain error 2: the keyring is locked");
    EXPECT_EQ(deleteItem(), "keychain error 2: the keyring is locked");
}

}  // namespace
}  // namespace pimo_capture_native
