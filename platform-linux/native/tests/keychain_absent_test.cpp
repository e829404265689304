// Its own program: the session bus a process first uses stays its bus, so a bus without a Secret
// Service cannot follow one with it in the same process.
#include <string>

#include <gtest/gtest.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/tests/secret_session.hpp"

namespace pimo_capture_native {
namespace {

std::string takeText(vq_buffer* buffer) {
    EXPECT_NE(buffer, nullptr);
    if (buffer == nullptr)
        return {};
    std::string text(ByteBuffer::from(buffer).bytes());
    vq_buffer_free(buffer);
    return text;
}

TEST(KeychainWithoutSecretService, EveryCallFailsAndNothingIsStoredInHome) {
    testing::SecretSession session(false);
    vq_buffer* data = nullptr;
    vq_buffer* error = nullptr;
    EXPECT_EQ(vq_keychain_read("app.pimo.capture", "account", &data, &error), VQ_KEYCHAIN_FAILED);
    EXPECT_EQ(data, nullptr);
    auto text = takeText(error);
    EXPECT_TRUE(text.starts_with("keychain error ")) << text;
    EXPECT_NE(text.find("org.freedesktop.secrets"), std::string::npos) << text;

    const std::string value = R"({"refreshToken":"secret"})";
    error = nullptr;
    EXPECT_FALSE(vq_keychain_write("app.pimo.capture", "account",
                                   reinterpret_cast<const uint8_t*>(value.data()),
                                   static_cast<intptr_t>(value.size()), &error));
    EXPECT_TRUE(takeText(error).starts_with("keychain error "));
    error = nullptr;
    EXPECT_FALSE(vq_keychain_delete("app.pimo.capture", "account", &error));
    EXPECT_TRUE(takeText(error).starts_with("keychain error "));

    EXPECT_EQ(testing::filesUnder(session.home()), "");
}

}  // namespace
}  // namespace pimo_capture_native
