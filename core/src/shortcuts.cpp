#include "core/src/shortcuts.hpp"

namespace pimo_capture_core::shortcuts {

std::optional<hotkey::Hotkey> Shortcuts::get(ShortcutAction action) const {
    const auto found = entries_.find(action);
    if (found == entries_.end())
        return std::nullopt;
    return found->second;
}

std::expected<void, AssignError> Shortcuts::assign(ShortcutAction action,
                                                   std::optional<hotkey::Hotkey> hotkey) {
    if (hotkey) {
        if (auto valid = hotkey->validate(); !valid)
            return std::unexpected(AssignError{AssignError::Invalid{valid.error()}});
        if (const auto holder = user_of(*hotkey); holder && *holder != action)
            return std::unexpected(AssignError{AssignError::InUse{*holder}});
    }
    entries_[action] = std::move(hotkey);
    return {};
}

std::optional<ShortcutAction> Shortcuts::user_of(const hotkey::Hotkey& hotkey) const {
    for (const auto& [action, held] : entries_)
        if (held && *held == hotkey)
            return action;
    return std::nullopt;
}

}  // namespace pimo_capture_core::shortcuts
