// The Shared Links list in the program: `SharesCatalog`, the links this run has listed and their
// thumbnails; the list's five commands; and the provider of the private scheme's
// `share-thumbnail/<id>` route.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api-client/src/api_client.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/shared_links/records.hpp"
#include "app/src/shell/protocol.hpp"
#include "core/src/error.hpp"
#include "core/src/share.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::account {
class Account;
}

namespace pimo_capture_lib::shared_links {

namespace core = pimo_capture_core;
using core::share::SharedFile;

// The largest thumbnail fetched, in bytes.
inline constexpr std::uint64_t kLargestThumbnail = 2'097'152;
// A store into a cache already holding more than this many thumbnails empties it first.
inline constexpr std::size_t kThumbnailsKept = 299;

class SharesCatalog {
  public:
    // A copy of the listed share, or internal "unknown share".
    std::expected<SharedFile, ipc::IpcError> get(std::string_view id) const;

    // Keeps a listed page (after emptying the shares for the first page) and answers its rows.
    std::vector<ShareItem> remember_page(const core::share::SharePage& page, bool first);
    void remember(const std::string& id, SharedFile file);
    // Drops the share and its thumbnail.
    void forget(std::string_view id);
    // Drops every share, then every thumbnail.
    void clear();

    // The thumbnail of a listed share, fetched once through `api` and kept; none for a share not
    // listed or a fetch that gives nothing. Blocks.
    std::optional<shell::protocol::Content> thumbnail(const pimo_capture_api_client::ApiClient& api,
                                                      std::string_view id);

  private:
    mutable std::mutex shares_mutex_;  // guards shares_; never held with thumbnails_mutex_
    std::map<std::string, SharedFile, std::less<>> shares_;
    mutable std::mutex thumbnails_mutex_;  // guards thumbnails_; never held during a fetch
    std::map<std::string, shell::protocol::Content, std::less<>> thumbnails_;
};

// The command error of a share function's failure.
ipc::IpcError share_error(const core::share::ShareError& error);

// `copy_share_link` over `copy_text`: the listed share's link as text.
std::expected<void, ipc::IpcError> copy_link(
    const SharesCatalog& catalog, std::string_view id,
    const std::function<core::Result<void>(std::string_view)>& copy_text);
// `open_share` over `open_link`: the listed share's link, when it is a web link.
std::expected<void, ipc::IpcError> open(
    const SharesCatalog& catalog, std::string_view id,
    const std::function<std::expected<void, std::string>(std::string_view)>& open_link);

// Gives the five commands their bodies.
void serve(ipc::Catalogue& catalogue);

// Set-up: manages an empty catalog and registers the `share-thumbnail/<id>` provider, which
// fetches through `account`.
void install(pimo_framework::application::Application& app,
             std::shared_ptr<account::Account> account);

}  // namespace pimo_capture_lib::shared_links
