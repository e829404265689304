/*
 * Holds early paths in an optional list under one mutex, where an absent list means closed and an
 * empty one means open with nothing waiting.
 */
#include "app/src/launch/documents.hpp"

namespace pimo_capture_lib::launch::documents {

std::vector<std::filesystem::path> LaunchDocuments::push(std::vector<std::filesystem::path> paths) {
    std::lock_guard lock(mutex_);
    if (!queued_)
        return paths;
    queued_->insert(queued_->end(), std::make_move_iterator(paths.begin()),
                    std::make_move_iterator(paths.end()));
    return {};
}

bool LaunchDocuments::is_pending() const {
    std::lock_guard lock(mutex_);
    return queued_ && !queued_->empty();
}

std::vector<std::filesystem::path> LaunchDocuments::close() {
    std::lock_guard lock(mutex_);
    auto held = std::move(queued_).value_or(std::vector<std::filesystem::path>{});
    // Moving the value out leaves the optional engaged, so without this reset a later `push` would
    // still queue.
    queued_.reset();
    return held;
}

}  // namespace pimo_capture_lib::launch::documents
