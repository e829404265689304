/*
 * Answers the pages' Shared Links commands and keeps in memory what later requests by id need.
 * Listing, deleting and changing an expiry call the web service on the blocking pool and, on
 * success, bring the catalog into line with the answer. Copying or opening a link and showing a
 * thumbnail start from an id alone and are resolved through the catalog, so an id it doesn't hold
 * is refused without asking the service. Shares and thumbnails sit under separate mutexes that are
 * taken one after the other, never together. `install` puts the catalog where the commands find
 * it.
 */
#include "app/src/shared_links/shared_links.hpp"

#include <utility>

#include "app/src/account/account.hpp"
#include "app/src/commands/share.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::shared_links {

namespace log = pimo_capture_core::log;
namespace cmd = pimo_capture_lib::commands;
using ipc::IpcError;
using pimo_framework::application::Application;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::shared_links";

template <typename T>
using Answer = std::expected<T, IpcError>;
template <typename T>
using Task = asio::awaitable<Answer<T>>;

IpcError unknown_share() {
    return IpcError::internal("unknown share");
}

// What the web service commands need: the account and the catalog.
struct Parts {
    std::shared_ptr<account::Account> account;
    std::shared_ptr<SharesCatalog> catalog;
};

// Both parts or an error, so callers can dereference either without a check. The shared pointers
// also keep the two objects alive for as long as the caller holds the result.
std::expected<Parts, IpcError> parts_of(const Application& app) {
    Parts parts{shell::managed::of(app).find<account::Account>(),
                shell::managed::of(app).find<SharesCatalog>()};
    if (!parts.account || !parts.catalog)
        return std::unexpected(IpcError::internal("Shared Links are not set up"));
    return parts;
}

Task<SharesPageView> list_shares(Application& app, shell::tasks::TaskRuntime& tasks,
                                 std::optional<std::string> before) {
    auto parts = parts_of(app);
    if (!parts)
        co_return std::unexpected(parts.error());
    // Plain pointers in the work: g++ 12 destroys a temporary of a co_await expression twice.
    account::Account* account = parts->account.get();
    // The raw pointers stay valid during the blocking work because `parts` lives in the coroutine
    // frame across the `co_await`; it must not be moved from or narrowed in scope.
    SharesCatalog* catalog = parts->catalog.get();
    auto work = [account, catalog,
                 before = std::move(before)]() -> std::expected<SharesPageView, IpcError> {
        auto page = core::share::list_shares(account->service(), *account->api(), before,
                                             account->outside().now());
        if (!page) {
            // Without a sign-in the remembered shares and thumbnails are dropped, so they can't be
            // served by id any longer. Other failures leave the catalog as it was, and the rows
            // already listed keep working.
            if (page.error().kind() == core::share::ShareError::Kind::NotSignedIn)
                catalog->clear();
            return std::unexpected(share_error(page.error()));
        }
        // `before` here is the lambda's own copy, since the parameter was moved from. None means
        // the first page, which restarts the catalog; a call carrying the previous page's `next`
        // adds to it.
        return SharesPageView{catalog->remember_page(*page, !before), page->next};
    };
    auto outcome = co_await tasks.blocking("list shares", std::move(work));
    // Two layers of failure: the outer one comes from the task runtime, the inner one is the
    // answer that the work itself returned and is passed on unchanged.
    if (!outcome)
        co_return std::unexpected(IpcError::from(outcome.error()));
    co_return std::move(*outcome);
}

Task<void> delete_share(Application& app, shell::tasks::TaskRuntime& tasks, std::string id) {
    auto parts = parts_of(app);
    if (!parts)
        co_return std::unexpected(parts.error());
    account::Account* account = parts->account.get();
    SharesCatalog* catalog = parts->catalog.get();
    auto work = [account, catalog, id = std::move(id)]() -> Answer<void> {
        auto deleted = core::share::delete_share(account->service(), *account->api(), id,
                                                 account->outside().now());
        if (!deleted)
            return std::unexpected(share_error(deleted.error()));
        // Forgotten only after the service confirmed the deletion, so a failed attempt leaves the
        // link and its thumbnail usable from the list.
        catalog->forget(id);
        return {};
    };
    auto outcome = co_await tasks.blocking("delete a share", std::move(work));
    if (!outcome)
        co_return std::unexpected(IpcError::from(outcome.error()));
    co_return std::move(*outcome);
}

