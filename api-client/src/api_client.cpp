#include "api-client/src/api_client.hpp"

#include <algorithm>

#include "api-client/src/base_address.hpp"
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
    if (status == 204)
        return std::nullopt;
    if (!is_success(status))
        return std::unexpected(status::account_error(status));
    if (answer.body_failure)
        return std::unexpected(
            ApiError::unexpected("unreadable response: " + *answer.body_failure));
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

bool wants_json_body(const http::Head& head) {
    return is_success(head.status) && head.status != 204;
}

// Visible ASCII and tabs, and not empty.
bool is_readable_content_type(const std::string* type) {
    return type && !type->empty() && http::is_sendable_value(*type);
}

bool is_web_scheme(const url::Url& address) {
    return address.scheme() == "https" || address.scheme() == "http";
}

}  // namespace

http::PhaseLimits Limits::upload_phases(std::uint64_t body_length) const {
    http::PhaseLimits phases = upload;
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
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(*address), std::move(options)));
}

ApiClient::ApiClient(url::Url base, TestOptions options)
    : base_(std::move(base)), limits_(options.limits), agent_(std::move(options.trusted_ca_pem)) {}

std::string ApiClient::endpoint(std::string_view path) const {
    url::Url address = base_;
    address.set_path(path);
    return address.text();
}

http::Request ApiClient::request(std::string_view method, std::string_view path) const {
    http::Request request;
    request.method = method;
    request.url = endpoint(path);
    request.overall = limits_.call;
    request.max_body = kMaxAnswerBytes;
    request.wants_body = wants_json_body;
    return request;
}

http::Request ApiClient::json_request(std::string_view path, std::string body) const {
    http::Request request = this->request("POST", path);
    request.headers.push_back({"Content-Type", std::string(kJsonType)});
    request.body = std::move(body);
    return request;
}

std::expected<http::Response, ApiError> ApiClient::send(const http::Request& request) const {
    auto answer = agent_.send(request);
    if (!answer)
        return std::unexpected(ApiError::unreachable(std::move(answer.error().text)));
    return std::move(*answer);
}

std::expected<void, ApiError> ApiClient::check() const {
    http::Request request = this->request("GET", "/health");
    request.max_redirects = kMaxRedirects;
    request.may_follow = is_web_scheme;
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    const auto health = read_json<Health>(*answer);
    if (health && *health && (*health)->service == "pimo-api")
        return {};
    return std::unexpected(ApiError::unreachable(base_.text() + " is not the Pimo API"));
}

std::optional<Image> ApiClient::fetch_image(std::string_view address, std::uint64_t largest) const {
    const auto parsed = url::Url::parse(address);
    const url::Origin own = base_.origin();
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
    request.wants_body = [](const http::Head& head) {
        const std::string* type = http::find_header(head.headers, "content-type");
        return is_success(head.status) && is_readable_content_type(type) &&
               type->starts_with("image/");
    };
    auto answer = agent_.send(request);
    if (!answer) {
        pimo_capture_core::log::warn(kModule, "cannot load an image: {}", answer.error().text);
        return std::nullopt;
    }
    const std::string* type = http::find_header(answer->head.headers, "content-type");
    if (!is_readable_content_type(type) || !is_success(answer->head.status) ||
        !type->starts_with("image/") || answer->body_failure)
        return std::nullopt;
    return Image{std::vector<std::uint8_t>(answer->body.begin(), answer->body.end()), *type};
}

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
    auto answer = send(json_request("/auth/desktop/token", body));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto signed_in = required(read_json<SignedIn>(*answer));
    if (!signed_in)
        return std::unexpected(std::move(signed_in.error()));
    return wire::to_core(*signed_in);
}

std::expected<pimo_capture_core::ports::Tokens, ApiError> ApiClient::refresh(
    std::string_view refresh_token) {
    auto answer =
        send(json_request("/auth/refresh", wire::encode(RefreshBody{std::string(refresh_token)})));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto tokens = required(read_json<Tokens>(*answer));
    if (!tokens)
        return std::unexpected(std::move(tokens.error()));
    return wire::to_core(*tokens);
}

std::expected<AccountProfile, ApiError> ApiClient::profile(std::string_view access_token) {
    http::Request request = this->request("GET", "/users/me");
    request.headers.push_back({"Authorization", "Bearer " + std::string(access_token)});
    auto answer = send(request);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto user = required(read_json<User>(*answer));
    if (!user)
        return std::unexpected(std::move(user.error()));
    return wire::to_core(*user);
}

std::expected<void, ApiError> ApiClient::sign_out(std::string_view refresh_token) {
    auto answer =
        send(json_request("/auth/sign-out", wire::encode(RefreshBody{std::string(refresh_token)})));
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    auto body = json_body(*answer);
    if (!body)
        return std::unexpected(std::move(body.error()));
    if (!*body)
        return {};
    if (auto value = wire::decode_any(**body); !value)
        return std::unexpected(unreadable_json(value.error()));
    return {};
}

}  // namespace pimo_capture_api_client
