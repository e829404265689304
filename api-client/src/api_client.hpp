// The application's one client of the account and sharing web service: built once from the
// build-time base address, shared by every thread, implementing the core's account and share
// ports, the health check the sign-in runs first, and the picture downloads of the private URL
// scheme.
// Every call blocks its thread until the answer is read or a time limit ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/src/http.hpp"
#include "api-client/src/url.hpp"
#include "core/src/account.hpp"
#include "core/src/ports/account.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_api_client {

using pimo_capture_core::account::AccountProfile;
using pimo_capture_core::account::ApiError;
using pimo_capture_core::share::SharedFile;
using pimo_capture_core::share::ShareExpiry;
using pimo_capture_core::share::SharePage;
using pimo_capture_core::share::UploadProgress;

// The time limits of the client's calls.
struct Limits {
    // Every call but the upload, from name resolution to the last byte of the answer.
    std::chrono::milliseconds call{10'000};
    // The upload, phase by phase; its body may take longer when it is large (`upload_phases`).
    http::PhaseLimits upload{std::chrono::seconds(10), std::chrono::seconds(10),
                             std::chrono::seconds(10), std::chrono::seconds(60),
                             std::chrono::seconds(60), std::chrono::seconds(10)};
    // The slowest average rate at which an upload body must go out.
    std::uint64_t upload_bytes_per_s = 65'536;

    // The upload's limits for a body of `body_length` bytes: sending the body may take the larger
    // of the minimum and one second per `upload_bytes_per_s` bytes.
    http::PhaseLimits upload_phases(std::uint64_t body_length) const;
};

// What only tests change: the authority the client trusts, and shorter time limits. The
// application never passes these; it has no setting that reaches them.
struct TestOptions {
    // Certificates in PEM form trusted in place of the system's trust store.
    std::string trusted_ca_pem;
    Limits limits;
};

// A downloaded picture and its content type as received, parameters included.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::string content_type;
};

class ApiClient final : public pimo_capture_core::ports::AccountApi,
                        public pimo_capture_core::ports::ShareApi {
  public:
    // The client for the base address `base`, or the error text of the base address rule
    // ("invalid API URL {}: {}", "the API must use HTTPS: {}").
    static std::expected<std::shared_ptr<ApiClient>, std::string> create(std::string_view base);
    static std::expected<std::shared_ptr<ApiClient>, std::string> create(std::string_view base,
                                                                         TestOptions options);

    // The base address as normalised.
    const url::Url& base() const { return base_; }

    // The base address with its whole path replaced by `path`; its query stays.
    std::string endpoint(std::string_view path) const;

    // Whether the base address answers as the Pimo API; otherwise `ApiError::Unreachable`.
    std::expected<void, ApiError> check() const;

    // The picture at `address` when it is an image no longer than `largest` bytes, fetched over
    // https from anywhere or over http from the base address's own origin (on every redirect
    // too); nothing otherwise.
    std::optional<Image> fetch_image(std::string_view address, std::uint64_t largest) const;

    // AccountApi
    std::string sign_in_url(std::string_view code_challenge, std::string_view state) override;
    std::expected<pimo_capture_core::ports::Redeemed, ApiError> redeem(
        std::string_view code, std::string_view code_verifier) override;
    std::expected<pimo_capture_core::ports::Tokens, ApiError> refresh(
        std::string_view refresh_token) override;
    std::expected<AccountProfile, ApiError> profile(std::string_view access_token) override;
    std::expected<void, ApiError> sign_out(std::string_view refresh_token) override;

    // ShareApi
    std::expected<SharedFile, ApiError> share_png(std::string_view access_token,
                                                  std::span<const std::uint8_t> png,
                                                  const UploadProgress& progress) override;
    std::expected<SharedFile, ApiError> set_share_expiry(std::string_view access_token,
                                                         std::string_view id,
                                                         ShareExpiry expiry) override;
    std::expected<SharePage, ApiError> list_shares(
        std::string_view access_token, const std::optional<std::string>& before) override;
    std::expected<void, ApiError> delete_share(std::string_view access_token,
                                               std::string_view id) override;

  private:
    ApiClient(url::Url base, TestOptions options);

    http::Request request(std::string_view method, std::string_view path) const;
    // The request with a JSON body, which follows no redirect.
    http::Request json_request(std::string_view method, std::string_view path,
                               std::string body) const;
    // The request of a share call, which presents the access token.
    http::Request share_request(std::string_view method, std::string_view path,
                                std::string_view access_token) const;
    std::expected<http::Response, ApiError> send(const http::Request& request) const;

    url::Url base_;
    Limits limits_;
    http::Agent agent_;
};

}  // namespace pimo_capture_api_client