Task<ShareItem> set_share_expiry(Application& app, shell::tasks::TaskRuntime& tasks, std::string id,
                                 core::share::ShareExpiry expiry) {
    auto parts = parts_of(app);
    if (!parts)
        co_return std::unexpected(parts.error());
    account::Account* account = parts->account.get();
    SharesCatalog* catalog = parts->catalog.get();
    auto work = [account, catalog, id = std::move(id), expiry]() -> Answer<ShareItem> {
        auto changed = core::share::set_share_expiry(account->service(), *account->api(), id,
                                                     expiry, account->outside().now());
        if (!changed)
            return std::unexpected(share_error(changed.error()));
        // The row has to be built first, because the next line moves the file into the catalog.
        ShareItem row = item(*changed);
        catalog->remember(id, std::move(*changed));
        return row;
    };
    auto outcome = co_await tasks.blocking("change a share's expiry", std::move(work));
    if (!outcome)
        co_return std::unexpected(IpcError::from(outcome.error()));
    co_return std::move(*outcome);
}

}  // namespace

// Returns a copy, so callers can use the link after the lock is gone and while another thread
// replaces or erases the entry.
std::expected<SharedFile, IpcError> SharesCatalog::get(std::string_view id) const {
    std::lock_guard lock(shares_mutex_);
    auto found = shares_.find(id);
    if (found == shares_.end())
        return std::unexpected(unknown_share());
    return found->second;
}

// Rows come back in the page's order. The lock covers both the clearing and the refill, so `get`
// never sees a half-built page. With pages of 20, two calls leave 40 shares known; asking for the
// first page again brings that down to 20. Thumbnails are left alone.
std::vector<ShareItem> SharesCatalog::remember_page(const core::share::SharePage& page,
                                                    bool first) {
    std::vector<ShareItem> rows;
    rows.reserve(page.shares.size());
    std::lock_guard lock(shares_mutex_);
    if (first)
        shares_.clear();
    for (const SharedFile& file : page.shares) {
        rows.push_back(item(file));
        shares_.insert_or_assign(file.id, file);
    }
    return rows;
}

void SharesCatalog::remember(const std::string& id, SharedFile file) {
    std::lock_guard lock(shares_mutex_);
    shares_.insert_or_assign(id, std::move(file));
}

// An unknown id is no error. The inner scope releases the shares lock before the thumbnails lock
// is taken, which keeps the two from ever nesting; `clear` does the same.
void SharesCatalog::forget(std::string_view id) {
    {
        std::lock_guard lock(shares_mutex_);
        if (auto found = shares_.find(id); found != shares_.end())
            shares_.erase(found);
    }
    std::lock_guard lock(thumbnails_mutex_);
    if (auto found = thumbnails_.find(id); found != thumbnails_.end())
        thumbnails_.erase(found);
}

void SharesCatalog::clear() {
    {
        std::lock_guard lock(shares_mutex_);
        shares_.clear();
    }
    std::lock_guard lock(thumbnails_mutex_);
    thumbnails_.clear();
}

// Looks in the cache, then finds the address, then fetches. None means an unknown share or a
// failed fetch. A cached image is returned without consulting `shares_`, so it is still served
// after a new first page has dropped its share.
std::optional<shell::protocol::Content> SharesCatalog::thumbnail(
    const pimo_capture_api_client::ApiClient& api, std::string_view id) {
    {
        std::lock_guard lock(thumbnails_mutex_);
        if (auto found = thumbnails_.find(id); found != thumbnails_.end())
            return found->second;
    }
    std::string address;
    {
        std::lock_guard lock(shares_mutex_);
        auto found = shares_.find(id);
        if (found == shares_.end())
            return std::nullopt;
        // Copied out, because the entry may be erased as soon as the lock is released.
        address = found->second.thumbnail_url;
    }
    // Fetched with no lock held, so a slow download doesn't stall other lookups. Two requests for
    // one id may therefore both fetch, and the later result replaces the earlier. A failure isn't
    // cached, so the next request tries again.
    auto image = api.fetch_image(address, kLargestThumbnail);
    if (!image)
        return std::nullopt;
    shell::protocol::Content content{std::move(image->bytes), std::move(image->content_type)};
    std::lock_guard lock(thumbnails_mutex_);
    // The cache is emptied whole rather than by age; a dropped thumbnail is simply fetched again
    // when it is next asked for.
    if (thumbnails_.size() > kThumbnailsKept)
        thumbnails_.clear();
    // Stored as a copy, since `content` is still to be returned.
    thumbnails_.insert_or_assign(std::string(id), content);
    return content;
}

