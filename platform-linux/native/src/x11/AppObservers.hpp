// The window and application events that keep capture focus and the work-window controller in
// step with what the user does: a registered window closing or taking the focus, the application
// gaining or losing the focus, another application activated (the window manager's
// `_NET_ACTIVE_WINDOW` naming another client), and an overlay losing the focus. X11 has no
// hide and unhide of an application: those two events never happen here. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pimo_capture_native {

// The work-window controller's side of the events, reached through a weak reference.
class WorkWindowEvents {
  public:
    virtual ~WorkWindowEvents() = default;
    // The key of a registered work window, none for any other window.
    virtual std::optional<std::string> registeredKey(GtkWindow* window) = 0;
    virtual void touch(const std::string& key) = 0;
    virtual void leaveForeground() = 0;
    virtual void close(const std::string& key) = 0;
    virtual std::uint64_t focusEpoch() = 0;
};

class AppObservers {
  public:
    // Installs the observers once; later calls do nothing.
    static void install();
    static void setWorkWindows(std::weak_ptr<WorkWindowEvents> controller);
    // The next focus change of `window` comes from our own presentation, not from the user: it
    // counts as restored by activation.
    static void noteOwnPresentation(GtkWindow* window);
};

}  // namespace pimo_capture_native
