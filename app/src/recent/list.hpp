// The Recent list as its page shows it: one item per capture with its texts ready to display and
// the actions that apply to it now, decided from what is on disk when the list is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/recent/store.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/recent.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_lib::recent {

namespace core = pimo_capture_core;

/// One capture, as the list shows it.
struct RecentItem {
    std::uint32_t id = 0;
    bool video = false;
    /// The app it shows, or what it is: `Safari`, `Screenshot`, `Recording`.
    std::string title;
    /// `Today at 14:25`.
    std::string when;
    /// A recording's length, `0:42`.
    std::optional<std::string> duration;
    std::string dimensions;
    /// The size of the user's file; none for a screenshot never saved.
    std::optional<std::string> file_size;
    /// A screenshot that was only copied lives only in this list: removing it deletes it,
    /// so the page asks first.
    bool unsaved = false;
    /// The content is gone (moved or deleted): only removing it is offered.
    bool missing = false;
    /// What applies to it, in the order the page shows them.
    std::vector<core::recent::RecentAction> actions;
    bool operator==(const RecentItem&) const = default;
};

/// The list, and how long it keeps captures: the page says so, since older ones leave it.
struct RecentListView {
    std::vector<RecentItem> captures;
    /// How many days each kind is kept.
    core::recent::RecentLimits limits;
    bool operator==(const RecentListView&) const = default;
};

void json_form(core::json::Record<RecentItem>& form);
void json_form(core::json::Record<RecentListView>& form);

// The three files of an entry. The user's file: a video's path, an image's project, else its
// saved file. The content: a video's path, an image's project, else the store's picture. The
// target of open and reveal: the user's file, else the store's picture.
std::optional<std::filesystem::path> users_file(const core::recent::RecentCapture& capture);
std::filesystem::path content(const recent::RecentStore& store,
                              const core::recent::RecentCapture& capture);
std::filesystem::path target(const recent::RecentStore& store,
                             const core::recent::RecentCapture& capture);

// The actions that apply to the capture now, in the page's order.
std::vector<core::recent::RecentAction> actions(const recent::RecentStore& store,
                                                const core::recent::RecentCapture& capture);

// The item of one capture on the date `today`.
RecentItem item(const recent::RecentStore& store, const core::recent::RecentCapture& capture,
                const core::time::Civil& today);
// Every entry of the store, newest first.
std::vector<RecentItem> items(const recent::RecentStore& store, core::time::SysTime now);

// The body of `list_recent`: expires the list, then answers its items and limits.
RecentListView list_view(recent::RecentStore& store, core::time::SysTime now);

// The display texts. "Today at 09:05", "Yesterday at …", "Mar 5 at …", "Mar 5, 2024 at …": the
// capture's date in its own zone against today's date.
std::string when_text(const core::time::ZonedTime& captured_at, const core::time::Civil& today);
// "0:42", "59:59", "1:02:03".
std::string duration_text(std::uint32_t duration_ms);
// "1 KB" … "1000 KB", "1.0 MB", "2.5 GB": decimal units, an exact half to the even digit.
std::string file_size_text(std::uint64_t bytes);

// The message name of an action: "Copy", "Save", …
std::string_view action_name(core::recent::RecentAction action);

}  // namespace pimo_capture_lib::recent
