// The overlay's capture upload and its edit document, decoded at their limits: lengths, sizes
// whose byte count overflows, JSON that does not read, and edit documents of each shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/src/screenshot/upload.hpp"

namespace pimo_capture_lib::screenshot::upload {
namespace {

// Builds the JSON half of an upload. `edit` goes in unquoted, so a caller can pass an object, as
// the default does, or a quoted string to get an edit of the wrong type. The logical size stays at
// 10 × 10 whatever the source area is.
std::string metadata(std::uint64_t width, std::uint64_t height,
                     std::string_view edit = R"({"version":1,"annotations":[]})") {
    return fmt::format(R"({{"sourceArea":{{"x":0,"y":0,"width":{},"height":{}}},)"
                       R"("logicalWidth":{},"logicalHeight":{},"edit":{}}})",
                       width, height, 10, 10, edit);
}

// Lays out a body as four length bytes, the JSON, then the pixels. `length` replaces only the
// number in the prefix, not the bytes that follow, so a case can claim more JSON than it sends.
std::vector<std::uint8_t> body(std::string_view json, std::size_t pixel_bytes = 0,
                               std::optional<std::uint32_t> length = std::nullopt) {
    std::uint32_t n = length.value_or(static_cast<std::uint32_t>(json.size()));
    std::vector<std::uint8_t> out(4 + json.size() + pixel_bytes);
    // Least significant byte first: a length of 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        out[i] = std::uint8_t(n >> (8 * i));
    std::copy(json.begin(), json.end(), out.begin() + 4);
    // Counting bytes (wrapping at 256) rather than zeros, so pixels read from a wrong offset would
    // not compare equal.
    for (std::size_t i = 0; i < pixel_bytes; ++i)
        out[4 + json.size() + i] = std::uint8_t(i);
    return out;
}

// A body that is taken by mistake gives "accepted", which matches no expected text and so fails
// its case readably.
std::string failure(const core::Result<CaptureUpload>& upload) {
    return upload ? "accepted" : upload.error().display();
}

TEST(CaptureUpload, RefusesEachMalformedBodyWithItsText) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> body;
        std::string expected;
    };
    const auto fits = metadata(2, 1);
    // The lengths sit just past their limits: 8'388'609 is 8 MiB plus one, and 0xffffffff plus the
    // four prefix bytes would wrap to 3 in 32 bits. A 2 × 1 image needs 8 bytes, so 7 is one
    // short.
    const Case cases[] = {
        {"three bytes", {1, 0, 0}, "invalid request: Missing image metadata"},
        {"over 8 MiB", body(fits, 0, 8'388'609), "invalid request: Invalid image metadata length"},
        {"one byte past the body", body(fits, 0, std::uint32_t(fits.size() + 1)),
         "invalid request: Invalid image metadata length"},
        {"largest length", body(fits, 0, 0xffffffffu),
         "invalid request: Invalid image metadata length"},
        {"unsupported edit", body(metadata(2, 1, R"({"version":2,"annotations":[]})")),
         "invalid request: Unsupported image edit"},
        {"edit as a string of JSON",
         body(metadata(2, 1, R"("{\"version\":1,\"annotations\":[]}")")),
         "invalid request: Unsupported image edit"},
        {"pixels short of W x H x 4", body(fits, 7), "invalid image: 2x1 does not match 7 bytes"},
        // W × H × 4 does not fit 64 bits: refused before any image is made.
        {"byte count past 64 bits", body(metadata(4294967295u, 4294967295u), 16),
         "invalid image: 4294967295x4294967295 does not match 16 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(read_upload(c.body)), c.expected) << c.name;

    // N = 0 reaches the JSON reader.
    auto empty = read_upload(body(""));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), core::Error::Kind::InvalidRequest);
    EXPECT_NE(empty.error().text().find("line 1"), std::string::npos) << empty.error().text();
}

TEST(CaptureUpload, TakesTheMetadataAloneOrWithItsPixels) {
    auto alone = read_upload(body(metadata(2, 1)));
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_FALSE(alone->image);
    EXPECT_EQ(alone->metadata.source_area.width, 2u);
    EXPECT_EQ(alone->metadata.edit.text, R"({"version":1,"annotations":[]})");

    // 2 × 1 × 4 = 8 bytes, the exact size. They have to come back in order, starting right after
    // the JSON.
    auto with_pixels = read_upload(body(metadata(2, 1), 8));
    ASSERT_TRUE(with_pixels) << with_pixels.error();
    ASSERT_TRUE(with_pixels->image);
    EXPECT_EQ(std::vector<std::uint8_t>(with_pixels->image->pixels().begin(),
                                        with_pixels->image->pixels().end()),
              (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// The limit is inclusive and counts the JSON alone, without its four-byte prefix; one byte more is
// refused in the table above.
TEST(CaptureUpload, AcceptsMetadataOfExactlyEightMebibytes) {
    auto json = metadata(2, 1);
    json.resize(8'388'608, ' ');  // white space after the object still reads
    auto upload = read_upload(body(json));
    EXPECT_TRUE(upload) << upload.error();
}
}  // namespace
}  // namespace pimo_capture_lib::screenshot::upload
