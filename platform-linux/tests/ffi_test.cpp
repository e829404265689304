/*
 * Checks the helpers that turn native replies, error buffers and paths into strings and results,
 * and the guard that keeps exceptions inside a callback. Tests on the Ffi fixture take their reply
 * buffers from the fake native library, whose shared state is reset before each test and must show
 * no live buffer afterwards. The remaining tests work on plain bytes or on captured log lines and
 * need no fixture. Most tests walk a table of cases, so a new edge case is usually one more row.
 */
#include "platform-linux/src/ffi.hpp"

#include <gtest/gtest.h>

#include "core/src/log.hpp"
#include "platform-linux/tests/support/fake_native.hpp"

namespace pimo_capture_platform_linux {
namespace {

using fake_native::BufferOptions;
using pimo_capture_core::Error;
using pimo_capture_core::Result;
namespace log = pimo_capture_core::log;

class Ffi : public testing::Test {
  protected:
    void SetUp() override { fake_native::reset(); }
    // Runs after the test body, when its local ReplyBuffers are gone; a buffer that was not
    // released leaves the count above 0.
    void TearDown() override { EXPECT_EQ(fake_native::state().live_buffers, 0); }
};

TEST_F(Ffi, ReadsReplyBuffersAndFreesThemOnce) {
    struct Case {
        const char* name;
        std::string bytes;
        BufferOptions options;
        std::optional<std::string> read;
    };
    // The explicit length 3 keeps the bytes after the NUL, which a plain literal would lose. In
    // the last row 3 bytes are held but 2 reported, and the read gives nothing rather than a
    // shortened "ab".
    const Case cases[] = {
        {"empty reply", "", {}, ""},
        {"bytes", std::string("a\0b", 3), {}, std::string("a\0b", 3)},
        {"copy refused", "abc", {.copyable = false, .reported_length = {}}, std::nullopt},
        {"negative length counts as 0", "", {.copyable = true, .reported_length = -1}, ""},
        {"length that disagrees", "abc", {.copyable = true, .reported_length = 2}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so its buffer is released at the end of the pass and not
        // overwritten by the next one.
        ffi::ReplyBuffer reply;
        *reply.slot() = fake_native::make_buffer(c.bytes, c.options);
        EXPECT_EQ(reply.read(), c.read);
    }
}

TEST_F(Ffi, ReplyBytesTurnsEachFailureIntoItsText) {
    struct Case {
        const char* name;
        bool ok;
        std::optional<std::string> buffer;  // absent: the native side handed none over
        bool copyable;
        Result<std::string> expected;
    };
    // Three outcomes stay apart: a failed call gives the native text, a missing buffer the first
    // fallback, and an unreadable one the second. An empty buffer is a valid, empty reply.
    const Case cases[] = {
        {"native failure", false, std::nullopt, true,
         std::unexpected(Error::platform("The native recording session has ended"))},
        {"no buffer", true, std::nullopt, true,
         std::unexpected(Error::platform("missing recording result"))},
        {"copy refused", true, "x", false,
         std::unexpected(Error::platform("invalid recording result"))},
        {"empty reply is no missing reply", true, "", true, ""},
        {"reply", true, "/tmp/a/manifest.json", true, "/tmp/a/manifest.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ffi::ReplyBuffer reply;
        ffi::ErrorBuffer error;
        // Without a buffer the slot stays as it was constructed, which is how a missing reply
        // looks to reply_bytes.
        if (c.buffer)
            *reply.slot() = fake_native::make_buffer(
                *c.buffer, {.copyable = c.copyable, .reported_length = {}});
        // Written in every case, so the rows with ok = true also show that this text is ignored
        // unless the call failed.
        std::strcpy(error.data(), "The native recording session has ended");
        EXPECT_EQ(ffi::reply_bytes(c.ok, reply, error, "missing recording result",
                                   "invalid recording result"),
                  c.expected);
    }
}

TEST(ErrorMessage, ReadsUpToTheFirstNulAndRepairsUtf8) {
    struct Case {
        std::string buffer;
        std::string message;
    };
    // The lengths count the embedded NUL: "disk full", NUL and "junk" are 9 + 1 + 4 = 14 bytes.
    // The literal is split after \xFF because the b would otherwise be read as another hex digit.
    // A lone \xC3 at the end begins a character that never finishes and becomes one U+FFFD.
    const Case cases[] = {
        {std::string("disk full\0junk", 14), "disk full"},
        {"full buffer", "full buffer"},  // no NUL at all: read whole
        {std::string("\0abc", 4), ""},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"cut h\xC3", "cut h\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffi::error_message(c.buffer.data(), c.buffer.size()), c.message) << c.message;

    // A buffer nobody wrote to reads as an empty message, so a native failure without text still
    // gives a valid Error.
    ffi::ErrorBuffer zeroed(ffi::kShortErrorCapacity);
    EXPECT_EQ(zeroed.capacity(), 512);
    EXPECT_EQ(zeroed.error(), Error::platform(""));
}

TEST(LossyText, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The first row is a complete three-byte character and passes unchanged; the others differ in
    // how many U+FFFD the broken bytes yield.
    const Case cases[] = {
        {"plain \xE2\x82\xAC", "plain \xE2\x82\xAC"},
        {"\xE2\x82"
         "A",
         "\uFFFD"
         "A"},                                   // a cut three-byte character is one subpart
        {"\xF0\x9F\x98", "\uFFFD"},              // cut at the end of the text
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate is three ill-formed bytes
        {"\xC0\xAF", "\uFFFD\uFFFD"},            // an overlong form
    };
    for (const auto& c : cases)
        EXPECT_EQ(ffi::lossy_text(c.bytes), c.text);
}

TEST(Utf8Text, NamesTheFirstBadByte) {
    EXPECT_EQ(ffi::utf8_text("ok \xC3\xA9"), "ok \xC3\xA9");
    // The index counts bytes from 0, so after "ab" the bad byte is at 2.
    EXPECT_EQ(ffi::utf8_text("ab\xFF"
                             "c"),
              std::unexpected(Error::platform("invalid utf-8 sequence of 1 bytes from index 2")));
    // E2 82 is a correct start of a three-byte character that the text cuts short, hence
    // "incomplete" and not "invalid".
    EXPECT_EQ(ffi::utf8_text("ab\xE2\x82"),
              std::unexpected(Error::platform("incomplete utf-8 byte sequence from index 2")));
}

TEST(PathCstring, RefusesANulInsideThePath) {
    EXPECT_EQ(ffi::path_cstring("/tmp/a b/c.png"), "/tmp/a b/c.png");
    // Eight bytes with the NUL at index 6; as a C string the path would silently end at "/tmp/a".
    EXPECT_EQ(ffi::path_cstring(std::string("/tmp/a\0b", 8)),
              std::unexpected(Error::invalid_request("path contains NUL")));
}

TEST_F(Ffi, BufferErrorPrefersAnyReadableTextOverTheFallback) {
    struct Case {
        const char* name;
        std::optional<std::string> buffer;
        bool copyable;
        std::string text;
    };
    // The fallback is used only when there is no buffer or it cannot be copied. Empty text is kept
    // as it is, and bad UTF-8 is repaired instead of refused.
    const Case cases[] = {
        {"empty text", "", true, ""},
        {"text", "The user name or passphrase you entered is not correct.", true,
         "The user name or passphrase you entered is not correct."},
        {"invalid UTF-8", "bad \xFF", true, "bad \uFFFD"},
        {"no buffer", std::nullopt, true, "could not read the keychain"},
        {"unreadable buffer", "lost", false, "could not read the keychain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ffi::ReplyBuffer error;
        if (c.buffer)
            *error.slot() = fake_native::make_buffer(
                *c.buffer, {.copyable = c.copyable, .reported_length = {}});
        EXPECT_EQ(ffi::buffer_error(error, "could not read the keychain"), Error::platform(c.text));
    }
}

TEST(Guard, LogsWhatUnwindsAndAnswersTheDefault) {
    log::Capture capture;
    EXPECT_TRUE(ffi::guard("menu key", false, [] { return true; }));
    // The lambda only throws, so its return type must be spelled out; it would otherwise be
    // deduced as void and not match the default of false.
    EXPECT_FALSE(
        ffi::guard("menu key", false, []() -> bool { throw std::runtime_error("bad key"); }));
    // An int carries no text, so the log says "no message"; a thrown std::string is quoted like an
    // exception's what().
    ffi::guard("window lifecycle", [] { throw 42; });
    ffi::guard("screenshot save", [] { throw std::string("no folder"); });
    // Four calls but three lines: the callback that returned normally logs nothing.
    EXPECT_EQ(capture.messages(ffi::kLogTarget),
              (std::vector<std::string>{"the menu key callback panicked: bad key",
                                        "the window lifecycle callback panicked: no message",
                                        "the screenshot save callback panicked: no folder"}));
    EXPECT_TRUE(capture.contains(log::Level::Error, ffi::kLogTarget,
                                 "the menu key callback panicked: bad key"));
}

}  // namespace
}  // namespace pimo_capture_platform_linux
