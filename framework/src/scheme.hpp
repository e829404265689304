// Custom URL schemes: the request a scheme handler receives and the responder through which it
// answers, once, from any thread, now or later; and the assets of the application's own origin.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo_framework::scheme {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (compared without regard to ASCII case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string url;
    std::string path;   // as written in the address, from its first "/"; not decoded
    std::string query;  // without the "?"; empty when there is none
    Headers headers;
    std::vector<std::uint8_t> body;
    // The window whose web view sent the request, when it came from one.
    std::optional<std::string> window;
    // The Origin header: the application's own origin, or none (image loads and the like);
    // requests from any other origin never reach a handler.
    std::optional<std::string> origin;
};

struct Response {
    int status = 200;
    Headers headers;  // "Content-Type" among them; the sharing headers are the framework's
    std::vector<std::uint8_t> body;
    // Set instead of `body` to answer with bytes that stay where they are: `lent_body` lives as
    // long as `lender`, which the answer holds until the page has read it.
    std::shared_ptr<const void> lender = {};
    std::span<const std::uint8_t> lent_body = {};
};

// Copies share one answer. The first counts; when the last copy goes without one, the request
// is answered 500 with an empty body.
class Responder {
  public:
    void respond(Response response) const;
    bool answered() const;

    struct State;
    explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

  private:
    std::shared_ptr<State> state_;
};

using Handler = std::function<void(Request request, Responder responder)>;

// A page, script or style sheet of the application's own origin.
struct Asset {
    std::vector<std::uint8_t> body;
    std::string content_type;
    Headers headers;  // the security policy and the like
};

// Given the path of a request on the application's origin ("/main.html"), the asset or the
// reason there is none ("asset not found: /x"). Runs on the main thread.
using AssetResolver = std::function<std::expected<Asset, std::string>(std::string_view path)>;

}  // namespace pimo_framework::scheme
