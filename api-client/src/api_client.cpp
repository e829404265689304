/*
 * Turns the application's account, share and picture calls into HTTP requests, sends them through
 * one agent and turns the answers into core values or an ApiError. The request builders start from
 * the base address and add a time limit, an answer cap and, where the call needs them, a JSON body
 * or the bearer token. Answers then pass through a chain of readers: status first, then a failed
 * body, then JSON decoding, then conversion to the core's types. Account and share calls differ in
 * how a status outside 2xx becomes an error.
 */
#include "api-client/src/api_client.hpp"

#include <algorithm>

#include "api-client/src/base_address.hpp"
#include "api-client/src/share.hpp"
#include "api-client/src/status.hpp"
#include "api-client/src/wire.hpp"
#include "core/src/log.hpp"

namespace pimo_capture_api_client {

namespace {

constexpr std::string_view kModule = "pimo_capture_api_client";
// The longest answer body any call reads as JSON.
constexpr std::uint64_t kMaxAnswerBytes = 10 * 1024 * 1024;
// Redirects followed by the calls that carry no credentials and no body.
constexpr unsigned kMaxRedirects = 10;
constexpr std::string_view kJsonType = "application/json; charset=utf-8";

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// The body of a 2xx answer, none for 204; a status outside 2xx is the account status rule's
// error, a body that could not be read whole "unreadable response: {}".
std::expected<std::optional<std::string_view>, ApiError> json_body(const http::Response& answer) {
    const std::uint16_t status = answer.head.status;
    // 204 lies inside the 2xx range, so it is taken out before the success test; otherwise its
    // empty body would reach the JSON decoder.
    if (status == 204)
        return std::nullopt;
    if (!is_success(status))
        return std::unexpected(status::account_error(status));
    // The status is judged before the body, so an error status is reported as such even when its
    // body broke off.
    if (answer.body_failure)
        return std::unexpected(
            ApiError::unexpected("unreadable response: " + *answer.body_failure));
    // The view points into the answer, which must outlive it.
    return std::string_view(answer.body);
}

ApiError unreadable_json(const std::string& fault) {
    return ApiError::unexpected("unreadable response: json: " + fault);
}

// The JSON answer reader: the answer's body decoded as `T`; none for 204.
template <typename T>
std::expected<std::optional<T>, ApiError> read_json(const http::Response& answer) {
    auto body = json_body(answer);
    if (!body)
        return std::unexpected(std::move(body.error()));
    if (!*body)
        return std::nullopt;
    auto record = wire::decode<T>(**body);
    if (!record)
        return std::unexpected(unreadable_json(record.error()));
    return std::move(*record);
}

// A record the call cannot do without: 204 is "empty response".
template <typename T>
std::expected<T, ApiError> required(std::expected<std::optional<T>, ApiError> read) {
    if (!read)
        return std::unexpected(std::move(read.error()));
    if (!*read)
        return std::unexpected(ApiError::unexpected("empty response"));
    return std::move(**read);
}

// A share call's answer: a status outside 2xx goes through the share status map, 204 is
// "empty response", a body that does not read as `T` "unreadable response: {}".
template <typename T>
std::expected<T, ApiError> read_share(const http::Response& answer) {
    // Share errors need the headers as well as the status, so they are split off here. read_json
    // then sees only 2xx, and its account status rule does not come into play for share calls.
    if (!is_success(answer.head.status))
        return std::unexpected(share::share_error(answer.head.status, answer.head.headers));
    return required(read_json<T>(answer));
}

std::expected<SharedFile, ApiError> read_share_file(const http::Response& answer) {
    auto listed = read_share<share::Listed>(answer);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    return share::to_shared_file(*listed);
}

// The path of one share, its id encoded as one segment (ids are checked before they get here).
std::string share_path(std::string_view id) {
    return "/shares/" + url::encode_segment(id);
}

http::Header bearer(std::string_view access_token) {
    return {"Authorization", "Bearer " + std::string(access_token)};
}

// Passed to the agent as wants_body, which asks it once the head is complete. For a refused head
// the agent leaves the body unread and returns an empty one, which is enough because error mapping
// here uses only status and headers.
bool wants_json_body(const http::Head& head) {
    return is_success(head.status) && head.status != 204;
}

// Visible ASCII and tabs, and not empty.
bool is_readable_content_type(const std::string* type) {
    // An empty value passes is_sendable_value, so emptiness is tested separately. The pointer is
    // null when the header is absent.
    return type && !type->empty() && http::is_sendable_value(*type);
}

bool is_web_scheme(const url::Url& address) {
    return address.scheme() == "https" || address.scheme() == "http";
}

}  // namespace

http::PhaseLimits Limits::upload_phases(std::uint64_t body_length) const {
    http::PhaseLimits phases = upload;
    // Whole seconds, rounded down; the max keeps a rate of 0 from dividing by zero. At 65,536
    // bytes per second a body of 10,485,760 bytes gets 160 s, while one of 1,048,576 bytes would
    // get 16 s and so keeps a minimum of 60 s.
    const auto by_rate =
        std::chrono::seconds(body_length / std::max<std::uint64_t>(1, upload_bytes_per_s));
    phases.send_body = std::max<std::chrono::milliseconds>(upload.send_body, by_rate);
    return phases;
}

std::expected<std::shared_ptr<ApiClient>, std::string> ApiClient::create(std::string_view base) {
    return create(base, TestOptions{});
}

std::expected<std::shared_ptr<ApiClient>, std::string> ApiClient::create(std::string_view base,
                                                                         TestOptions options) {
    auto address = base_address::parse(base);
    if (!address)
        return std::unexpected(std::move(address.error()));
    // The constructor is private, so std::make_shared could not call it; the pointer is made here,
    // inside the class.
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(*address), std::move(options)));
}

