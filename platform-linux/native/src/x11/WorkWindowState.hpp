// The bookkeeping of work windows (launcher, Settings, share, editors): which are open, which
// presentation requests wait for their window, the order the open ones were last focused, the
// newest request per window and the foreground epoch that decides whether a request may still
// take the focus. A plain value: no window-system calls. Main thread, inside the controller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pimo_capture_native {

class WorkWindowState {
  public:
    struct Request {
        std::uint64_t id = 0;
        std::string key;
        // The state's epoch as this request's own `begin` advanced it; foreground requests only.
        std::optional<std::uint64_t> epoch;
        bool operator==(const Request&) const = default;
    };

    std::set<std::string> open;
    std::map<std::uint64_t, Request> pending;
    std::vector<std::string> recent;  // most recently focused first
    std::map<std::string, std::uint64_t> current;

    Request begin(const std::string& key, bool foreground);
    bool canFocus(const Request& request) const;
    std::uint64_t focusEpoch() const { return epoch_; }
    std::optional<Request> commit(std::uint64_t id);
    void touch(const std::string& key);
    bool isCurrent(std::uint64_t id) const;
    void cancel(std::uint64_t id);
    void close(const std::string& key);
    void leaveForeground();

  private:
    std::uint64_t next_ = 0;
    std::uint64_t epoch_ = 0;
};

}  // namespace pimo_capture_native
