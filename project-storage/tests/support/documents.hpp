// Documents and processes for the store's tests: a small recording package, a packed `.movo`
// made from it, file times set to the nanosecond, and a second process that holds a file lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace pimo_capture_project_storage::testing_support {

// A recording package in `folder`: a manifest naming a screen movie and an input chunk.
std::filesystem::path make_recording_package(const std::filesystem::path& folder);
// Packs a package (made with `make_recording_package` unless given) into `document`.
void make_recording_document(const std::filesystem::path& document,
                             const std::filesystem::path& package = {});

// Sets a file's modification time, in seconds and nanoseconds since the Unix epoch.
void set_modified(const std::filesystem::path& path, std::int64_t seconds,
                  std::int64_t nanoseconds = 0);

// A forked process that runs `hold` (for instance taking a lock) and keeps what it holds until
// this is dropped; the constructor returns once `hold` has run in the child.
class HolderProcess {
  public:
    explicit HolderProcess(const std::function<bool()>& hold);
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // Whether `hold` answered true in the child.
    bool is_holding() const { return is_holding_; }
    // Ends the child, releasing what it held.
    void release();

  private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool is_holding_ = false;
};

}  // namespace pimo_capture_project_storage::testing_support
