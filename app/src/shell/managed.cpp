/*
 * Maps each Application, by address, to its own States under one mutex; of makes the entry on
 * first use and forget removes it. A reference from of holds until forget, as map changes don't
 * move the States.
 */
#include "app/src/shell/managed.hpp"

#include <cstdio>
#include <cstdlib>

namespace pimo_capture_lib::shell::managed {

namespace {

std::mutex registry_mutex;
std::map<const pimo_framework::application::Application*, std::unique_ptr<States>>& registry() {
    static auto* states =
        new std::map<const pimo_framework::application::Application*, std::unique_ptr<States>>();
    return *states;
}

}  // namespace

void States::missing(const char* type) {
    std::fprintf(stderr, "state not managed: %s\n", type);
    std::abort();
}

States& of(const pimo_framework::application::Application& app) {
    std::lock_guard lock(registry_mutex);
    auto& slot = registry()[&app];
    if (!slot)
        slot = std::make_unique<States>();
    return *slot;
}

void forget(const pimo_framework::application::Application& app) {
    std::unique_ptr<States> gone;
    {
        // This scope ends the lock before gone is destroyed, so destructors of managed objects can
        // call of without deadlocking.
        std::lock_guard lock(registry_mutex);
        auto found = registry().find(&app);
        if (found == registry().end())
            return;
        gone = std::move(found->second);
        registry().erase(found);
    }
}

}  // namespace pimo_capture_lib::shell::managed
