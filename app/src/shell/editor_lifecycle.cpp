/*
 * Keeps at most one pending leave request for each editor label and acts when the page's answer
 * comes back. An answer counts only if its number matches the pending one, so late answers to
 * replaced or withdrawn requests do nothing. The mutex covers just the map and the counter; shell
 * calls are made after its release, because they may lead back into this class and the mutex is
 * not recursive.
 */
#include "app/src/shell/editor_lifecycle.hpp"

#include <cstdlib>
#include <limits>

#include "core/src/log.hpp"

namespace pimo_capture_lib::shell::editor_lifecycle {

namespace log = pimo_capture_core::log;

namespace {
constexpr std::string_view kTarget = "pimo_capture_lib::editor_lifecycle";
}

EditorLeaveReason reason_of(const EditorLifecycle::Action& action) {
    if (std::holds_alternative<EditorLifecycle::Switch>(action))
        return EditorLeaveReason::Switch;
    if (std::holds_alternative<EditorLifecycle::Quit>(action))
        return EditorLeaveReason::Quit;
    return EditorLeaveReason::Close;
}

std::uint32_t EditorLifecycle::record(std::string_view label, Action action) {
    // Stops the program instead of wrapping to 0, since a reused number could match an old answer.
    if (last_ == std::numeric_limits<std::uint32_t>::max()) {
        log::error(kTarget, "leave request exhausted");
        std::abort();
    }
    ++last_;
    // Replaces an earlier request of the same label, whose number then no longer matches.
    pending_.insert_or_assign(std::string(label), Pending{last_, std::move(action)});
    return last_;
}

void EditorLifecycle::emit(std::string_view label, std::uint32_t request, EditorLeaveReason reason,
                           std::string_view failure_text) {
    auto sent = shell_.emit_requested(label, {request, reason});
    if (!sent)
        log::error(kTarget, "{}: {}", failure_text, sent.error());
}

void EditorLifecycle::ask_to_leave(std::string_view label, const std::filesystem::path& path) {
    // Without a window there is no page to ask, so the document is shown at once.
    if (!shell_.window_exists(label)) {
        admit(label, path);
        return;
    }
    std::uint32_t request = 0;
    {
        // Recorded before the page hears of it, so that even an immediate answer finds its
        // request.
        std::lock_guard lock(mutex_);
        request = record(label, Switch{path});
    }
    shell_.present_existing(label);
    shell_.close_others(label);
    emit(label, request, EditorLeaveReason::Switch, "editor leave request");
}

void EditorLifecycle::request_leave(std::string_view label) {
    std::uint32_t request = 0;
    {
        std::lock_guard lock(mutex_);
        request = record(label, Close{});
    }
    emit(label, request, EditorLeaveReason::Close, "editor leave request");
}

void EditorLifecycle::quit_check() {
    std::vector<std::string> open;
    for (auto label : {kImageEditor, kVideoEditor})
        if (shell_.window_exists(label))
            open.emplace_back(label);
    std::vector<std::uint32_t> requests;
    {
        // Clearing drops pending switches and closes too, so the quit replaces them. All requests
        // are recorded before the first is sent; otherwise a quick approval from the first editor
        // would find nothing else pending and begin the quit unasked by the second.
        std::lock_guard lock(mutex_);
        pending_.clear();
        for (const auto& label : open)
            requests.push_back(record(label, Quit{}));
    }
    if (open.empty()) {
        shell_.begin_quit();
        return;
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
        shell_.present_existing(open[i]);
        auto sent = shell_.emit_requested(open[i], {requests[i], EditorLeaveReason::Quit});
        // A page that was not reached cannot answer, so the whole quit is withdrawn, including
        // requests already sent.
        if (!sent) {
            log::error(kTarget, "quit check: {}", sent.error());
            cancel_all();
            return;
        }
    }
}

void EditorLifecycle::cancel_all() {
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }
    shell_.cancel_quit();
    shell_.emit_cancelled();
}

std::optional<EditorLeaveRequested> EditorLifecycle::leave_request(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(label);
    if (found == pending_.end())
        return std::nullopt;
    return EditorLeaveRequested{found->second.request, reason_of(found->second.action)};
}

// With both editors asked to quit as 7 and 8, approving 7 leaves 8 pending and brings that editor
// forward; approving 8 leaves nothing and begins the quit. One refusal withdraws everything.
void EditorLifecycle::complete_leave(std::string_view label, std::uint32_t request, bool approved) {
    Action action;
    std::optional<std::string> next_quit;
    bool others = false;
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(label);
        if (found == pending_.end() || found->second.request != request)
            return;
        action = std::move(found->second.action);
        // Erased under the same lock as the check, so a repeated answer finds nothing and acts
        // once.
        pending_.erase(found);
        others = !pending_.empty();
        for (const auto& [other, pending] : pending_)
            if (std::holds_alternative<Quit>(pending.action)) {
                next_quit = other;
                break;
            }
    }
    if (auto* change = std::get_if<Switch>(&action)) {
        // The quit may have begun while the page was deciding, so work is checked again. A refused
        // switch leaves the current document in place.
        if (approved && shell_.accepts_work())
            admit(label, change->path);
    } else if (std::holds_alternative<Quit>(action)) {
        if (!approved)
            cancel_all();
        else if (others && next_quit)
            shell_.present_existing(*next_quit);
        else if (!others)
            shell_.begin_quit();
    } else if (approved) {
        if (auto destroyed = shell_.destroy_window(label); !destroyed)
            log::error(kTarget, "closing the editor failed: {}", destroyed.error());
    }
}

// A closed window can no longer answer. If it still owed an answer to a quit, the quit is
// cancelled, as it would otherwise wait forever; a lost switch or close needs nothing more.
void EditorLifecycle::forget_window(std::string_view label) {
    bool owed_quit = false;
    {
        std::lock_guard lock(mutex_);
        auto found = pending_.find(label);
        if (found == pending_.end())
            return;
        owed_quit = std::holds_alternative<Quit>(found->second.action);
        pending_.erase(found);
    }
    if (owed_quit)
        cancel_all();
}

// Labels other than the two editors are ignored.
void EditorLifecycle::admit(std::string_view label, const std::filesystem::path& path) {
    if (label == kImageEditor || label == kVideoEditor)
        shell_.admit(label, path);
}

}  // namespace pimo_capture_lib::shell::editor_lifecycle
