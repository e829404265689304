// Project documents the system hands over before start-up has finished: kept in arrival order
// until the loop is ready, then opened; those handed over later are opened at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace pimo_capture_lib::launch::documents {

class LaunchDocuments {
  public:
    // Open: keeps `paths` and answers none. Closed: answers them for the caller to open now.
    std::vector<std::filesystem::path> push(std::vector<std::filesystem::path> paths);
    // Open and holding at least one path.
    bool is_pending() const;
    // Closes the queue for good and answers what it held, in order (nothing the second time).
    std::vector<std::filesystem::path> close();

  private:
    mutable std::mutex mutex_;
    std::optional<std::vector<std::filesystem::path>> queued_ =
        std::vector<std::filesystem::path>{};
};

}  // namespace pimo_capture_lib::launch::documents
