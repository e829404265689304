/*
 * Checks the byte buffer behind the vq_buffer functions and the writer of error text into a
 * caller's fixed array. A buffer is made from a string or by storing an error reply in a slot,
 * then read back and freed with vq_buffer_free. Both table tests prefill the target with a known
 * byte, so a write outside the expected range shows up.
 */
#include "platform-linux/native/src/support/ByteBuffer.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pimo_capture_native {
namespace {

TEST(ByteBuffer, CopiesOnlyAtTheExactLength) {
    struct Case {
        std::string bytes;
        intptr_t length;
        bool copied;
    };
    const Case cases[] = {
        {"", 0, true},
        {"", 1, false},
        {"abc", 3, true},
        {"abc", 2, false},
        {"abc", 4, false},
        {"abc", -1, false},
        {std::string("a\0b", 3), 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bytes " << c.bytes.size() << ", length " << c.length);
        vq_buffer* buffer = ByteBuffer::retained(c.bytes);
        EXPECT_EQ(vq_buffer_len(buffer), static_cast<intptr_t>(c.bytes.size()));
        // Copying "abc" must leave destination[3] at 0xAA, and a refused length must leave the
        // whole vector as it was. Rows must stay under eight bytes for that index to exist.
        std::vector<uint8_t> destination(8, 0xAA);
        EXPECT_EQ(vq_buffer_copy(buffer, destination.data(), c.length), c.copied);
        if (c.copied) {
            EXPECT_EQ(std::memcmp(destination.data(), c.bytes.data(), c.bytes.size()), 0);
            EXPECT_EQ(destination[c.bytes.size()], 0xAA);
        } else {
            EXPECT_EQ(destination, std::vector<uint8_t>(8, 0xAA));
        }
        vq_buffer_free(buffer);
    }
}

TEST(ByteBuffer, ErrorReplyHoldsTheTextWithoutTerminator) {
    vq_buffer* slot = nullptr;
    storeErrorReply(&slot, "no such item");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(ByteBuffer::from(slot).bytes(), "no such item");
    vq_buffer_free(slot);
}

TEST(WriteError, CutsToTheCapacityAndTerminates) {
    struct Case {
        std::string message;
        intptr_t capacity;
        std::string buffer;  // all eight bytes afterwards; the buffer starts as "########"
    };
    // The capacity includes the terminator: 8 keeps seven letters of "abcdefghij", and 1 leaves
    // room for the zero alone.
    const Case cases[] = {
        {"failed", 0, "########"},
        {"failed", 1, std::string("\0#######", 8)},
        {"ok", 8, std::string("ok\0#####", 8)},
        {"abcdefghij", 8, std::string("abcdefg\0", 8)},
        // "h" then the two bytes of U+00E9: capacity 3 keeps "h" and the first byte of it.
        {"h\xC3\xA9llo", 3, std::string("h\xC3\0#####", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << " in " << c.capacity);
        std::string buffer(8, '#');
        writeError(c.message, buffer.data(), c.capacity);
        EXPECT_EQ(buffer, c.buffer);
    }
    // A null target must be tolerated even with a positive capacity.
    writeError("ignored", nullptr, 16);
}

}  // namespace
}  // namespace pimo_capture_native
