// Shared Links against a local HTTPS web service: the catalog the listing keeps (emptied by a
// first page and by a signed-out answer), the actions on one listed link, the rows' expiry
// buckets and the thumbnail cache.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/src/shared_links/shared_links.hpp"
#include "app/tests/support/web_service_fixture.hpp"
#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_lib::shared_links {
namespace {

using namespace pimo_capture_api_client::testing_support;
using namespace std::chrono_literals;
using pimo_capture_core::share::ShareExpiry;
using testing::rejected;
using testing::resolved;

// Ids of the service's form, for the calls that check it.
constexpr std::string_view kWeb = "web___________________";
constexpr std::string_view kFresh = "fresh_________________";
// Exact JSON of the error for an id the catalog doesn't hold, compared as a whole string. The
// copy_link check further down builds the same error as a value.
constexpr std::string_view kUnknown = R"({"kind":"internal","message":"unknown share"})";

// Builds one share as the service would send it. The arguments go in unescaped, so they must not
// hold quotes or backslashes. Height and expiresAt are null in every share built here, so rows
// made from it have the expiry "never".
std::string listed(std::string_view id, std::string_view url, std::string_view thumbnail) {
    return fmt::format(
        R"({{"id":"{}","url":"{}","imageUrl":"https://cdn/i.png","thumbnailUrl":"{}",)"
        R"("size":1234,"width":640,"height":null,"createdAt":"2026-03-01T13:05:09Z",)"
        R"("expiresAt":null}})",
        id, url, thumbnail);
}

// Sets up the stub service once per test. The handler answers refreshes, the profile and
// thumbnails with fixed rules, and takes the first page of shares from the fields below, which a
// test changes through answer_first_page between calls.
class SharedLinksTest : public testing::WebServiceTest {
  protected:
    SharedLinksTest() {
        server.on([this](Exchange& x) {
            const std::string& target = x.request().target;
            // Has to come before the lock further down: refused() takes mutex_ itself, and a
            // std::mutex can't be locked twice by one thread.
            if (target == "/auth/refresh" && refused())
                return x.respond_json(401, "{}");
            if (target == "/auth/refresh")
                return x.respond_json(
                    200, R"({"accessToken":"at","refreshToken":"rt","expiresIn":3600})");
            if (target == "/users/me")
                return x.respond_json(200, R"({"id":"u1","email":"a@example.com"})");
            // The body is the request's own path, so a test can tell which thumbnail it holds:
            // "/t/1" for s1.
            if (target.starts_with("/t/"))
                return x.respond(200, {{"Content-Type", "image/png"}}, target);
            std::lock_guard lock(mutex_);
            if (target == "/shares")
                return x.respond_json(status_, first_page_);
            // Any cursor gets the same last page, holding only "old". A first page has no query
            // and matches the exact comparison above.
            if (target.starts_with("/shares?before="))
                return x.respond_json(200, R"({"shares":[)" +
                                               listed("old", "https://pimo.link/old", "") +
                                               R"(],"next":null})");
            // The reply describes kFresh whatever id or expiry was sent, so only a change to
            // kFresh gives a consistent answer.
            if (x.request().method == "PATCH")
                return x.respond_json(200, listed(kFresh, "https://pimo.link/fresh", ""));
            if (x.request().method == "DELETE")
                return x.respond(204);
            x.respond(404);
        });
    }

    void signed_in_start() {
        start(nullptr, pimo_capture_core::account::StoredAccount{
                           "r0", pimo_capture_core::test_support::test_profile()});
    }
    // Derived from the first page's status, so a single 401 refuses the listing and the token
    // refresh together. Were the refresh still granted, the client could renew its session instead
    // of ending up signed out.
    bool refused() {
        std::lock_guard lock(mutex_);
        return status_ == 401;
    }
    // Status and body change under one lock, so the handler can't pair a new status with an old
    // body. The answer stays in force until the next call.
    void answer_first_page(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        first_page_ = std::move(body);
    }
    // Counts exact matches of the whole target, query included: "/t/1" doesn't count "/t/10". The
    // thumbnail test uses it to tell a fetch from a cache hit.
    std::size_t requests_to(std::string_view target) {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            count += request.target == target ? 1 : 0;
        return count;
    }

