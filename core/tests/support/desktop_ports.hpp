// A stand-in for the desktop's toasts, shared by the tests of every module that shows them: each
// toast as a line, in the order shown.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/ports/desktop.hpp"

namespace pimo_capture_core::test_support {

class FakeToasts final : public ports::Toasts {
  public:
    // "success <title> | <detail>", "warning …" or "link <title> | <link>"; an absent detail
    // leaves "<style> <title>".
    std::vector<std::string> shown() const;
    bool has(std::string_view line) const;

    void show_toast(std::string_view title, std::optional<std::string_view> detail,
                    bool success) override;
    void show_link_toast(std::string_view title, std::string_view link) override;

  private:
    mutable std::mutex lock_;  // guards `shown_`
    std::vector<std::string> shown_;
};

}  // namespace pimo_capture_core::test_support
