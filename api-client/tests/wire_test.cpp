/*
 * Pins the exact behaviour of the JSON layer between client records and the web service: which
 * bodies decode, the full text and position of each fault, and the bytes written for requests. The
 * faults sit in one table of bodies, decoders and expected messages, so a reworded message or
 * shifted column fails a test. Further tests read fields from object and array forms, carry a
 * decoded sign-in on through to_core, try decode_any with values of several kinds, and compare
 * encoded bodies byte for byte.
 */
#include "api-client/src/wire.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "api-client/src/share.hpp"

namespace pimo_capture_api_client {
namespace {

using share::Listed;
using share::Page;

// Reduces a decode to "ok" or its error text. Whatever T is, the signature stays the same, so
// decoders for different records fit the one function pointer type in the table below.
template <typename T>
std::string outcome(std::string_view body) {
    auto record = wire::decode<T>(body);
    return record ? "ok" : record.error();
}

// Opens depth arrays and then closes them, so nested(2) gives [[]]. With nothing before it, column
// n is the bracket that opens level n.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// These 25 bytes are counted in the columns expected below. After the 8 bytes of {"user": the
// record ends at column 33, so a second "user" key following a comma ends at column 40. Changing
// the text moves those columns.
constexpr std::string_view kUser = R"({"id":"u1","email":"e@x"})";

// Columns count bytes from 1, and an empty body reports column 0. A fault in a value is placed
// where reading had got to: -1 after 50 bytes of object is reported at column 52. A missing field
// is reported at the closing brace of its object.
TEST(WireDecoding, GivesTheDecodingMessageWithItsPosition) {
    struct Case {
        std::string body;
        std::string (*decode)(std::string_view);
        std::string expected;
    };
    // Has no braces of its own, so it can stand before the user, after it, or inside a nested
    // object. It is 50 bytes long, which the SignedIn columns depend on.
    const std::string signed_in_tail = R"("accessToken":"a","refreshToken":"r","expiresIn":1)";
    // Depth shows how unknown fields differ. Health skips one nested 500 deep, while SignedIn
    // counts its depth: the outer object takes one level, so the 127th bracket, at column 38 + 127
    // = 165, reaches 128 and fails. With 126 brackets the total is 127 and the body decodes.
    const Case cases[] = {
        // The whole value.
        {"[]", outcome<Health>,
         "invalid length 0, expected struct Health with 1 element at line 1 column 2"},
        {R"("x")", outcome<Health>,
         R"(invalid type: string "x", expected struct Health at line 1 column 3)"},
        {R"(["a", null])", outcome<Health>, "trailing characters at line 1 column 7"},
        {R"({"service":"a"} x)", outcome<Health>, "trailing characters at line 1 column 17"},
        {" \t\n{\"service\":\"a\"} \n\t ", outcome<Health>, "ok"},
        {"", outcome<Health>, "EOF while parsing a value at line 1 column 0"},
        {R"({"service":"a")", outcome<Health>, "EOF while parsing an object at line 1 column 14"},
        {"\xEF\xBB\xBF{}", outcome<Health>, "expected value at line 1 column 1"},
        {R"({"x":)" + nested(500) + "}", outcome<Health>, "ok"},
        // Fields.
        {R"({"accessToken":"a","refreshToken":"r","expiresIn":3600.0})", outcome<Tokens>,
         "invalid type: floating point `3600.0`, expected u64 at line 1 column 56"},
        {R"({"accessToken":"a","refreshToken":"r","expiresIn":1e3})", outcome<Tokens>,
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 53"},
        {R"({"accessToken":"a","refreshToken":"r","expiresIn":"3600"})", outcome<Tokens>,
         R"(invalid type: string "3600", expected u64 at line 1 column 56)"},
        {R"({"accessToken":"a","refreshToken":"r","expiresIn":-1})", outcome<Tokens>,
         "invalid value: integer `-1`, expected u64 at line 1 column 52"},
        {R"({"accessToken":"a","refreshToken":"r","expiresIn":18446744073709551615})",
         outcome<Tokens>, "ok"},
        {R"({"accessToken":"a","refreshToken":"r"})", outcome<Tokens>,
         "missing field `expiresIn` at line 1 column 38"},
        {R"({"accessToken":"a","AccessToken":"b","refreshToken":"r","expiresIn":0})",
         outcome<Tokens>, "ok"},
        {R"({"id":"u1"})", outcome<User>, "missing field `email` at line 1 column 11"},
        {R"({"id":"u1","email":"e","name":null,"avatarUrl":null})", outcome<User>, "ok"},
        {R"(["u1","e"])", outcome<User>,
         "invalid length 2, expected struct User with 4 elements at line 1 column 10"},
        // Share records.
        {R"({"shares":null})", outcome<Page>,
         "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"shares":[{"id":"a"}]})", outcome<Page>, "missing field `url` at line 1 column 21"},
        {R"({"shares":[],"next":null})", outcome<Page>, "ok"},
        {R"({"id":"a","url":"u","imageUrl":"i","thumbnailUrl":"t","size":1,"width":4294967296,"createdAt":"c"})",
         outcome<Listed>, "invalid value: integer `4294967296`, expected u32 at line 1 column 81"},
        {R"({"id":"a","url":"u","imageUrl":"i","thumbnailUrl":"t","size":1,"height":-1,"createdAt":"c"})",
         outcome<Listed>, "invalid value: integer `-1`, expected u32 at line 1 column 74"},
        {R"({"id":"a","url":"u","imageUrl":"i","thumbnailUrl":"t","size":1,"createdAt":"c","expiresAt":null,"expiresAt":"d"})",
         outcome<Listed>, "duplicate field `expiresAt` at line 1 column 107"},
        {R"({"id":"a","imageUrl":"i","thumbnailUrl":"t","createdAt":"c"})", outcome<Listed>,
         "missing field `url` at line 1 column 60"},
        // SignedIn: its token fields are taken once the object has ended, so their faults
        // stand at its end.
        {R"({"user":)" + std::string(kUser) + "," + signed_in_tail + "}", outcome<SignedIn>, "ok"},
        {"{" + signed_in_tail + R"(,"user":)" + std::string(kUser) + "}", outcome<SignedIn>, "ok"},
        {R"({"user":)" + std::string(kUser) + R"(,"tokens":{)" + signed_in_tail + "}}",
         outcome<SignedIn>, "missing field `accessToken` at line 1 column 96"},
        {"[" + std::string(kUser) + R"(,"a","r",1])", outcome<SignedIn>,
         "invalid type: sequence, expected struct SignedIn at line 1 column 1"},
        {R"({"user":)" + std::string(kUser) + "," + signed_in_tail + R"(,"accessToken":"b"})",
         outcome<SignedIn>, "duplicate field `accessToken` at line 1 column 103"},
        {R"({"user":)" + std::string(kUser) + R"(,"expiresIn":"1","accessToken":"a"})",
         outcome<SignedIn>, R"(invalid type: string "1", expected u64 at line 1 column 68)"},
        {R"({"other":1})", outcome<SignedIn>, "missing field `user` at line 1 column 11"},
        {R"({"user":)" + std::string(kUser) + R"(,"user":)" + std::string(kUser) + "}",
         outcome<SignedIn>, "duplicate field `user` at line 1 column 40"},
        {R"({"user":)" + std::string(kUser) + R"(,"x":)" + nested(500) + "," + signed_in_tail + "}",
         outcome<SignedIn>, "recursion limit exceeded at line 1 column 165"},
        {R"({"user":)" + std::string(kUser) + R"(,"x":)" + nested(126) + "," + signed_in_tail + "}",
         outcome<SignedIn>, "ok"},
    };
    // A mismatch does not stop the loop, so one run shows all failing rows. The body is cut to 160
    // bytes to keep the deeply nested rows readable.
    for (const Case& c : cases)
        EXPECT_EQ(c.decode(c.body), c.expected) << c.body.substr(0, 160);
}

TEST(WireDecoding, ReadsFieldsInBothForms) {
    // The array form goes by position, the object form by exact key. "Service" is therefore an
    // unknown key, and the optional field stays empty instead of raising a fault.
    EXPECT_EQ(wire::decode<Health>(R"(["pimo-api"])")->service, "pimo-api");
    EXPECT_EQ(wire::decode<Health>(R"({"service":null})")->service, std::nullopt);
    EXPECT_EQ(wire::decode<Health>(R"({"Service":"pimo-api"})")->service, std::nullopt);

    const auto user = *wire::decode<User>(R"(["u1","e@x",null,"https://a/p.png"])");
    EXPECT_EQ(user.name, std::nullopt);
    EXPECT_EQ(user.avatar_url, "https://a/p.png");

    const auto listed = *wire::decode<Listed>(
        R"({"\u0069d":"a","url":"u","imageUrl":"i","thumbnailUrl":"t","size":7,"width":4294967295,"width2":1,"createdAt":"c"})");
    EXPECT_EQ(listed.id, "a");
    EXPECT_EQ(listed.width, 4294967295u);
    EXPECT_EQ(listed.height, std::nullopt);
    EXPECT_EQ(listed.expires_at, std::nullopt);

    // The token fields come out of order and around the user, which is itself in array form with
    // its two optional places filled by null.
    const auto signed_in = *wire::decode<SignedIn>(
        R"({"expiresIn":18446744073709551615,"user":["u1","e@x",null,null],"refreshToken":"r","accessToken":"a","extra":{"k":[1]}})");
    const auto redeemed = wire::to_core(signed_in);
    EXPECT_EQ(redeemed.profile.id, "u1");
    EXPECT_EQ(redeemed.tokens.access_token, "a");
    EXPECT_EQ(redeemed.tokens.refresh_token, "r");
    // The core holds a signed lifetime: one beyond its range is held at its maximum.
    EXPECT_EQ(redeemed.tokens.expires_in, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(wire::to_core(Tokens{"a", "r", 3600}).expires_in, 3600);
}

TEST(WireDecoding, ReadsAnyValueForTheSignOut) {
    for (std::string_view body : {"{}", "null", "[1, 2]", " \"x\" ", "true"})
        EXPECT_TRUE(wire::decode_any(body)) << body;
    EXPECT_EQ(wire::decode_any("").error(), "EOF while parsing a value at line 1 column 0");
    // The first value ends at column 2, and the fault is placed at column 4, where the second
    // begins.
    EXPECT_EQ(wire::decode_any("{} {}").error(), "trailing characters at line 1 column 4");
    EXPECT_EQ(wire::decode_any(nested(128)).error(),
              "recursion limit exceeded at line 1 column 128");
    // One level below the limit still reads, which fixes the boundary between 127 and 128.
    EXPECT_TRUE(wire::decode_any(nested(127)));
}

TEST(WireBodies, AreWrittenIndentedWithTheirExactBytes) {
    using pimo_capture_core::share::ShareExpiry;
    // The layout around the value takes 19 bytes. The quoted value adds 7 for never, making 26, 4
    // for a two-character code, making 23, and 5 for a three-character one, making 24.
    EXPECT_EQ(wire::encode(ExpiryBody{ShareExpiry::Never}), "{\n  \"expiresIn\": \"never\"\n}");
    EXPECT_EQ(wire::encode(ExpiryBody{ShareExpiry::Never}).size(), 26u);
    EXPECT_EQ(wire::encode(ExpiryBody{ShareExpiry::OneDay}).size(), 23u);
    EXPECT_EQ(wire::encode(ExpiryBody{ShareExpiry::SevenDays}), "{\n  \"expiresIn\": \"7d\"\n}");
    EXPECT_EQ(wire::encode(ExpiryBody{ShareExpiry::ThirtyDays}).size(), 24u);
    EXPECT_EQ(wire::encode(RefreshBody{"a\"b\\c\td/\xC3\xA9\x01"}),
              "{\n  \"refreshToken\": \"a\\\"b\\\\c\\td/\xC3\xA9\\u0001\"\n}");
    EXPECT_EQ(wire::encode(ExchangeBody{"c", "v"}),
              "{\n  \"code\": \"c\",\n  \"codeVerifier\": \"v\"\n}");
    // The 40 bytes are 17 up to the newline after the first field, 21 for the second field, and 2
    // for the closing newline and brace.
    EXPECT_EQ(wire::encode(ExchangeBody{"c", "v"}).size(), 38u + 2);
}

}  // namespace
}  // namespace pimo_capture_api_client
