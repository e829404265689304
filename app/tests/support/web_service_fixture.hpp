// The account and Shared Links against a local HTTPS web service with an authority made at run
// time: an application (never run) whose managed state holds the account over a real client and
// a keyring in memory, the catalog and a task runtime; doubles of the browser and of the windows
// a sign-in returns to; and the commands called through their handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api-client/tests/support/client_fixture.hpp"
#include "app/src/account/account.hpp"
#include "app/src/commands/commands.hpp"
#include "app/src/shared_links/shared_links.hpp"
#include "app/src/shell/managed.hpp"
#include "app/tests/support/fake_responder.hpp"
#include "core/tests/support/account_doubles.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::testing {

// Waits for `condition`, polling, for at most a minute.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class WebServiceTest : public pimo_capture_api_client::testing_support::ClientTest {
  protected:
    // `options`: of an application a test starts itself.
    explicit WebServiceTest(pimo_framework::application::Options options =
                                {.id = "app.pimo.capture.test", .single_instance = false})
        : app_(std::move(options)) {
        commands::declare_all(catalogue_);
        account::serve(catalogue_);
        shared_links::serve(catalogue_);
        shell::managed::of(app_).manage(tasks_);
    }
    ~WebServiceTest() override {
        // Every blocking task ends before the application and the server it reaches go.
        tasks_->cancel_blocking();
        shell::managed::forget(app_);
        account_.reset();
        tasks_.reset();
    }

    // Sets up the account over `api` (the local server by default), with `stored` in the keyring,
    // and the catalog; waits until the stored sign-in was restored.
    void start(std::shared_ptr<pimo_capture_api_client::ApiClient> api = nullptr,
               std::optional<pimo_capture_core::account::StoredAccount> stored = std::nullopt) {
        keyring_ = std::make_shared<pimo_capture_core::test_support::FakeCredentialStore>(stored);
        account::Returns returns{
            .open_account = [this] { returned("account"); },
            .open_shared_links = [this] { returned("shared"); },
            .reopen_share =
                [this](std::uint32_t job) {
                    returned("share " + std::to_string(job));
                    return job == kWaitingJob;
                },
            .continue_share =
                [this](std::uint32_t job) { returned("continue " + std::to_string(job)); },
        };
        account::Outside outside{
            .open_link = [this](std::string_view url) -> std::expected<void, std::string> {
                std::lock_guard lock(mutex_);
                opened_.emplace_back(url);
                return {};
            },
            .random = [](std::span<std::uint8_t, 64> bytes) -> std::expected<void, std::string> {
                // Each sign-in its own bytes, so each its own state.
                static std::atomic<std::uint8_t> next{0};
                for (auto& byte : bytes)
                    byte = next++;
                return {};
            },
            .now = [] { return pimo_capture_core::time::SystemClock().now(); },
        };
        // A busy machine may take more than the usual ten seconds for one local call.
        pimo_capture_api_client::Limits patient;
        patient.call = std::chrono::seconds(60);
        auto installed = account::install(app_, *tasks_, api ? api : client({}, patient), keyring_,
                                          returns, outside);
        ASSERT_TRUE(installed);
        account_ = *installed;
        shared_links::install(app_, account_);
        ASSERT_TRUE(eventually([this] {
            return !std::holds_alternative<pimo_capture_core::account::phase::Restoring>(
                account().service().snapshot().phase);
        }));
    }

    account::Account& account() { return *account_; }
    shared_links::SharesCatalog& catalog() {
        return shell::managed::of(app_).get<shared_links::SharesCatalog>();
    }

    Answer call(std::string_view command, std::string_view args = "{}") {
        FakeResponder fake;
        auto handler = catalogue_.handler(command, {.app = &app_, .tasks = tasks_.get()});
        EXPECT_TRUE(handler) << command;
        if (!handler)
            return {};
        (*handler)({std::string(command), "settings", std::string(args)},
                   fake.responder(std::string(command)));
        return fake.wait(std::chrono::seconds(60)).value_or(Answer{});
    }

    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::vector<std::string> returns() const {
        std::lock_guard lock(mutex_);
        return returns_;
    }

    static constexpr std::uint32_t kWaitingJob = 4;

    pimo_framework::application::Application app_;
    std::shared_ptr<shell::tasks::TaskRuntime> tasks_ = std::make_shared<shell::tasks::TaskRuntime>(
        shell::tasks::Options{.workers = 1, .blocking = 2});
    ipc::Catalogue catalogue_;
    std::shared_ptr<pimo_capture_core::test_support::FakeCredentialStore> keyring_;
    std::shared_ptr<account::Account> account_;  // once `start` set it up

  private:
    void returned(std::string where) {
        std::lock_guard lock(mutex_);
        returns_.push_back(std::move(where));
    }

    mutable std::mutex mutex_;  // guards opened_ and returns_
    std::vector<std::string> opened_;
    std::vector<std::string> returns_;
};

}  // namespace pimo_capture_lib::testing
