/*
 * Decides whether a window may send a command. Grants collect label patterns under each exact
 * command name, and `allows` accepts the first pattern that matches; a command without a grant is
 * refused.
 */
#include "framework/src/acl.hpp"

#include <fmt/format.h>

namespace pimo_framework::acl {

void Capabilities::grant(std::string command, std::string window_pattern) {
    grants_[std::move(command)].push_back(std::move(window_pattern));
}

bool Capabilities::allows(std::string_view command, std::string_view window_label) const {
    auto found = grants_.find(command);
    if (found == grants_.end())
        return false;
    for (const auto& pattern : found->second) {
        if (glob_matches(pattern, window_label))
            return true;
    }
    return false;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative matching with one backtrack point: the last "*" seen.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. "*ab" against "aab" fails at the second "a", returns to p = 1 with t = 1, and
            // then matches to the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "overlay-*" accepts "overlay-".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string not_allowed(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

std::string not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

}  // namespace pimo_framework::acl
