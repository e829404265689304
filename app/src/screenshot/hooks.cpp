/*
 * Keeps one set of output hooks per application, made by the first call that asks for it.
 */
#include "app/src/screenshot/hooks.hpp"

#include "app/src/shell/managed.hpp"

namespace pimo_capture_lib::screenshot {

void Outputs::update(const std::function<void(Hooks&)>& change) {
    std::lock_guard lock(mutex_);
    change(hooks_);
}

// Returns a copy, so a hook runs without holding the lock.
Hooks Outputs::get() const {
    std::lock_guard lock(mutex_);
    return hooks_;
}

Outputs& outputs(const Application& app) {
    auto& states = shell::managed::of(app);
    if (!states.find<Outputs>())
        states.manage(std::make_shared<Outputs>());
    return states.get<Outputs>();
}

}  // namespace pimo_capture_lib::screenshot