ApiClient::ApiClient(url::Url base, TestOptions options)
    : base_(std::move(base)), limits_(options.limits), agent_(std::move(options.trusted_ca_pem)) {}

std::string ApiClient::endpoint(std::string_view path) const {
    // Works on a copy: base_ stays as it was built, and several threads can form addresses at the
    // same time.
    url::Url address = base_;
    address.set_path(path);
    return address.text();
}

http::Request ApiClient::request(std::string_view method, std::string_view path) const {
    http::Request request;
    request.method = method;
    request.url = endpoint(path);
    // One limit for the whole call, redirects included. share_png sets phases as well, and the
    // agent then goes by those instead.
    request.overall = limits_.call;
    request.max_body = kMaxAnswerBytes;
    request.wants_body = wants_json_body;
    return request;
}

http::Request ApiClient::json_request(std::string_view method, std::string_view path,
                                      std::string body) const {
    http::Request request = this->request(method, path);
    request.headers.push_back({"Content-Type", std::string(kJsonType)});
    request.body = std::move(body);
    return request;
}

http::Request ApiClient::share_request(std::string_view method, std::string_view path,
                                       std::string_view access_token) const {
    http::Request request = this->request(method, path);
    request.headers.push_back(bearer(access_token));
    return request;
}

std::expected<http::Response, ApiError> ApiClient::send(const http::Request& request) const {
    auto answer = agent_.send(request);
    // Covers only requests that got no complete head. An answer whose body failed still comes back
    // as a Response and is dealt with by json_body.
    if (!answer)
        return std::unexpected(ApiError::unreachable(std::move(answer.error().text)));
    return std::move(*answer);
}

std::expected<void, ApiError> ApiClient::check() const {
    http::Request request = this->request("GET", "/health");
    request.max_redirects = kMaxRedirects;
    // Any web address may be followed here because the request carries no token and the answer is
    // only compared with the expected service name.
    request.may_follow = is_web_scheme;
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    const auto health = read_json<Health>(*answer);
    // An error status, a 204, unreadable JSON and another service name all end in the same error
    // below; the detail from read_json is dropped.
    if (health && *health && (*health)->service == "pimo-api")
        return {};
    return std::unexpected(ApiError::unreachable(base_.text() + " is not the Pimo API"));
}

