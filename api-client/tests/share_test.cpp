/*
 * Checks the building blocks of the share calls without a network. They cover turning a status and
 * its headers into an error, checking an id, converting a listed record, framing the upload body,
 * reading that body in pieces and setting time limits by its length. The reader tests belong
 * together: `multipart_frame` makes the bytes, `Upload` hands them out and reports progress, and a
 * callback that returns false ends the reading with an error.
 */
#include "api-client/src/share.hpp"

#include <gtest/gtest.h>

#include "api-client/src/api_client.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_api_client::share {
namespace {

using namespace std::chrono_literals;
using Headers = http::Headers;

TEST(ShareStatusMap, MapsStatusesWithoutReasonPhrases) {
    struct Case {
        std::uint16_t status;
        ApiError expected;
    };
    // 408, 502, 503 and 504 mean the service cannot be reached for now, while other statuses from
    // 500 to 599 are its own failure. 302 and 600 lie outside both groups and fall to the general
    // case.
    const Case cases[] = {
        {401, ApiError::rejected()},
        {400, ApiError::unexpected("HTTP 400")},
        {403, ApiError::unexpected("HTTP 403")},
        {404, ApiError::unexpected("HTTP 404")},
        {410, ApiError::unexpected("HTTP 410")},
        {408, ApiError::unreachable("HTTP 408")},
        {502, ApiError::unreachable("HTTP 502")},
        {503, ApiError::unreachable("HTTP 503")},
        {504, ApiError::unreachable("HTTP 504")},
        {413, ApiError::too_large()},
        {429, ApiError::too_many_requests(std::nullopt)},
        {500, ApiError::server_failed(500)},
        {501, ApiError::server_failed(501)},
        {505, ApiError::server_failed(505)},
        {599, ApiError::server_failed(599)},
        {302, ApiError::unexpected("HTTP 302")},
        {600, ApiError::unexpected("HTTP 600")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(share_error(c.status, {}), c.expected) << c.status;
}

TEST(ShareStatusMap, TakesTheLargestPlainRetryAfter) {
    struct Case {
        Headers headers;
        std::optional<std::uint64_t> delay;
    };
    // Names match in any case but as a whole. A leading plus and surrounding blanks are accepted.
    // A value past the 64-bit range or with a control character is skipped, not clamped, so the
    // other header decides: 18446744073709551616 beside 9 gives 9.
    const Case cases[] = {
        {{{"Retry-After", "30"}}, 30},
        {{{"Retry-After", "30"}, {"retry-after", "120"}, {"RETRY-AFTER", "7"}}, 120},
        {{{"Retry-After", "+45"}}, 45},
        {{{"Retry-After", " \t60 "}}, 60},
        {{{"Retry-After", "-5"}}, std::nullopt},
        {{{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, std::nullopt},
        {{{"Retry-After", "+"}}, std::nullopt},
        {{{"Retry-After", "1 2"}}, std::nullopt},
        {{{"Retry-After", "18446744073709551615"}}, 18446744073709551615u},
        {{{"Retry-After", "18446744073709551616"}, {"Retry-After", "9"}}, 9},
        {{{"Retry-After", "3\x01"}, {"Retry-After", "2"}}, 2},
        {{{"Retry-After", "\xC3\xA9"}}, std::nullopt},
        {{{"Retry-Afterwards", "5"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retry_after(c.headers), c.delay) << c.headers.front().value;
        EXPECT_EQ(share_error(429, c.headers), ApiError::too_many_requests(c.delay));
    }
}

TEST(ShareId, IsTwentyTwoUrlSafeCharacters) {
    const std::string good = "AZaz09-_AZaz09-_AZaz09";
    ASSERT_EQ(good.size(), 22u);
    EXPECT_TRUE(check_share_id(good));
    // One too short, one too long, then three of the right length with a forbidden last character,
    // and an empty one.
    const std::vector<std::string> bad_ids = {good.substr(1),       good + "a",
                                              good.substr(1) + "/", good.substr(1) + ".",
                                              good.substr(1) + "%", ""};
    for (const std::string& bad : bad_ids)
        EXPECT_EQ(check_share_id(bad), std::unexpected(ApiError::unexpected("not a share id")))
            << bad;
}

TEST(SharedFileFromListed, ParsesDatesAndKeepsTheRest) {
    Listed listed{"id",        "u", "i", "t", 7, 640, std::nullopt, "2026-10-05T01:02:03.456Z",
                  std::nullopt};
    const auto file = to_shared_file(listed);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->created_at,
              pimo_capture_core::time::SysTime(
                  std::chrono::sys_days(std::chrono::year(2026) / std::chrono::October / 5) + 1h +
                  2min + 3s + 456ms));
    EXPECT_EQ(file->expires_at, std::nullopt);
    EXPECT_EQ(file->width, 640u);
    EXPECT_EQ(file->size, 7u);

    // 03:02:03 at +02:00 is 01:02:03 UTC, one day after creation without its 456 ms. The extra
    // nanosecond shows that the fraction is kept in full.
    listed.expires_at = "2026-10-06T03:02:03.000000001+02:00";
    EXPECT_EQ(to_shared_file(listed)->expires_at, file->created_at - 456ms + 24h + 1ns);

    // Without an offset the moment is ambiguous, so the date is refused and not taken as UTC.
    listed.expires_at = "2026-10-05T01:02:03";
    const auto missing_offset = to_shared_file(listed);
    ASSERT_FALSE(missing_offset);
    EXPECT_EQ(missing_offset.error().kind(), ApiError::Kind::Unexpected);
    EXPECT_TRUE(missing_offset.error().text().starts_with("bad share date 2026-10-05T01:02:03: "))
        << missing_offset.error();
}

TEST(UploadBody, IsOneImagePartBetweenBoundaryLines) {
    // 13 characters of prefix and 32 random hexadecimal digits, which is why the digit check
    // starts at position 13.
    const std::string b = boundary();
    ASSERT_EQ(b.size(), 45u);
    EXPECT_TRUE(b.starts_with("pimo-capture-"));
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef", 13), std::string::npos) << b;
    EXPECT_NE(boundary(), b);

    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G'};
    const auto body = multipart_frame(b, png);
    // The escape \x89 ends before the P, which is not a hexadecimal digit, so the literal holds
    // the same four bytes as `png`.
    const std::string expected = "--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"image\"; "
                                 "filename=\"screenshot.png\"\r\nContent-Type: image/png\r\n\r\n"
                                 "\x89PNG\r\n--" +
                                 b + "--\r\n";
    EXPECT_EQ(std::string(body.begin(), body.end()), expected);
    // With no picture the framing alone remains: 149 bytes before the image and 53 after it. Other
    // tests add this 202 to their picture sizes.
    EXPECT_EQ(multipart_frame(b, {}).size(), 202u);
}

// Reads the whole body through `upload` in reads of `chunk` bytes, returning the positions at
// which progress was reported.
std::vector<std::uint64_t> drain(std::size_t png_size, std::size_t chunk) {
    const auto body = multipart_frame(boundary(), std::vector<std::uint8_t>(png_size, 7));
    std::vector<std::uint64_t> reports;
    // Turns a fraction back into a byte position. Rounding removes the small float error, which
    // stays far below half a byte at these sizes.
    UploadProgress progress = [&](float fraction) {
        reports.push_back(static_cast<std::uint64_t>(
            std::llround(static_cast<double>(fraction) * static_cast<double>(body.size()))));
        return true;
    };
    Upload upload(body, progress);
    std::vector<std::uint8_t> buffer(chunk);
    std::vector<std::uint8_t> read;
    while (upload.position() < body.size()) {
        const auto n = upload.read(buffer);
        EXPECT_TRUE(n);
        // Takes just the bytes this read delivered, since the last read may not fill the buffer.
        read.insert(read.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
    }
    EXPECT_EQ(read, body);
    return reports;
}

TEST(UploadReader, ReportsEverySixtyFourKibibytesAndAtTheEnd) {
    EXPECT_EQ(drain(0, 4096), (std::vector<std::uint64_t>{202}));
    // The body has 199798 + 202 = 200000 bytes. Four reads of 16384 make 65536, so each fourth
    // read reports, and the short thirteenth read reports the end.
    EXPECT_EQ(drain(199'798, 16'384),
              (std::vector<std::uint64_t>{65'536, 131'072, 196'608, 200'000}));
    // A read larger than the interval gives one report at its end, not one for each 64 KiB passed.
    EXPECT_EQ(drain(199'798, 100'000), (std::vector<std::uint64_t>{100'000, 200'000}));
}

TEST(UploadReader, StopsWhenTheCallbackSaysSo) {
    const auto body = multipart_frame(boundary(), std::vector<std::uint8_t>(300'000, 7));
    int calls = 0;
    // Returns false on its first call, since 1 is not below 1.
    UploadProgress progress = [&](float) { return ++calls < 1; };
    Upload upload(body, progress);
    std::vector<std::uint8_t> buffer(16'384);
    // Three reads give 49152 bytes, still short of the first report. The fourth reaches 65536,
    // calls back and fails instead of delivering its bytes.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(upload.read(buffer));
    EXPECT_FALSE(upload.cancelled());
    const auto cancelled = upload.read(buffer);
    EXPECT_EQ(cancelled, std::unexpected(std::string("upload cancelled")));
    EXPECT_TRUE(upload.cancelled());
    EXPECT_EQ(calls, 1);
}

TEST(UploadLimits, GiveTheBodyTimeByItsLength) {
    const Limits limits;
    // One second for each full 64 KiB, with 60 s as the least: 10485760 / 65536 gives 160 s, while
    // 1 MiB would give 16 s and is raised to 60 s.
    EXPECT_EQ(limits.upload_phases(10 * 1024 * 1024).send_body, 160s);
    EXPECT_EQ(limits.upload_phases(1024 * 1024).send_body, 60s);
    // One byte short of 61 units counts as 60, so the division rounds down.
    EXPECT_EQ(limits.upload_phases(61 * 65'536 - 1).send_body, 60s);
    EXPECT_EQ(limits.upload_phases(62 * 65'536).send_body, 62s);
    const auto phases = limits.upload_phases(0);
    EXPECT_EQ(phases.resolve, 10s);
    EXPECT_EQ(phases.connect, 10s);
    EXPECT_EQ(phases.send_head, 10s);
    EXPECT_EQ(phases.answer_head, 60s);
    EXPECT_EQ(phases.answer_body, 10s);
    EXPECT_EQ(limits.call, 10s);
}

}  // namespace
}  // namespace pimo_capture_api_client::share
