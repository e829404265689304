/*
 * Ties the account service to the application: its commands, its change event, the profile picture
 * and the links that finish a sign-in. A sign-in checks the web service, draws random bytes,
 * begins the attempt, notes which window asked and opens the page. The answer arrives separately
 * through on_sign_in_link, which takes that note, brings the right window back and completes the
 * sign-in in a background task. The note and the cached picture each have their own mutex, as
 * commands, links and background work share one Account.
 */
#include "app/src/account/account.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include "app/src/commands/account.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/shell/managed.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/opener.hpp"

namespace pimo_capture_lib::account {

namespace log = pimo_capture_core::log;
namespace cmd = pimo_capture_lib::commands;
using core::account::AccountSnapshot;
using core::account::service::SignInCallback;
using ipc::IpcError;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::account";

template <typename T>
using Task = asio::awaitable<std::expected<T, IpcError>>;

// Fills all 64 bytes or returns an error. getrandom may be interrupted by a signal or give fewer
// bytes than asked, so the loop retries on EINTR and otherwise asks for the rest: after 40 bytes,
// the next call asks for 24.
std::expected<void, std::string> draw_random(std::span<std::uint8_t, 64> bytes) {
    std::size_t drawn = 0;
    while (drawn < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + drawn, bytes.size() - drawn, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(std::string("the random source failed: ") +
                                   std::strerror(errno));
        drawn += static_cast<std::size_t>(got);
    }
    return {};
}

// The opener's failure without the address it names: a sign-in address carries the state.
std::string without_address(std::string text, std::string_view address) {
    // The search starts again after each replacement, so repeated mentions of the address go too.
    for (auto at = text.find(address); at != std::string::npos; at = text.find(address))
        text.replace(at, address.size(), "the sign-in page");
    return text;
}

// Gives null when no account is managed, which the callers must test. The shared pointer they keep
// in their coroutine frame holds the account alive across each co_await.
std::shared_ptr<Account> account_of(const Application& app) {
    return shell::managed::of(app).find<Account>();
}

// Completes the sign-in; after one started from the Share window, that share goes on.
void complete_sign_in(Account& account, const SignInCallback& callback,
                      std::optional<std::uint32_t> share_job) {
    auto done = account.service().complete_sign_in(callback, account.outside().now());
    if (!done) {
        log::info(kTarget, "ignoring a sign-in callback that is not for the sign-in in progress");
        return;
    }
    // A completed attempt need not end signed in, so the phase is tested before the share goes on.
    // Otherwise the upload would resume without an account.
    const bool signed_in = std::holds_alternative<core::account::phase::SignedIn>(done->phase);
    if (signed_in && share_job && account.returns().continue_share)
        account.returns().continue_share(*share_job);
}

// Answers the command once the page is open, not once the user is signed in. Nothing needs undoing
// until begin_sign_in has succeeded; a failure after that must cancel the attempt.
Task<void> sign_in(Application& app, shell::tasks::TaskRuntime& tasks, SignInFrom from) {
    auto account = account_of(app);
    if (!account)
        co_return std::unexpected(IpcError::internal("the account is not set up"));
    // g++ 12 destroys a temporary of a co_await expression twice: the work holds a plain
    // pointer, which the frame keeps alive.
    Account* held = account.get();
    auto check = [held] { return held->api()->check(); };
    auto checked = co_await tasks.blocking("check the web service", std::move(check));
    // Two layers of failure: the outer one means the task itself did not run through, the inner
    // one that the service check failed. The user is told these apart.
    if (!checked)
        co_return std::unexpected(IpcError::from(checked.error()));
    if (!*checked) {
        log::warn(kTarget, "not opening sign-in at {}: {}", held->api()->base().text(),
                  checked->error());
        co_return std::unexpected(IpcError::unreachable());
    }
    std::array<std::uint8_t, 64> random{};
    auto drawn = held->outside().random(random);
    if (!drawn)
        co_return std::unexpected(IpcError::platform(drawn.error()));
    auto address = held->service().begin_sign_in(random);
    // Wiped before the result is looked at, so the bytes are cleared whether or not the sign-in
    // began. explicit_bzero is used because a plain memset of a dying buffer may be optimised
    // away.
    explicit_bzero(random.data(), random.size());
    if (!address)
        co_return std::unexpected(IpcError::from(address.error()));
    // Must come before the page opens, because the callback link can arrive while the opening task
    // is still finishing, and it takes this note to choose a window.
    held->set_from(from);
    auto open = [held, address = std::move(*address)]() -> std::expected<void, std::string> {
        auto opened = held->outside().open_link(address);
        if (!opened)
            return std::unexpected(without_address(opened.error(), address));
        return {};
    };
    auto opened = co_await tasks.blocking("open the sign-in page", std::move(open));
    std::optional<std::string> failure;
    if (!opened)
        failure = opened.error().text;
    else if (!*opened)
        failure = opened->error();
    // The attempt has already begun, so both its origin and its pending state are dropped, leaving
    // nothing behind for a page that did not open.
    if (failure) {
        (void)held->take_from();
        (void)held->service().cancel_sign_in();
        co_return std::unexpected(IpcError::platform(std::move(*failure)));
    }
    co_return std::expected<void, IpcError>();
}

Task<void> sign_out(Application& app, shell::tasks::TaskRuntime& tasks) {
    auto account = account_of(app);
    if (!account)
        co_return std::unexpected(IpcError::internal("the account is not set up"));
    Account* held = account.get();
    // The local sign-out and the dropped picture come first, and the token it hands back is
    // revoked last. The outcome of the revocation is not passed on to the caller.
    auto work = [held] {
        auto ended = held->service().sign_out();
        held->drop_picture();
        if (ended.refresh_token)
            held->service().revoke(*ended.refresh_token);
    };
    auto done = co_await tasks.blocking("sign out", std::move(work));
    if (!done)
        co_return std::unexpected(IpcError::from(done.error()));
    co_return std::expected<void, IpcError>();
}

}  // namespace