std::optional<Image> ApiClient::fetch_image(std::string_view address, std::uint64_t largest) const {
    const auto parsed = url::Url::parse(address);
    const url::Origin own = base_.origin();
    // Captures the origin by value, since the lambda is also copied into the request as
    // may_follow. The same rule thus holds for the first address and for each redirect target.
    auto allowed = [own](const url::Url& target) {
        return target.scheme() == "https" || target.origin().same_as(own);
    };
    if (!parsed || !allowed(*parsed))
        return std::nullopt;

    http::Request request;
    request.url = parsed->text();
    request.overall = limits_.call;
    request.max_body = largest;
    request.max_redirects = kMaxRedirects;
    request.may_follow = allowed;
    // Judged on the head, so that a page or an error answer is not downloaded just to be thrown
    // away.
    request.wants_body = [](const http::Head& head) {
        const std::string* type = http::find_header(head.headers, "content-type");
        return is_success(head.status) && is_readable_content_type(type) &&
               type->starts_with("image/");
    };
    // Uses the agent directly: a failure is logged and becomes an empty result, so no ApiError is
    // needed.
    auto answer = agent_.send(request);
    if (!answer) {
        pimo_capture_core::log::warn(kModule, "cannot load an image: {}", answer.error().text);
        return std::nullopt;
    }
    const std::string* type = http::find_header(answer->head.headers, "content-type");
    // The head is tested again because an answer refused by wants_body comes back with an empty
    // body and no body_failure, and would otherwise pass for an empty image. body_failure covers a
    // picture that is too long or was cut short.
    if (!is_readable_content_type(type) || !is_success(answer->head.status) ||
        !type->starts_with("image/") || answer->body_failure)
        return std::nullopt;
    return Image{std::vector<std::uint8_t>(answer->body.begin(), answer->body.end()), *type};
}

// Only builds the address; nothing is sent. The challenge is the S256 hash of the verifier that
// redeem later presents with the code, so both must come from the same sign-in attempt.
std::string ApiClient::sign_in_url(std::string_view code_challenge, std::string_view state) {
    url::Url address = base_;
    address.set_path("/auth/desktop/sign-in");
    address.append_query_pairs(
        {{"code_challenge", code_challenge}, {"code_challenge_method", "S256"}, {"state", state}});
    return address.text();
}

std::expected<pimo_capture_core::ports::Redeemed, ApiError> ApiClient::redeem(
    std::string_view code, std::string_view code_verifier) {
    const auto body = wire::encode(ExchangeBody{std::string(code), std::string(code_verifier)});
    auto answer = send(json_request("POST", "/auth/desktop/token", body));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    // The tokens are the point of this call, so a 204 is an error here, unlike in sign_out.
    auto signed_in = required(read_json<SignedIn>(*answer));
    if (!signed_in)
        return std::unexpected(std::move(signed_in.error()));
    return wire::to_core(*signed_in);
}

std::expected<pimo_capture_core::ports::Tokens, ApiError> ApiClient::refresh(
    std::string_view refresh_token) {
    // The refresh token travels in the JSON body and no Authorization header is set, so the call
    // does not depend on a valid access token.
    auto answer = send(json_request("POST", "/auth/refresh",
                                    wire::encode(RefreshBody{std::string(refresh_token)})));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto tokens = required(read_json<Tokens>(*answer));
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return wire::to_core(*tokens);
}

std::expected<AccountProfile, ApiError> ApiClient::profile(std::string_view access_token) {
    http::Request request = this->request("GET", "/users/me");
    request.headers.push_back(bearer(access_token));
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto user = required(read_json<User>(*answer));
    if (!user)
        return std::unexpected(std::move(user.error()));
    return wire::to_core(*user);
}

std::expected<void, ApiError> ApiClient::sign_out(std::string_view refresh_token) {
    auto answer = send(json_request("POST", "/auth/sign-out",
                                    wire::encode(RefreshBody{std::string(refresh_token)})));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto body = json_body(*answer);
    if (!body)
        return std::unexpected(std::move(body.error()));
    // A 204 is a plain success. Any other 2xx body must still read as JSON, although its value is
    // not used; if it does not, the call reports an error.
    if (!*body)
        return {};
    if (auto value = wire::decode_any(**body); !value)
        return std::unexpected(unreadable_json(value.error()));
    return {};
}

