// The application's managed state: one shared object per type for the life of the process,
// looked up by type from any thread. A second object of a type already held is dropped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace pimo_framework::application {
class Application;
}

namespace pimo_capture_lib::shell::managed {

class States {
  public:
    // False, dropping `value`, when an object of that type is already held.
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // Null when none was registered.
    template <typename T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        return found == values_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

    // One that was never registered is a programming error: the process stops.
    template <typename T>
    T& get() const {
        auto value = find<T>();
        if (!value)
            missing(typeid(T).name());
        return *value;
    }

  private:
    [[noreturn]] static void missing(const char* type);

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

// The managed state of `app`, made on first use and kept until `forget`.
States& of(const pimo_framework::application::Application& app);
// Drops the state of an application that is gone (tests make several in one process).
void forget(const pimo_framework::application::Application& app);

}  // namespace pimo_capture_lib::shell::managed
