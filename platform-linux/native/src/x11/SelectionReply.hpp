// The answer to a selection request (ICCCM): a SelectionNotify event sent to the requestor, naming
// the property that holds the value, or None for a refusal. Shared by every X client of ours that
// owns a selection.
#pragma once

#include <X11/Xlib.h>

namespace pimo_capture_native {

inline void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request,
                                   Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, 0, &reply);
    XFlush(display);
}

}  // namespace pimo_capture_native