std::expected<SharedFile, ApiError> ApiClient::share_png(std::string_view access_token,
                                                         std::span<const std::uint8_t> png,
                                                         const UploadProgress& progress) {
    // The same boundary must frame the body and stand in the Content-Type header, or the service
    // cannot find the parts.
    const std::string boundary = share::boundary();
    const std::vector<std::uint8_t> body = share::multipart_frame(boundary, png);
    share::Upload upload(body, progress);
    http::Request request = share_request("POST", "/shares", access_token);
    request.headers.push_back(
        {"Content-Type", fmt::format("multipart/form-data; boundary={}", boundary)});
    // The request only points at upload, which in turn reads from body. Both are locals that live
    // until the blocking send returns, so neither may be moved or replaced before then.
    request.source = &upload;
    // Must equal the number of bytes the source delivers: it is the announced length, and the
    // agent takes the body as sent once this many bytes have been read.
    request.source_length = body.size();
    request.phases = limits_.upload_phases(body.size());
    // Calls the agent directly instead of send, so that the cancel can be tested before a failure
    // is turned into "unreachable".
    auto answer = agent_.send(request);
    // A cancel wins over whatever the agent made of the abandoned request.
    if (upload.cancelled())
        return std::unexpected(ApiError::cancelled());
    if (!answer)
        return std::unexpected(ApiError::unreachable(std::move(answer.error().text)));
    return read_share_file(*answer);
}

std::expected<SharedFile, ApiError> ApiClient::set_share_expiry(std::string_view access_token,
                                                                std::string_view id,
                                                                ShareExpiry expiry) {
    // A bad id ends the call before any request is made, and share_path relies on this check
    // having run.
    if (auto checked = share::check_share_id(id); !checked)
        return std::unexpected(std::move(checked.error()));
    // json_request adds no token, so the bearer header is put in separately on the next line.
    http::Request request = json_request("PATCH", share_path(id), wire::encode(ExpiryBody{expiry}));
    request.headers.insert(request.headers.begin(), bearer(access_token));
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return read_share_file(*answer);
}

std::expected<SharePage, ApiError> ApiClient::list_shares(
    std::string_view access_token, const std::optional<std::string>& before) {
    http::Request request = share_request("GET", "/shares", access_token);
    if (before) {
        // Dereferenced without a test because endpoint wrote this text from an already parsed
        // address, and such text parses again. Appending through Url also encodes the cursor and
        // keeps a query the base address may have.
        auto address = *url::Url::parse(request.url);
        address.append_query_pairs({{"before", *before}});
        request.url = address.text();
    }
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto page = read_share<share::Page>(*answer);
    if (!page)
        return std::unexpected(std::move(page.error()));
    SharePage out;
    // Only next is moved out; page->shares is still read by the loop below.
    out.next = std::move(page->next);
    for (const share::Listed& listed : page->shares) {
        auto file = share::to_shared_file(listed);
        // One share that does not convert fails the whole page, so the caller does not get a list
        // with silent gaps.
        if (!file)
            return std::unexpected(std::move(file.error()));
        out.shares.push_back(std::move(*file));
    }
    return out;
}

std::expected<void, ApiError> ApiClient::delete_share(std::string_view access_token,
                                                      std::string_view id) {
    if (auto checked = share::check_share_id(id); !checked)
        return checked;
    http::Request request = share_request("DELETE", share_path(id), access_token);
    // Without wants_body the agent treats the body as unwanted, so the outcome rests on the head
    // alone.
    request.wants_body = nullptr;
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    const std::uint16_t status = answer->head.status;
    // A share that is already gone counts as deleted.
    if (is_success(status) || status == 404)
        return {};
    return std::unexpected(share::share_error(status, answer->head.headers));
}

}  // namespace pimo_capture_api_client
