// The editors' leave handshake: before an editor window gets another document, is closed for
// another work window, or the application quits, its page is asked to leave and answers. The
// pending requests live here; what an approval does reaches the shell through `EditorShell`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/src/image_editor/records.hpp"

namespace pimo_capture_lib::shell::editor_lifecycle {

// The handshake's events are the image editor's records, which the pages read.
using image_editor::EditorLeaveCancelled;
using image_editor::EditorLeaveReason;
using image_editor::EditorLeaveRequested;

inline constexpr std::string_view kImageEditor = "image-editor";
inline constexpr std::string_view kVideoEditor = "video-editor";

// What the handshake reaches beyond its requests; all may be called from any thread, never with
// the handshake's lock held.
struct EditorShell {
    std::function<bool(std::string_view label)> window_exists;
    // Brings an existing editor window forward (foreground, no other window closed).
    std::function<void(std::string_view label)> present_existing;
    // Closes every work window but `label`.
    std::function<void(std::string_view label)> close_others;
    // `editor-leave-requested` to that window alone.
    std::function<std::expected<void, std::string>(std::string_view label,
                                                   const EditorLeaveRequested&)>
        emit_requested;
    // `editor-leave-cancelled` to every page; a failure is dropped.
    std::function<void()> emit_cancelled;
    // Destroys the window at once, without asking its page again.
    std::function<std::expected<void, std::string>(std::string_view label)> destroy_window;
    std::function<bool()> accepts_work;
    std::function<void()> begin_quit;   // the quit goes on
    std::function<void()> cancel_quit;  // the gate reopens
    // Shows `path` in the editor without asking (the image editor's or video editor's admission).
    std::function<void(std::string_view label, const std::filesystem::path& path)> admit;
};

class EditorLifecycle {
  public:
    struct Switch {
        std::filesystem::path path;
    };
    struct Quit {};
    struct Close {};
    using Action = std::variant<Switch, Quit, Close>;

    explicit EditorLifecycle(EditorShell shell) : shell_(std::move(shell)) {}

    // The document `path` is to be shown in the editor `label`.
    void ask_to_leave(std::string_view label, const std::filesystem::path& path);
    // The editor `label` is to close because another work window takes its place.
    void request_leave(std::string_view label);
    // The application is about to quit: every open editor is asked, image editor first.
    void quit_check();
    // Withdraws every request and reopens the quit gate.
    void cancel_all();
    std::optional<EditorLeaveRequested> leave_request(std::string_view label) const;
    // Always succeeds; a stale or unknown id changes nothing.
    void complete_leave(std::string_view label, std::uint32_t request, bool approved);
    // The editor window closed.
    void forget_window(std::string_view label);
    void admit(std::string_view label, const std::filesystem::path& path);

  private:
    struct Pending {
        std::uint32_t request = 0;
        Action action;
    };
    // Called with `mutex_` held.
    std::uint32_t record(std::string_view label, Action action);
    void emit(std::string_view label, std::uint32_t request, EditorLeaveReason reason,
              std::string_view failure_text);

    EditorShell shell_;
    mutable std::mutex mutex_;  // guards `pending_` and `last_`
    std::map<std::string, Pending, std::less<>> pending_;
    std::uint32_t last_ = 0;
};

EditorLeaveReason reason_of(const EditorLifecycle::Action& action);

}  // namespace pimo_capture_lib::shell::editor_lifecycle
