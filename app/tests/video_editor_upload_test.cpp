// The `video-export` body: a table of bodies at the edges of each limit and the refusal each gets.
#include "app/src/video_editor/upload.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace pimo_capture_lib::video_editor::upload {
namespace {

// Lays out an upload as `read` expects it: a 4-byte length M, the JSON, then the pixels. `length`
// replaces the true M to make a body that misstates its size; pixel bytes count up from 0 and wrap
// after 255, so a test can tell which slice an overlay got.
std::vector<std::uint8_t> body_of(std::string_view json, std::size_t pixel_bytes,
                                  std::optional<std::uint32_t> length = std::nullopt) {
    const std::uint32_t m = length.value_or(static_cast<std::uint32_t>(json.size()));
    std::vector<std::uint8_t> body(4 + json.size() + pixel_bytes);
    // Low byte first: an M of 258 gives 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        body[i] = static_cast<std::uint8_t>(m >> (8 * i));
    std::ranges::copy(json, body.begin() + 4);
    for (std::size_t i = 0; i < pixel_bytes; ++i)
        body[4 + json.size() + i] = static_cast<std::uint8_t>(i);
    return body;
}

// A request with `count` overlays of `width` × `height`, and `segments` kept ranges.
std::string request(std::size_t count, std::uint32_t width = 1, std::uint32_t height = 1,
                    std::size_t segments = 1) {
    std::string overlays;
    for (std::size_t i = 0; i < count; ++i)
        overlays += fmt::format(R"({}{{"x":0,"y":0,"width":{},"height":{},"ranges":[]}})",
                                i ? "," : "", width, height);
    // Segment i runs from i to i + 1 ms, so the ranges are in order, not empty and do not overlap,
    // whatever the count.
    std::string ranges;
    for (std::size_t i = 0; i < segments; ++i)
        ranges += fmt::format(R"({}{{"startMs":{},"endMs":{}}})", i ? "," : "", i, i + 1);
    return fmt::format(R"({{"plan":{{"segments":[{}],"overlays":[{}]}},"destination":"/a.mp4"}})",
                       ranges, overlays);
}

std::string verdict(const std::vector<std::uint8_t>& body) {
    auto read_back = read(body);
    return read_back ? "ok" : read_back.error().display();
}

TEST(VideoExportUpload, RefusesEachBodyPastItsLimits) {
    const auto plan = request(0);
    std::string largest = plan;
    // Trailing spaces are valid JSON whitespace, so the padding reaches the exact limit without
    // changing the request.
    largest.resize(kMaxRequestBytes, ' ');
    std::string too_large = largest + " ";
    struct Case {
        std::string_view what;
        std::vector<std::uint8_t> body;
        std::string expected;
    };
    // A pixel takes 4 bytes: 512 overlays of 1 × 1 need 2048, two of 2 × 2 need 32. The 513
    // overlays carry matching pixels, so the count alone is at fault. A width of 0 needs 0 bytes
    // and so gets as far as the image's own check, while 4294967295 squared times 4 does not fit
    // in 64 bits and has to end as missing pixels, not as a wrapped number. Column 10 is the brace
    // that closes the empty plan.
    const std::vector<Case> cases{
        {"3 bytes", {0, 0, 0}, "invalid request: empty upload"},
        {"4 MiB of JSON", body_of(largest, 0), "ok"},
        {"one byte more", body_of(too_large, 0), "invalid request: truncated export plan"},
        {"M past the end", body_of(plan, 0, plan.size() + 1),
         "invalid request: truncated export plan"},
        {"not a request", body_of(R"({"plan":{}})", 0),
         "invalid request: export plan: missing field `segments` at line 1 column 10"},
        {"512 overlays", body_of(request(512), 512 * 4), "ok"},
        {"513 overlays", body_of(request(513), 513 * 4),
         "invalid request: too many composition items"},
        {"100,001 segments", body_of(request(0, 1, 1, 100'001), 0),
         "invalid request: too many composition items"},
        {"31 of 32 pixel bytes", body_of(request(2, 2, 2), 31),
         "invalid request: missing overlay pixels"},
        {"32 pixel bytes", body_of(request(2, 2, 2), 32), "ok"},
        {"33 pixel bytes", body_of(request(2, 2, 2), 33),
         "invalid request: unexpected bytes after the overlays"},
        {"no overlays, a byte after", body_of(plan, 1),
         "invalid request: unexpected bytes after the overlays"},
        {"a zero width", body_of(request(1, 0, 2), 0), "invalid image: 0x2 does not match 0 bytes"},
        {"a size past any byte count", body_of(request(1, 4294967295, 4294967295), 16),
         "invalid request: missing overlay pixels"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.body), c.expected) << c.what;

    // M = 0 reads empty JSON: the reader's own message follows the prefix.
    const auto empty = verdict(body_of("", 0));
    EXPECT_TRUE(empty.starts_with("invalid request: export plan: ")) << empty;
    // The reader's wording is left open; this asks just that some text follows the prefix.
    EXPECT_GT(empty.size(), std::string_view("invalid request: export plan: ").size());
}

TEST(VideoExportUpload, HandsEachOverlaysPixelsToItsImageInPlanOrder) {
    // Both overlays take 8 bytes but differ in shape, 1 × 2 and 2 × 1, so the sizes show which
    // image is which and the byte values show where the 16 bytes were split: 0 to 7, then 8 to 15.
    auto upload =
        read(body_of(R"({"plan":{"segments":[{"startMs":0,"endMs":500}],"overlays":[)"
                     R"({"x":1,"y":2,"width":1,"height":2,"ranges":[{"startMs":0,"endMs":100}]},)"
                     R"({"x":0,"y":0,"width":2,"height":1,"ranges":[{"startMs":0,"endMs":100}]}]},)"
                     R"("destination":"/home/me/Out.mp4"})",
                     16));
    ASSERT_TRUE(upload) << upload.error();
    EXPECT_EQ(upload->request.destination, "/home/me/Out.mp4");
    ASSERT_EQ(upload->overlays.size(), 2u);
    EXPECT_EQ(upload->overlays[0].width(), 1u);
    EXPECT_EQ(upload->overlays[0].height(), 2u);
    EXPECT_EQ(upload->overlays[1].width(), 2u);
    const std::vector<std::uint8_t> first{0, 1, 2, 3, 4, 5, 6, 7};
    const std::vector<std::uint8_t> second{8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_TRUE(std::ranges::equal(upload->overlays[0].pixels(), first));
    EXPECT_TRUE(std::ranges::equal(upload->overlays[1].pixels(), second));
}

}  // namespace
}  // namespace pimo_capture_lib::video_editor::upload
