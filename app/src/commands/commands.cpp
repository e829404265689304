/*
 * Fills one catalogue with the commands of every family by passing it to each family's declare
 * function in turn. It holds no state of its own; everything it adds lives in the catalogue the
 * caller passes.
 */
#include "app/src/commands/commands.hpp"

#include "app/src/commands/account.hpp"
#include "app/src/commands/capture.hpp"
#include "app/src/commands/image_editor.hpp"
#include "app/src/commands/permissions.hpp"
#include "app/src/commands/recent.hpp"
#include "app/src/commands/recording.hpp"
#include "app/src/commands/settings.hpp"
#include "app/src/commands/share.hpp"
#include "app/src/commands/updates.hpp"
#include "app/src/commands/video_editor.hpp"
#include "app/src/commands/video_preview.hpp"
#include "app/src/commands/work_windows.hpp"

namespace pimo_capture_lib::commands {

// Number ranges interleave across families: capture holds 0 to 2 and 17 to 20, with settings' 3 in
// between. A new family needs its header included and its call added here.
void declare_all(ipc::Catalogue& catalogue) {
    capture::declare(catalogue);
    settings::declare(catalogue);
    recording::declare(catalogue);
    permissions::declare(catalogue);
    image_editor::declare(catalogue);
    work_windows::declare(catalogue);
    recent::declare(catalogue);
    account::declare(catalogue);
    share::declare(catalogue);
    video_editor::declare(catalogue);
    video_preview::declare(catalogue);
    updates::declare(catalogue);
}

}  // namespace pimo_capture_lib::commands