Outside system_outside() {
    return {.open_link = pimo_framework::opener::open_link, .random = draw_random, .now = [] {
                return core::time::SystemClock().now();
            }};
}

// The service is built from the member api_, since the parameter has been moved from by then.
// Members are initialised in declaration order, so api_ must stay declared before service_.
Account::Account(std::shared_ptr<ApiClient> api,
                 std::shared_ptr<core::ports::CredentialStore> keyring,
                 AccountService::Listener on_change, Returns returns, Outside outside)
    : api_(std::move(api)),
      service_(std::make_unique<AccountService>(api_, std::move(keyring), std::move(on_change))),
      returns_(std::move(returns)),
      outside_(std::move(outside)) {}

void Account::set_from(SignInFrom from) {
    std::lock_guard lock(from_mutex_);
    from_ = std::move(from);
}

// Reads and clears under one lock, so an origin is handed out once and cannot steer a later
// sign-in.
std::optional<SignInFrom> Account::take_from() {
    std::lock_guard lock(from_mutex_);
    return std::exchange(from_, std::nullopt);
}

// Returns the picture of the signed-in profile, or nothing when signed out, without an address, or
// when the fetch fails. The cache holds one picture and is keyed by address, so a changed address
// misses and its picture replaces the old one. A failed fetch stores nothing, and the next call
// tries again.
std::optional<shell::protocol::Content> Account::picture() {
    const auto snapshot = service_->snapshot();
    const auto* signed_in = std::get_if<core::account::phase::SignedIn>(&snapshot.phase);
    if (!signed_in || !signed_in->profile.avatar_url)
        return std::nullopt;
    const std::string& address = *signed_in->profile.avatar_url;
    {
        std::lock_guard lock(picture_mutex_);
        if (picture_ && picture_->avatar_url == address)
            return picture_->content;
    }
    // Fetched with the mutex released, so a slow download does not block other callers. Two calls
    // that miss together may both fetch, and the later one to finish is kept.
    auto image = api_->fetch_image(address, kLargestPicture);
    if (!image)
        return std::nullopt;
    shell::protocol::Content content{std::move(image->bytes), std::move(image->content_type)};
    std::lock_guard lock(picture_mutex_);
    picture_ = Picture{address, content};
    return content;
}

