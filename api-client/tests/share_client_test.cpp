/*
 * Checks the share calls of the client end to end: uploading a picture, listing shares, changing
 * an expiry and deleting. Test handlers play the service, with `listed` building the JSON record
 * of one share and `png_of` the bytes to upload. The tests look at both sides, the value or error
 * handed back and the request the server recorded, including uploads cut short by a cancel or a
 * time limit. The last test puts the core's account service on top of the same client to show
 * which layer refreshes a refused token.
 */
#include <gtest/gtest.h>

#include "api-client/src/api_client.hpp"
#include "api-client/src/share.hpp"
#include "api-client/tests/support/client_fixture.hpp"
#include "core/src/account/service.hpp"
#include "core/src/share.hpp"
#include "core/tests/support/account_doubles.hpp"

namespace pimo_capture_api_client {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Kind = ApiError::Kind;
using pimo_capture_core::share::ShareExpiry;

// Has the 22 characters a share id needs, and includes both `-` and `_`, which are allowed beside
// letters and digits.
constexpr std::string_view kId = "AbCdEfGhIjKlMnOpQrSt-_";

// `created` is put between quotes but `expires` goes in raw, so a caller passes either null or a
// JSON string with its own quotes. `height` is null to cover an absent size.
std::string listed(std::string_view id, std::string_view created = "2026-10-05T01:02:03.456Z",
                   std::string_view expires = "null") {
    return fmt::format(
        R"({{"id":"{}","url":"https://pimo.link/{}","imageUrl":"https://cdn/i.png",)"
        R"("thumbnailUrl":"https://cdn/t.png","size":1234,"width":640,"height":null,)"
        R"("createdAt":"{}","expiresAt":{}}})",
        id, id, created, expires);
}

// Not a real picture, as the upload does not look inside. The bytes run 7, 38, 69 and so on modulo
// 256 and repeat only after 256, so a shifted or lost piece shows up in a comparison.
std::vector<std::uint8_t> png_of(std::size_t size) {
    std::vector<std::uint8_t> png(size);
    for (std::size_t i = 0; i < size; ++i)
        png[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return png;
}

std::string boundary_of(const Received& request) {
    const std::string type = request.header("content-type").value_or("");
    // The value starts 9 characters further on, the length of "boundary=". A missing header or
    // boundary gives an empty string, which the caller's length check catches.
    const auto at = type.find("boundary=");
    return at == std::string::npos ? "" : type.substr(at + 9);
}

// Lets an upload run to its end, for tests that are not about progress.
const pimo_capture_core::share::UploadProgress kGoOn = [](float) { return true; };

class ShareClientTest : public ClientTest {};

TEST_F(ShareClientTest, UploadSendsExactlyTheMultipartRequest) {
    server.on([](Exchange& x) { x.respond_json(201, listed(kId)); });
    const auto png = png_of(1000);
    const auto file = client()->share_png("tok", png, kGoOn);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->id, kId);
    EXPECT_EQ(file->url, fmt::format("https://pimo.link/{}", kId));
    EXPECT_EQ(file->width, 640u);
    EXPECT_EQ(file->height, std::nullopt);

    const Received request = server.requests().at(0);
    // The boundary differs for each upload, so it is read back from the request before the
    // expected head and body can be built.
    const std::string boundary = boundary_of(request);
    ASSERT_EQ(boundary.size(), 45u) << request.head;
    // Comparing the whole head catches an added, missing or reordered header. The length is 1000
    // picture bytes plus 202 bytes of multipart framing.
    EXPECT_EQ(request.head, fmt::format("POST /shares HTTP/1.1\r\n"
                                        "Host: 127.0.0.1:{}\r\n"
                                        "Accept: */*\r\n"
                                        "Authorization: Bearer tok\r\n"
                                        "Content-Type: multipart/form-data; boundary={}\r\n"
                                        "Content-Length: 1202\r\n"
                                        "\r\n",
                                        server.port(), boundary));
    const auto frame = share::multipart_frame(boundary, png);
    EXPECT_EQ(request.body, std::string(frame.begin(), frame.end()));
    EXPECT_TRUE(request.complete);
}

TEST_F(ShareClientTest, UploadReportsProgressAsTheBodyGoes) {
    server.on([](Exchange& x) { x.respond_json(200, listed(kId)); });
    const auto png = png_of(3 * 1024 * 1024);
    // Fractions refer to the whole body, 3145728 + 202 = 3145930 bytes, and not to the picture
    // alone.
    const double total = static_cast<double>(png.size() + 202);
    std::vector<float> reports;
    const pimo_capture_core::share::UploadProgress record = [&](float fraction) {
        reports.push_back(fraction);
        return true;
    };
    ASSERT_TRUE(client()->share_png("tok", png, record));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0f);
    // At least 64 KiB apart, except the report at the end.
    for (std::size_t i = 1; i + 1 < reports.size(); ++i)
        EXPECT_GE((reports[i] - reports[i - 1]) * total, 65'535.0) << i;
    // 3145728 / 65536 is 48, which allows at most 50 reports. The spacing check above uses 65535,
    // because a fraction held in a float loses a little when it is multiplied back.
    EXPECT_GE(reports.size(), 2u);
    EXPECT_LE(reports.size(), png.size() / 65'536 + 2);
}

TEST_F(ShareClientTest, CancelAtTheFirstReportStopsTheUpload) {
    // Answers only a body that arrived whole. After a cancel the connection ends early and no
    // answer is sent.
    server.on([](Exchange& x) {
        if (x.read_body())
            x.respond_json(200, listed(kId));
    });
    const auto png = png_of(1024 * 1024);
    int reports = 0;
    const pimo_capture_core::share::UploadProgress stop = [&](float) {
        ++reports;
        return false;
    };
    const auto file = client()->share_png("tok", png, stop);
    // A cancel has its own error, so a caller can tell the user's choice from a broken connection.
    EXPECT_EQ(file, std::unexpected(ApiError::cancelled()));
    EXPECT_EQ(reports, 1);
    // The client can return before the server has recorded the broken request, so wait for it
    // before looking.
    ASSERT_TRUE(server.wait_for_requests(1));
    const Received request = server.requests().at(0);
    EXPECT_FALSE(request.complete);
    EXPECT_LT(request.body.size(), png.size());
}

TEST_F(ShareClientTest, AServerThatStopsReadingTripsTheBodyLimit) {
    // The small buffer and the 32 MiB body together make the send block. A short body could vanish
    // into the system's buffers and look sent although nobody reads it.
    server.use_small_receive_buffer();
    server.on([](Exchange& x) { x.wait(30s); });
    const auto png = png_of(32 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    const auto file = impatient_client()->share_png("tok", png, kGoOn);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(file);
    // The error names the phase that ran out, sending the body, and not the wait for an answer.
    // The time bound below stays well under the handler's 30 s.
    EXPECT_EQ(file.error(), ApiError::unreachable("sending the request body took longer than 1 s"));
    EXPECT_LT(elapsed, 10s);
}

// Three calls share one status map, so the same answer must give the same error from each.
// Deletion is left out because it counts 204 and 404 as success.
TEST_F(ShareClientTest, AnswersMapThroughTheShareStatusMap) {
    struct Case {
        int status;
        std::vector<ReceivedHeader> headers;
        ApiError expected;
    };
    // With several Retry-After headers the largest readable one wins: 120 out of 30, 120 and "x".
    // A date gives no delay. A 204 is a success status, but there is no share to read from it,
    // hence "empty response".
    const Case cases[] = {
        {401, {}, ApiError::rejected()},
        {400, {}, ApiError::unexpected("HTTP 400")},
        {403, {}, ApiError::unexpected("HTTP 403")},
        {413, {}, ApiError::too_large()},
        {429,
         {{"Retry-After", "30"}, {"Retry-After", "120"}, {"retry-after", "x"}},
         ApiError::too_many_requests(120)},
        {429,
         {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
         ApiError::too_many_requests(std::nullopt)},
        {503, {}, ApiError::unreachable("HTTP 503")},
        {500, {}, ApiError::server_failed(500)},
        {204, {}, ApiError::unexpected("empty response")},
    };
    const auto api = client();
    const auto png = png_of(10);
    for (const Case& c : cases) {
        server.on([&](Exchange& x) { x.respond(c.status, c.headers, "{}"); });
        // The three expectations look alike for each status, so the trace names the one that
        // failed.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(api->share_png("tok", png, kGoOn), std::unexpected(c.expected));
        EXPECT_EQ(api->set_share_expiry("tok", kId, ShareExpiry::OneDay),
                  std::unexpected(c.expected));
        EXPECT_EQ(api->list_shares("tok", std::nullopt), std::unexpected(c.expected));
    }
}

TEST_F(ShareClientTest, ListingPagesWithTheCursor) {
    // The exact target picks the page: without a query comes the first page, with a cursor the
    // last one.
    server.on([](Exchange& x) {
        if (x.request().target == "/shares")
            x.respond_json(
                200, R"({"shares":[)" + listed("one") + "," +
                         listed("two", "2026-10-05T01:02:03+02:00", R"("2026-10-06T00:00:00Z")") +
                         R"(],"next":"c u+r"})");
        else
            x.respond_json(200, R"({"shares":[]})");
    });
    const auto api = client();
    const auto first = api->list_shares("tok", std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->shares.size(), 2u);
    // These ids are far shorter than 22 characters, so a listing does not apply the form check
    // that the calls taking an id make.
    EXPECT_EQ(first->shares[0].id, "one");
    EXPECT_EQ(first->shares[1].id, "two");
    EXPECT_EQ(first->shares[1].expires_at.has_value(), true);
    EXPECT_EQ(first->next, "c u+r");
    const auto last = api->list_shares("tok", first->next);
    ASSERT_TRUE(last) << last.error();
    EXPECT_TRUE(last->shares.empty());
    // A missing `next` means there is no further page.
    EXPECT_EQ(last->next, std::nullopt);

    const auto requests = server.requests();
    EXPECT_EQ(requests[0].target, "/shares");
    // In a query a space is written as "+", so a real plus has to become %2B. Left as it is, the
    // cursor "c u+r" would reach the service as "c u r".
    EXPECT_EQ(requests[1].target, "/shares?before=c+u%2Br");
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer tok");
}

TEST_F(ShareClientTest, OneBadDateFailsTheWholePage) {
    server.on([](Exchange& x) {
        // The first two records are good, yet the caller gets an error and not a page with a
        // silent gap.
        x.respond_json(200, R"({"shares":[)" + listed("a") + "," + listed("b") + "," +
                                listed("c", "yesterday") + "]}");
    });
    const auto page = client()->list_shares("tok", std::nullopt);
    ASSERT_FALSE(page);
    EXPECT_TRUE(page.error().text().starts_with("bad share date yesterday: ")) << page.error();
}

TEST_F(ShareClientTest, ExpiryChangeSendsItsBody) {
    server.on([](Exchange& x) {
        x.respond_json(200, listed(kId, "2026-10-05T01:02:03Z", R"("2026-10-06T01:02:03Z")"));
    });
    const auto api = client();
    const std::pair<ShareExpiry, std::string_view> expiries[] = {
        {ShareExpiry::OneDay, "1d"},
        {ShareExpiry::SevenDays, "7d"},
        {ShareExpiry::ThirtyDays, "30d"},
        {ShareExpiry::Never, "never"},
    };
    for (const auto& [expiry, text] : expiries) {
        const auto file = api->set_share_expiry("tok", kId, expiry);
        ASSERT_TRUE(file) << file.error();
        // The day comes from the handler's fixed record, even for `Never`: the client passes on
        // what the service answered and does not work out the date itself.
        EXPECT_EQ(*file->expires_at - file->created_at, 24h);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].method, "PATCH");
        EXPECT_EQ(requests[i].target, fmt::format("/shares/{}", kId));
        // Compared byte for byte, so the line breaks and the two-space indent count as part of the
        // request.
        EXPECT_EQ(requests[i].body,
                  fmt::format("{{\n  \"expiresIn\": \"{}\"\n}}", expiries[i].second));
        EXPECT_EQ(requests[i].header("content-type"), "application/json; charset=utf-8");
        EXPECT_EQ(requests[i].header("authorization"), "Bearer tok");
    }
}

TEST_F(ShareClientTest, DeletionCountsAGoneShareAsDeletedButNotAGoneResource) {
    // The handler holds this variable by reference, so changing it changes the next answer without
    // a new handler. A 204 carries no body.
    int status = 204;
    server.on([&](Exchange& x) { x.respond(status, {}, status == 204 ? "" : "{}"); });
    const auto api = client();
    EXPECT_TRUE(api->delete_share("tok", kId));
    status = 404;
    // The share is already gone, which is what the caller wanted. The 410 below gets no such
    // treatment.
    EXPECT_TRUE(api->delete_share("tok", kId));
    status = 410;
    EXPECT_EQ(api->delete_share("tok", kId), std::unexpected(ApiError::unexpected("HTTP 410")));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, fmt::format("/shares/{}", kId));
}

TEST_F(ShareClientTest, AMalformedIdSendsNothing) {
    const auto api = client();
    // The first two have 21 and 23 characters. The last two have exactly 22 and so must fail on
    // their characters.
    const std::vector<std::string> ids = {std::string(kId.substr(1)), std::string(kId) + "a",
                                          "AbCdEfGhIjKlMnOpQr/../", "AbCdEfGhIjKlMnOpQrSt.."};
    for (const std::string& id : ids) {
        EXPECT_EQ(api->delete_share("tok", id),
                  std::unexpected(ApiError::unexpected("not a share id")));
        EXPECT_EQ(api->set_share_expiry("tok", id, ShareExpiry::Never),
                  std::unexpected(ApiError::unexpected("not a share id")));
    }
    // An id becomes part of the request path, where "/../" could point to another resource, so the
    // check has to come before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

// The core's share functions over the real client: a refused token is refreshed once.
TEST_F(ShareClientTest, TheCoreRetriesARefusedTokenOnceWithAFreshOne) {
    // Numbers the tokens: the first refresh hands out at1 and rt1, the second at2 and rt2. The
    // recorded requests then show which token was in use.
    int refreshes = 0;
    server.on([&](Exchange& x) {
        const std::string& target = x.request().target;
        if (target == "/auth/refresh") {
            ++refreshes;
            x.respond_json(200, fmt::format(R"({{"accessToken":"at{}","refreshToken":"rt{}",)"
                                            R"("expiresIn":3600}})",
                                            refreshes, refreshes));
        } else if (target == "/users/me") {
            x.respond_json(200, R"({"id":"u1","email":"a@example.com"})");
        } else if (x.request().header("authorization") == "Bearer at1") {
            x.respond(401, {}, "{}");
        } else {
            x.respond_json(201, listed(kId));
        }
    });
    const auto api = client();
    // The store starts with a refresh token but no access token, so `restore` has to refresh
    // before it can ask for the profile.
    auto credentials = std::make_shared<pimo_capture_core::test_support::FakeCredentialStore>(
        pimo_capture_core::account::StoredAccount{"rt0", {"u1", "a@example.com", {}, {}}});
    pimo_capture_core::account::service::AccountService account(api, credentials, [](auto&) {});
    // The same moment serves `restore` and the upload. at1 was issued for 3600 s, so the 401 and
    // not its age causes the second refresh.
    const auto now = pimo_capture_core::time::SystemClock().now();
    account.restore(now);

    // The client itself answers the first refusal as it is.
    EXPECT_EQ(api->share_png("at1", png_of(10), kGoOn), std::unexpected(ApiError::rejected()));

    const auto file = pimo_capture_core::share::share_png(account, *api, png_of(10), now, kGoOn);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->id, kId);
    std::vector<std::string> calls;
    for (const Received& request : server.requests())
        calls.push_back(request.target + " " + request.header("authorization").value_or("-"));
    // Two calls from `restore`, one from the direct upload, then three from the core: refused,
    // refreshed, sent again. Refresh calls carry no Authorization header.
    EXPECT_EQ(calls, (std::vector<std::string>{"/auth/refresh -", "/users/me Bearer at1",
                                               "/shares Bearer at1", "/shares Bearer at1",
                                               "/auth/refresh -", "/shares Bearer at2"}));
    // The refresh token is replaced along with the access token, so the store must hold the newest
    // one for the next start.
    EXPECT_EQ(credentials->held()->refresh_token, "rt2");
}

}  // namespace
}  // namespace pimo_capture_api_client