    std::mutex mutex_;  // guards the first page's answer
    int status_ = 200;
    std::string first_page_;
};

TEST(ShareItemRows, ExpiryBucketsSizeCapAndDates) {
    using pimo_capture_core::share::SharedFile;
    const auto created = *pimo_capture_core::time::parse_rfc3339("2026-03-01T13:05:09Z");
    struct Case {
        std::optional<std::chrono::seconds> lifetime;
        std::string_view expires_at;
        ShareExpiry expiry;
    };
    // The cases sit around the midpoints between the offered lifetimes: (1 + 7) / 2 = 4 days and
    // (7 + 30) / 2 = 18.5 days. An hour short of 4 days still counts as one day, while exactly 4
    // or 18.5 days goes to the longer choice.
    const Case cases[] = {
        {std::nullopt, "", ShareExpiry::Never},
        {3 * 24h + 23h, "2026-03-05T12:05:09Z", ShareExpiry::OneDay},
        {4 * 24h, "2026-03-05T13:05:09Z", ShareExpiry::SevenDays},
        {18 * 24h + 12h, "2026-03-20T01:05:09Z", ShareExpiry::ThirtyDays},
    };
    for (const auto& c : cases) {
        SharedFile file;
        file.id = "a";
        file.url = "https://pimo.link/a";
        // Larger than 32 bits can hold: the row must stop at 4,294,967,295, where plain truncation
        // would give 705,032,704.
        file.size = 5'000'000'000;
        file.created_at = created;
        if (c.lifetime)
            file.expires_at = created + *c.lifetime;
        const ShareItem row = item(file);
        EXPECT_EQ(row.expiry, c.expiry) << c.expires_at;
        EXPECT_EQ(row.expires_at.value_or(""), c.expires_at);
        EXPECT_EQ(row.size, 4'294'967'295u);
    }
    SharedFile file;
    file.id = "a";
    file.url = "u";
    file.size = 7;
    file.width = 3;
    // The fraction must survive as ".250Z"; the whole-second times above are written without one.
    // Height is left unset to show that it is written as null, not dropped.
    file.created_at = created + 250ms;
    EXPECT_EQ(*pimo_capture_core::json::write(item(file)),
              R"({"id":"a","url":"u","size":7,"width":3,"height":null,)"
              R"("createdAt":"2026-03-01T13:05:09.250Z","expiresAt":null,"expiry":"never"})");
}

TEST_F(SharedLinksTest, TheFirstPageAndASignedOutAnswerEmptyTheCatalog) {
    signed_in_start();
    answer_first_page(200, R"({"shares":[)" + listed("a", "https://pimo.link/a", "") + "," +
                               listed("b", "https://pimo.link/b", "") + R"(],"next":"c1"})");
    const auto first = call("list_shares", R"({"before":null})");
    ASSERT_TRUE(first.resolved) << first.json;
    EXPECT_TRUE(first.json.ends_with(R"(],"next":"c1"})")) << first.json;
    // A later page adds to the catalog. "old" is known from here on, which gives the next first
    // page something to clear besides "b".
    ASSERT_EQ(call("list_shares", R"({"before":"c1"})").resolved, true);
    EXPECT_TRUE(catalog().get("old"));

    // Another device deleted "b": the next first page starts afresh.
    answer_first_page(
        200, R"({"shares":[)" + listed("a", "https://pimo.link/a", "") + R"(],"next":null})");
    // Called without arguments, which asks for the first page just as a null "before" does.
    const auto fresh = call("list_shares");
    EXPECT_TRUE(fresh.json.starts_with(R"({"shares":[{"id":"a",)")) << fresh.json;
    EXPECT_TRUE(fresh.json.ends_with(R"("expiry":"never"}],"next":null})")) << fresh.json;
    for (std::string_view command : {"copy_share_link", "open_share"}) {
        EXPECT_EQ(call(command, R"({"id":"b"})"), rejected(std::string(kUnknown))) << command;
        EXPECT_EQ(call(command, R"({"id":"old"})"), rejected(std::string(kUnknown))) << command;
    }

    answer_first_page(401, "{}");
    EXPECT_EQ(call("list_shares"), rejected(R"({"kind":"signedOut"})"));
    // "a" was in the last good listing, so its refusal shows that the signed-out answer cleared
    // the catalog.
    EXPECT_EQ(call("open_share", R"({"id":"a"})"), rejected(std::string(kUnknown)));
    // None of the refused calls got as far as opening a link.
    EXPECT_TRUE(opened().empty());
}

TEST_F(SharedLinksTest, OpenCopyDeleteAndExpiryOfOneLink) {
    signed_in_start();
    // The upper-case scheme must pass as a web link and reach the opener unchanged. A bare path
    // and an ftp link can be listed, but are refused when opened.
    answer_first_page(200, R"({"shares":[)" + listed(kWeb, "HTTPS://pimo.link/w", "") + "," +
                               listed("file", "/home/a/secret", "") + "," +
                               listed("ftp", "ftp://pimo.link/f", "") + R"(],"next":null})");
    ASSERT_TRUE(call("list_shares").resolved);

    pimo_capture_core::log::Capture log;
    EXPECT_EQ(call("open_share", fmt::format(R"({{"id":"{}"}})", kWeb)), resolved("null"));
    for (std::string_view id : {"file", "ftp"}) {
        EXPECT_EQ(
            call("open_share", fmt::format(R"({{"id":"{}"}})", id)),
            rejected(R"({"kind":"platform","message":"The share's link is not a web page"})"));
        EXPECT_TRUE(log.contains(pimo_capture_core::log::Level::Warn,
                                 "pimo_capture_lib::shared_links",
                                 fmt::format("refused to open share {}: not a web link", id)));
    }
    EXPECT_EQ(opened(), std::vector<std::string>{"HTTPS://pimo.link/w"});

    std::vector<std::string> copied;
    auto copy = [&copied](std::string_view text) -> pimo_capture_core::Result<void> {
        copied.emplace_back(text);
        return {};
    };
    // Called directly with a recording function in place of the clipboard, so the copied text can
    // be checked.
    EXPECT_TRUE(copy_link(catalog(), kWeb, copy));
    EXPECT_EQ(copied, std::vector<std::string>{"HTTPS://pimo.link/w"});

    EXPECT_EQ(call("delete_share", fmt::format(R"({{"id":"{}"}})", kWeb)), resolved("null"));
    EXPECT_EQ(copy_link(catalog(), kWeb, copy),
              std::unexpected(ipc::IpcError::internal("unknown share")));
    // Still one entry: the id is looked up before the copy function runs, so a deleted share
    // copies nothing.
    EXPECT_EQ(copied.size(), 1u);

    // A link never listed can still be changed, and is known from then on.
    const auto changed =
        call("set_share_expiry", fmt::format(R"({{"id":"{}","expiry":"7d"}})", kFresh));
    ASSERT_TRUE(changed.resolved) << changed.json;
    EXPECT_TRUE(changed.json.starts_with(
        fmt::format(R"({{"id":"{}","url":"https://pimo.link/fresh",)", kFresh)))
        << changed.json;
    EXPECT_EQ(call("open_share", fmt::format(R"({{"id":"{}"}})", kFresh)), resolved("null"));
}

TEST_F(SharedLinksTest, The301stThumbnailEmptiesTheCache) {
    signed_in_start();
    std::string shares;
    // The bound is inclusive: s0 to s300 make 301 shares, one more than the loop below puts in the
    // cache.
    for (int i = 0; i <= 300; ++i)
        shares += (i ? "," : "") + listed(fmt::format("s{}", i), "https://pimo.link/x",
                                          server.url(fmt::format("/t/{}", i)));
    answer_first_page(200, R"({"shares":[)" + shares + R"(],"next":null})");
    ASSERT_TRUE(call("list_shares").resolved);

    auto thumbnail = shell::protocol::registry(app_).get().share_thumbnail;
    ASSERT_TRUE(thumbnail);
    // Fills the cache with s0 to s299 and stops just short of the request that empties it.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(thumbnail(fmt::format("s{}", i))) << i;
    // Only s0 and s300 stay listed; s1 is still served from the cache, without a fetch.
    answer_first_page(
        200, R"({"shares":[)" + listed("s0", "https://pimo.link/x", server.url("/t/0")) + "," +
                 listed("s300", "https://pimo.link/x", server.url("/t/300")) + R"(],"next":null})");
    ASSERT_TRUE(call("list_shares").resolved);
    auto kept = thumbnail("s1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(kept->bytes.begin(), kept->bytes.end()), "/t/1");
    EXPECT_EQ(kept->content_type, "image/png");
    // That one request came from the filling loop. A new listing drops s1 from the catalog but
    // leaves its cached image alone.
    EXPECT_EQ(requests_to("/t/1"), 1u);
    EXPECT_FALSE(thumbnail("unknown"));

    // The 301st empties the cache before it is stored: s0 is fetched again, s1 is gone.
    ASSERT_TRUE(thumbnail("s300"));
    // Order matters: s300 has just emptied the cache and is its only entry, so s0 needs a second
    // fetch, which works because s0 is still listed.
    ASSERT_TRUE(thumbnail("s0"));
    EXPECT_EQ(requests_to("/t/0"), 2u);
    // Neither cached nor listed any more, so there is no address left to fetch it from.
    EXPECT_FALSE(thumbnail("s1"));
    // Served from the cache, as the count of one shows: s300 was stored after the emptying, not
    // swept away with the rest.
    ASSERT_TRUE(thumbnail("s300"));
    EXPECT_EQ(requests_to("/t/300"), 1u);
}

}  // namespace
}  // namespace pimo_capture_lib::shared_links
