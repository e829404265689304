// The account in the program: `Account`, the managed state that holds the account service over
// the web service client and the keyring, where the sign-in under way was started and the user's
// picture; its set-up step, its four commands, the hand-back link from the browser and the
// provider of the private scheme's `account-picture` route.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api-client/src/api_client.hpp"
#include "app/src/account/records.hpp"
#include "app/src/ipc/catalogue.hpp"
#include "app/src/shell/protocol.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/account/service.hpp"
#include "core/src/ports/account.hpp"
#include "core/src/time.hpp"

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::account {

namespace core = pimo_capture_core;
using core::account::service::AccountService;
using pimo_capture_api_client::ApiClient;
using pimo_framework::application::Application;

// The largest picture fetched, in bytes.
inline constexpr std::uint64_t kLargestPicture = 2'097'152;

// Where the hand-back goes: the Settings sections and the share feature's Share window, which
// the set-up wires.
struct Returns {
    std::function<void()> open_account;
    std::function<void()> open_shared_links;
    // Presents the Share window of `job` again; false when that job no longer waits.
    std::function<bool(std::uint32_t job)> reopen_share;
    // Goes on with the share of `job` after its sign-in completed.
    std::function<void(std::uint32_t job)> continue_share;
};

// What a sign-in reaches outside the program: the browser, the random source and the clock.
struct Outside {
    std::function<std::expected<void, std::string>(std::string_view url)> open_link;
    std::function<std::expected<void, std::string>(std::span<std::uint8_t, 64> bytes)> random;
    std::function<core::time::SysTime()> now;
};

// The system's: the framework's opener (web links only), getrandom(2) and the system clock.
Outside system_outside();

class Account {
  public:
    // `returns` and `outside` are fixed here: every thread reads them without a lock.
    Account(std::shared_ptr<ApiClient> api, std::shared_ptr<core::ports::CredentialStore> keyring,
            AccountService::Listener on_change, Returns returns, Outside outside);
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    AccountService& service() { return *service_; }
    const std::shared_ptr<ApiClient>& api() const { return api_; }
    const Returns& returns() const { return returns_; }
    const Outside& outside() const { return outside_; }

    // The origin of the sign-in under way.
    void set_from(SignInFrom from);
    // Empties the origin and answers what it held.
    std::optional<SignInFrom> take_from();

    // The signed-in user's picture, fetched once per avatar address; none without a signed-in
    // profile with a picture, or when the fetch fails (the cache is then left as it was). Blocks.
    std::optional<shell::protocol::Content> picture();
    void drop_picture();

  private:
    struct Picture {
        std::string avatar_url;
        shell::protocol::Content content;
    };

    std::shared_ptr<ApiClient> api_;
    std::unique_ptr<AccountService> service_;
    const Returns returns_;
    const Outside outside_;
    std::mutex from_mutex_;  // guards from_; never held with picture_mutex_
    std::optional<SignInFrom> from_;
    std::mutex picture_mutex_;  // guards picture_; never held during a fetch
    std::optional<Picture> picture_;
};

// Gives `account_state`, `sign_in`, `cancel_sign_in` and `sign_out` their bodies.
void serve(ipc::Catalogue& catalogue);

// Set-up: manages the `Account` over `api` and `keyring` (announcing each change to every page
// as `account-changed`), registers the `account-picture` provider and restores the stored
// sign-in on the blocking pool of `tasks`. `outside` defaults to the system's. The account, for
// the features that share through it.
std::expected<std::shared_ptr<Account>, std::string> install(
    Application& app, shell::tasks::TaskRuntime& tasks, std::shared_ptr<ApiClient> api,
    std::shared_ptr<core::ports::CredentialStore> keyring, Returns returns,
    std::optional<Outside> outside = std::nullopt);

// The body of `cancel_sign_in`.
core::account::AccountSnapshot cancel_sign_in(Account& account);

// The listener of links into the application: a sign-in callback of the sign-in under way
// brings its starting window forward and completes the sign-in on the blocking pool; any other
// link is logged (never with its text, which may carry a code) and dropped.
void on_sign_in_link(const std::shared_ptr<Account>& account, shell::tasks::TaskRuntime& tasks,
                     std::string_view link);

}  // namespace pimo_capture_lib::account
