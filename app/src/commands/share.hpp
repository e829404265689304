// Sharing and Shared Links commands: their places in the catalogue, arguments and answers, for the
// dispatcher and the pages' bindings. The bodies come with the services that serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/ipc/catalogue.hpp"
#include "app/src/share/records.hpp"
#include "app/src/shared_links/records.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/share.hpp"

namespace pimo_capture_lib::commands::share {

namespace core = pimo_capture_core;

// The template lists the run mode, the answer type and then one type per argument. The names in
// braces follow the same order, so `session` labels the SessionId and `outcome` the LinkOutcome;
// reorder both lists together.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, core::capture::SessionId,
                              pimo_capture_lib::share::LinkOutcome>
    finish_share{52,
                 "finish_share",
                 {"session", "outcome"},
                 "Closes a capture whose overlay shows its new link, then does `outcome` with the "
                 "link."};
// The answer is a bare optional: having no result is an ordinary answer, and there is no place for
// an error.
inline constexpr ipc::Command<ipc::Run::Sync,
                              std::optional<pimo_capture_lib::share::window::ShareResult>>
    share_result{53, "share_result", {}, "The Share window's current result."};
// `job` is a 32-bit number, while the commands on listed shares take a string `id`; the two cannot
// stand in for each other.
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, std::uint32_t> retry_share{
    54, "retry_share", {"job"}, "Uploads the image again, after a failure."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, std::uint32_t>
    copy_share_result_image{
        55,
        "copy_share_result_image",
        {"job"},
        "Copies the image itself: what is left to paste when there is no link."};
// Paging goes by cursor, not by page number: the first call has no previous page and passes null,
// and each later call hands back the `next` it was given.
inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<pimo_capture_lib::shared_links::SharesPageView>,
                              std::optional<std::string>>
    list_shares{56,
                "list_shares",
                {"before"},
                "A page of shares, newest first; `before` is the previous page's `next`."};
inline constexpr ipc::Command<ipc::Run::Async, ipc::Fallible<void>, std::string> delete_share{
    57,
    "delete_share",
    {"id"},
    "Deletes the link and its image; people who have the link no longer see it."};
// Counting from now matters: a choice worth 7 days, made on day 3, runs to day 10 and not to day
// 7. The updated share comes back, so the caller need not list the page again to show it.
inline constexpr ipc::Command<ipc::Run::Async,
                              ipc::Fallible<pimo_capture_lib::shared_links::ShareItem>, std::string,
                              core::share::ShareExpiry>
    set_share_expiry{58,
                     "set_share_expiry",
                     {"id", "expiry"},
                     "Changes how long the link works, counted from now; answers with the share "
                     "as it now is."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, std::string> copy_share_link{
    59, "copy_share_link", {"id"}, "Copies the share's link."};
inline constexpr ipc::Command<ipc::Run::Sync, ipc::Fallible<void>, std::string> open_share{
    60, "open_share", {"id"}, "Opens the share's page in the default browser."};

// Enters the nine commands numbered 52 to 60. Defining a constant above does not enter it by
// itself, so a new command needs a line here too, with a number no other group uses; 61 already
// belongs to the video editor.
inline void declare(ipc::Catalogue& catalogue) {
    catalogue.declare(finish_share);
    catalogue.declare(share_result);
    catalogue.declare(retry_share);
    catalogue.declare(copy_share_result_image);
    catalogue.declare(list_shares);
    catalogue.declare(delete_share);
    catalogue.declare(set_share_expiry);
    catalogue.declare(copy_share_link);
    catalogue.declare(open_share);
}

}  // namespace pimo_capture_lib::commands::share