void Account::drop_picture() {
    std::lock_guard lock(picture_mutex_);
    picture_.reset();
}

// The origin goes along with the attempt, so a cancelled sign-in from the Share window cannot
// bring that window back later.
AccountSnapshot cancel_sign_in(Account& account) {
    (void)account.take_from();
    return account.service().cancel_sign_in();
}

void serve(ipc::Catalogue& catalogue) {
    catalogue.serve(cmd::account::account_state, [](Application& app) {
        return shell::managed::of(app).get<Account>().service().snapshot();
    });
    catalogue.serve(cmd::account::sign_in, &sign_in);
    catalogue.serve(cmd::account::cancel_sign_in, [](Application& app) {
        return cancel_sign_in(shell::managed::of(app).get<Account>());
    });
    catalogue.serve(cmd::account::sign_out, &sign_out);
}

// Builds the account, registers it, then connects its picture and starts restoring the stored
// sign-in. A second install fails at the registration, before it can replace the picture provider
// or start a restore. The listener keeps a reference to app, which must therefore outlive the
// account.
std::expected<std::shared_ptr<Account>, std::string> install(
    Application& app, shell::tasks::TaskRuntime& tasks, std::shared_ptr<ApiClient> api,
    std::shared_ptr<core::ports::CredentialStore> keyring, Returns returns,
    std::optional<Outside> outside) {
    auto announce = [&app](const AccountSnapshot& snapshot) {
        if (auto emitted = ipc::emit(app, ipc::AccountChanged{snapshot}); !emitted)
            log::error(kTarget, "failed to emit account-changed: {}", emitted.error().message);
    };
    auto account =
        std::make_shared<Account>(std::move(api), std::move(keyring), announce, std::move(returns),
                                  outside ? std::move(*outside) : system_outside());
    if (!shell::managed::of(app).manage(account))
        return std::unexpected(std::string("the account is already set up"));
    shell::protocol::registry(app).update([account](shell::protocol::Providers& providers) {
        providers.account_picture = [account]() -> std::optional<shell::protocol::Content> {
            return account->picture();
        };
    });
    // Runs in the background, so install returns before the restore is done and early readers may
    // see the state from before it.
    tasks.spawn_blocking("restore the sign-in",
                         [account] { (void)account->service().restore(account->outside().now()); });
    return account;
}

void on_sign_in_link(const std::shared_ptr<Account>& account, shell::tasks::TaskRuntime& tasks,
                     std::string_view link) {
    auto callback = read_callback(link);
    if (!callback) {
        log::warn(kTarget, "ignoring a link that is not a sign-in callback");
        return;
    }
    // Tested before the origin is taken, so an unrelated link does not use up the note that the
    // real callback needs.
    if (!account->service().accepts_sign_in_callback(*callback)) {
        log::info(kTarget, "ignoring an unrelated sign-in callback");
        return;
    }
    const auto from = account->take_from();
    const Returns& returns = account->returns();
    // Set only if the Share window really came back. For a sign-in from share job 7,
    // reopen_share(7) returning true lets complete_sign_in continue job 7; returning false opens
    // the account window and leaves the job alone.
    std::optional<std::uint32_t> share_job;
    if (from && std::holds_alternative<from::SharedLinks>(*from)) {
        returns.open_shared_links();
    } else if (const auto* share = from ? std::get_if<from::Share>(&*from) : nullptr;
               share && returns.reopen_share(share->job)) {
        share_job = share->job;
    } else {
        returns.open_account();
    }
    // The window is already on its way back while this runs. The task holds its own shared
    // pointer, so the account lives until the work ends.
    tasks.spawn_blocking("complete the sign-in",
                         [account, callback = std::move(*callback), share_job] {
                             complete_sign_in(*account, callback, share_job);
                         });
}

}  // namespace pimo_capture_lib::account
