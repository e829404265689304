/*
 * Changes how long captures are kept, tying the store's change to the settings write and turning
 * the outcome into the answer sent as JSON. The store decides whether the change may go ahead and
 * is handed the write as a callback.
 */
#include "app/src/recent/limits.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_lib::recent::limits {

namespace json = pimo_capture_core::json;

core::Result<std::pair<bool, RecentLimitsChange>> set_limits(
    pimo_capture_lib::recent::RecentStore& store, core::recent::RecentLimits limits,
    bool remove_unsaved, settings::store::SettingsStore& settings) {
    // Held under the Recent store's limits lock: the settings' own locks come after it.
    auto change = store.change_limits(
        limits, remove_unsaved,
        [&settings](core::recent::RecentLimits given) -> core::Result<void> {
            // The callback captures `settings` by reference, which holds while `change_limits`
            // runs it during this call. A write error is returned to the store as a platform
            // error.
            auto written = settings.update(settings::store::RecentDays{given});
            if (!written)
                return std::unexpected(core::Error::platform(written.error().message()));
            return {};
        });
    if (!change)
        return std::unexpected(change.error());
    // With `saved` false and `unsaved` 3, the answer is `Confirm{3}`, and nothing was saved.
    RecentLimitsChange answer =
        change->saved ? RecentLimitsChange(Saved{}) : RecentLimitsChange(Confirm{change->unsaved});
    return std::pair{change->changed, std::move(answer)};
}

void json_form(json::Variant<RecentLimitsChange>& form) {
    form.type("RecentLimitsChange", "pimo_capture_lib::settings::recent",
              "What a change of the Recent limits did.");
    form.alternative<Saved>("Saved");
    form.alternative<Confirm>("Confirm")
        .field("unsaved", &Confirm::unsaved)
        .doc(
            "Nothing changed: the limits would delete this many screenshots that were never "
            "saved\nand the request did not allow it; asked again with `remove_unsaved`.");
}

}  // namespace pimo_capture_lib::recent::limits
