// The PNG save sheet over a capture overlay: a GTK file chooser in save mode, made
// override-redirect before it maps (any managed window would open beneath the overlays), centred
// on the overlay's monitor above it, holding the X focus and keyboard grab that capture focus
// lends it. At most one exists in the process. Replacing a file is asked first, by a question of
// ours above the sheet. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pimo_capture_native {

// Called once on the main thread with the chosen path, or null when cancelled.
using SaveReply = void (*)(void* context, const char* path);

class ScreenshotSaveDialog {
  public:
    // True: the sheet is up and `reply` will run exactly once. False: nothing was shown (a sheet
    // is already up, the overlay is not visible, or the session does not own the keyboard) and
    // `reply` never runs.
    static bool show(GtkWindow* parent, std::uint32_t session, const std::string& directory,
                     const std::string& name, void* context, SaveReply reply);
    // Ends the sheet as if cancelled: of `session`, or whichever is up when none is given.
    static void cancel(std::optional<std::uint32_t> session);
};

}  // namespace pimo_capture_native
