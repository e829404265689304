// A change of the Recent list's day limits: saved in the settings and applied to the list, or,
// when it would delete screenshots that were never saved, first answered with how many.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include "app/src/recent/store.hpp"
#include "app/src/settings/store.hpp"
#include "core/src/error.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recent.hpp"

namespace pimo_capture_lib::recent::limits {

namespace core = pimo_capture_core;

// The limits were saved.
struct Saved {
    bool operator==(const Saved&) const = default;
};

struct Confirm {
    /// Nothing changed: the limits would delete this many screenshots that were never saved
    /// and the request did not allow it; asked again with `remove_unsaved`.
    std::uint32_t unsaved = 0;
    bool operator==(const Confirm&) const = default;
};

/// What a change of the Recent limits did.
struct RecentLimitsChange : std::variant<Saved, Confirm> {
    using variant::variant;
};

void json_form(core::json::Variant<RecentLimitsChange>& form);

// Expires the list, then saves `limits` as the settings' `recentDays` and applies them, unless
// they would remove screenshots never saved and `remove_unsaved` is false. Answers whether the
// first expiry removed anything, and the change; a failed settings write is the platform error
// and changes nothing more.
core::Result<std::pair<bool, RecentLimitsChange>> set_limits(
    pimo_capture_lib::recent::RecentStore& store, core::recent::RecentLimits limits,
    bool remove_unsaved, settings::store::SettingsStore& settings);

}  // namespace pimo_capture_lib::recent::limits