// Only a missing sign-in and an unreachable service keep a kind of their own for the pages; the
// rest become a platform error carrying the display text.
IpcError share_error(const core::share::ShareError& error) {
    using Kind = core::share::ShareError::Kind;
    switch (error.kind()) {
        case Kind::NotSignedIn:
            return IpcError::signed_out();
        case Kind::Unreachable:
            return IpcError::unreachable();
        default:
            return IpcError::platform(std::string(error.display()));
    }
}

std::expected<void, IpcError> copy_link(
    const SharesCatalog& catalog, std::string_view id,
    const std::function<core::Result<void>(std::string_view)>& copy_text) {
    auto share = catalog.get(id);
    if (!share)
        return std::unexpected(share.error());
    if (auto copied = copy_text(share->url); !copied)
        return std::unexpected(IpcError::from(copied.error()));
    return {};
}

std::expected<void, IpcError> open(
    const SharesCatalog& catalog, std::string_view id,
    const std::function<std::expected<void, std::string>(std::string_view)>& open_link) {
    auto share = catalog.get(id);
    if (!share)
        return std::unexpected(share.error());
    // The link came from the service, so it is checked before it is handed to the desktop; only
    // the id is logged, not the link.
    if (!core::share::is_web_link(share->url)) {
        log::warn(kTarget, "refused to open share {}: not a web link", id);
        return std::unexpected(IpcError::platform("The share's link is not a web page"));
    }
    if (auto opened = open_link(share->url); !opened)
        return std::unexpected(IpcError::platform(opened.error()));
    return {};
}

void serve(ipc::Catalogue& catalogue) {
    catalogue.serve(cmd::share::list_shares, &list_shares);
    catalogue.serve(cmd::share::delete_share, &delete_share);
    catalogue.serve(cmd::share::set_share_expiry, &set_share_expiry);
    catalogue.serve(
        cmd::share::copy_share_link, [](Application& app, std::string id) -> Answer<void> {
            auto catalog = shell::managed::of(app).find<SharesCatalog>();
            if (!catalog)
                return std::unexpected(unknown_share());
            // The platform is looked up when the text is copied, after the share was found, so an
            // unknown id is reported ahead of a missing clipboard.
            return copy_link(*catalog, id, [&app](std::string_view text) -> core::Result<void> {
                auto state = shell::managed::of(app).find<shell::AppState>();
                if (!state)
                    return std::unexpected(core::Error::platform("the clipboard is not set up"));
                return state->platform()->copy_text(text);
            });
        });
    catalogue.serve(cmd::share::open_share, [](Application& app, std::string id) -> Answer<void> {
        auto parts = parts_of(app);
        if (!parts)
            return std::unexpected(unknown_share());
        return open(*parts->catalog, id, parts->account->outside().open_link);
    });
}

// The commands look the account up among the managed objects, and only the catalog is added here,
// so the account must be managed separately.
void install(Application& app, std::shared_ptr<account::Account> account) {
    auto catalog = std::make_shared<SharesCatalog>();
    shell::managed::of(app).manage(catalog);
    shell::protocol::registry(app).update(
        [catalog, account](shell::protocol::Providers& providers) {
            // The provider owns both pointers, so thumbnails work on the same catalog that the
            // commands fill, for as long as the provider is registered.
            providers.share_thumbnail =
                [catalog, account](std::string_view id) -> std::optional<shell::protocol::Content> {
                return catalog->thumbnail(*account->api(), id);
            };
        });
}

}  // namespace pimo_capture_lib::shared_links
