// A desktop session of the test's own for the keyring tests: a temporary HOME with its XDG
// folders, a private session bus that starts no service on demand, and optionally
// gnome-keyring-daemon serving the Secret Service there, its login collection unlocked with a
// test password. Sets the environment for the process while it lives.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform-linux/tests/support/x_desktop.hpp"

namespace pimo_capture_native::testing {

class SecretSession {
  public:
    explicit SecretSession(bool withKeyring);
    ~SecretSession();
    SecretSession(const SecretSession&) = delete;
    SecretSession& operator=(const SecretSession&) = delete;

    const std::filesystem::path& home() const { return home_; }

  private:
    std::filesystem::path home_;
    std::unique_ptr<pimo_capture_platform_linux::testing::Child> bus_;
    std::unique_ptr<pimo_capture_platform_linux::testing::Child> keyring_;
};

// Every regular file under `folder`, as paths relative to it.
std::string filesUnder(const std::filesystem::path& folder);

}  // namespace pimo_capture_native::testing
