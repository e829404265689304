// Menus, select lists and tooltips of our windows open next to their control on the monitor the
// control is on. GTK keeps a popup inside the monitors it knows, which are only the RandR monitors
// with an output of their own: over a monitor without one, a popup would be slid onto another
// monitor, far from its control. Each popup is placed again from where GTK put it before sliding,
// then kept inside the monitor the displays list holds it on. Main thread only.
#pragma once

namespace pimo_capture_native {

class PopupPlacement {
  public:
    // Follows every popup window realised from now on; later calls do nothing.
    static void install();
    // Puts the popups on screen back above a window of ours that was just raised over them.
    static void raiseOpen();
};

}  // namespace pimo_capture_native
