/*
 * Tracks presentation requests from begin to commit or cancel, and decides which of them may take
 * the focus. begin gives a request an id and, for a foreground request, a fresh epoch; commit
 * consumes it once and marks its window open. Any later foreground begin or leaveForeground moves
 * the epoch on, so older requests lose the focus but can still be committed. Both counters start
 * at 0 and are advanced before use, so ids and epochs in requests begin at 1.
 */
#include "platform-linux/native/src/x11/WorkWindowState.hpp"

#include <algorithm>
#include <limits>

#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

// Ids and epochs never run out in practice; a wrap would hand out an id twice.
void advance(std::uint64_t& counter) {
    if (counter == std::numeric_limits<std::uint64_t>::max())
        stopProcess();
    ++counter;
}

void dropKey(std::map<std::uint64_t, WorkWindowState::Request>& pending, const std::string& key) {
    std::erase_if(pending, [&key](const auto& entry) { return entry.second.key == key; });
}

}  // namespace

WorkWindowState::Request WorkWindowState::begin(const std::string& key, bool foreground) {
    // At most one request per key waits: a newer one makes the older id uncommittable.
    dropKey(pending, key);
    if (foreground)
        advance(epoch_);
    advance(next_);
    Request request{next_, key, foreground ? std::optional(epoch_) : std::nullopt};
    pending[request.id] = request;
    current[key] = request.id;
    return request;
}

bool WorkWindowState::canFocus(const Request& request) const {
    // A background request holds no epoch, and an empty optional never equals a number. Example: A
    // begins with epoch 1, B with 2; A then fails the test.
    return request.epoch == epoch_;
}

std::optional<WorkWindowState::Request> WorkWindowState::commit(std::uint64_t id) {
    auto found = pending.find(id);
    if (found == pending.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the map's entry.
    Request request = std::move(found->second);
    pending.erase(found);
    open.insert(request.key);
    // A window opened without the focus joins at the end, as the least recently focused; one
    // already listed keeps its place.
    if (std::ranges::find(recent, request.key) == recent.end())
        recent.push_back(request.key);
    if (canFocus(request))
        touch(request.key);
    return request;
}

void WorkWindowState::touch(const std::string& key) {
    // Closed keys are ignored, which is why commit inserts into open before calling this.
    if (!open.contains(key))
        return;
    std::erase(recent, key);
    recent.insert(recent.begin(), key);
}

bool WorkWindowState::isCurrent(std::uint64_t id) const {
    return std::ranges::any_of(current, [id](const auto& entry) { return entry.second == id; });
}

void WorkWindowState::cancel(std::uint64_t id) {
    // The current entry outlives commit, so it is removed by id even when nothing is pending any
    // more.
    pending.erase(id);
    std::erase_if(current, [id](const auto& entry) { return entry.second == id; });
}

void WorkWindowState::close(const std::string& key) {
    current.erase(key);
    open.erase(key);
    std::erase(recent, key);
    dropKey(pending, key);
}

void WorkWindowState::leaveForeground() {
    advance(epoch_);
}

}  // namespace pimo_capture_native
