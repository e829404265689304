/*
 * Flattens each toast into one line of text and appends it to a list under a lock, so tests can
 * compare plain strings.
 */
#include "core/tests/support/desktop_ports.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace pimo_capture_core::test_support {

std::vector<std::string> FakeToasts::shown() const {
    std::lock_guard lock(lock_);
    return shown_;
}

bool FakeToasts::has(std::string_view line) const {
    std::lock_guard lock(lock_);
    // Matches a whole line exactly, style word included; part of a line is not found.
    return std::ranges::find(shown_, line) != shown_.end();
}

void FakeToasts::show_toast(std::string_view title, std::optional<std::string_view> detail,
                            bool success) {
    const std::string_view style = success ? "success" : "warning";
    std::lock_guard lock(lock_);
    // A detail that is present but empty still gets the separator.
    shown_.push_back(detail ? fmt::format("{} {} | {}", style, title, *detail)
                            : fmt::format("{} {}", style, title));
}

void FakeToasts::show_link_toast(std::string_view title, std::string_view link) {
    std::lock_guard lock(lock_);
    shown_.push_back(fmt::format("link {} | {}", title, link));
}

}  // namespace pimo_capture_core::test_support
