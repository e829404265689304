// The share calls' side of the wire: the records the service answers with (`Listed`, `Page`),
// their conversion into the core's shared links, the share status map with its Retry-After
// reading, the share id rule, and the multipart upload body with the reader that streams it
// and reports progress.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/src/http.hpp"
#include "core/src/account.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_api_client::share {

namespace json = pimo_capture_core::json;
using pimo_capture_core::account::ApiError;
using pimo_capture_core::share::SharedFile;
using pimo_capture_core::share::UploadProgress;

// One shared link as the service describes it; its dates are RFC 3339 text.
struct Listed {
    std::string id;
    std::string url;
    std::string image_url;
    std::string thumbnail_url;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string created_at;
    std::optional<std::string> expires_at;
};

// One page of the account's links, and the cursor of the next.
struct Page {
    std::vector<Listed> shares;
    std::optional<std::string> next;
};

void json_form(json::Record<Listed>& form);
void json_form(json::Record<Page>& form);

// The core's record of a link; a date that is not RFC 3339 text with an offset gives
// "bad share date {date}: {fault}".
std::expected<SharedFile, ApiError> to_shared_file(const Listed& listed);

// A share call's answer outside 200 to 299: 401 refuses the token, 408 and 502 to 504 mean the
// service is not reachable for now ("HTTP {}" with the bare status), 413 is too large, 429 too
// many requests with the Retry-After delay, 500, 501 and 505 to 599 a failure of the service;
// anything else is unexpected ("HTTP {}").
ApiError share_error(std::uint16_t status, const http::Headers& headers);

// The largest delay in seconds among the Retry-After headers that hold a plain decimal number;
// the date form and anything else is skipped.
std::optional<std::uint64_t> retry_after(const http::Headers& headers);

// A share id is 22 letters, digits, "-" or "_"; anything else is "not a share id".
std::expected<void, ApiError> check_share_id(std::string_view id);

// A new multipart boundary: "pimo-capture-" and 32 lower-case hexadecimal digits from the
// system's random source.
std::string boundary();

// The upload body: one part named "image" with the file name "screenshot.png" holding the PNG,
// between the boundary lines; 202 bytes longer than the PNG.
std::vector<std::uint8_t> multipart_frame(std::string_view boundary,
                                          std::span<const std::uint8_t> png);

// Streams an upload body to the HTTP agent and tells `progress` the fraction sent, once 64 KiB
// more have gone since the last report and at the end. When `progress` answers false the read
// fails with "upload cancelled" and the upload stops. Used by one thread at a time.
class Upload final : public http::BodySource {
  public:
    // Both are borrowed for the upload's life.
    Upload(std::span<const std::uint8_t> body, const UploadProgress& progress)
        : body_(body), progress_(progress) {}

    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override;

    bool cancelled() const { return cancelled_; }
    std::uint64_t position() const { return position_; }

  private:
    std::span<const std::uint8_t> body_;
    const UploadProgress& progress_;
    std::uint64_t position_ = 0;
    std::uint64_t reported_ = 0;
    bool cancelled_ = false;
};

}  // namespace pimo_capture_api_client::share
