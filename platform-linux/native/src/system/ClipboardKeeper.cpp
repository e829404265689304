// The keeper's program (see ClipboardKeeper.hpp). Plain Xlib, no toolkit: it starts after the
// application has begun to quit and must need nothing of it. Usage: keeper DISPLAY, the forms on
// standard input; it writes "ready" on standard output once it owns the clipboard.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform-linux/native/src/system/ClipboardKeeper.hpp"
#include "platform-linux/native/src/x11/SelectionReply.hpp"

namespace {

using pimo_capture_native::keeper::Form;

// A server timestamp for taking the selection: the time of a property change on our window.
Time serverTime(Display* display, Window window) {
    Atom stamp = XInternAtom(display, "PIMO_KEEPER_TIME", False);
    XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

int serve(Display* display, const std::vector<Form>& forms) {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom timestamp = XInternAtom(display, "TIMESTAMP", False);
    Time owned = serverTime(display, window);
    XSetSelectionOwner(display, clipboard, window, owned);
    if (XGetSelectionOwner(display, clipboard) != window)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    std::fclose(stdout);

    // Larger answers would need the incremental protocol; they are refused instead.
    auto largest = static_cast<std::size_t>(
        std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 100);
    std::vector<Atom> offered{targets, timestamp};
    for (const auto& form : forms)
        offered.push_back(XInternAtom(display, form.target.c_str(), False));

    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard)
            return 0;
        if (event.type != SelectionRequest)
            continue;
        const auto& request = event.xselectionrequest;
        Atom property = request.property != None ? request.property : request.target;
        if (request.selection != clipboard) {
            pimo_capture_native::answerSelectionRequest(display, request, None);
        } else if (request.target == targets) {
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered.data()),
                            static_cast<int>(offered.size()));
            pimo_capture_native::answerSelectionRequest(display, request, property);
        } else if (request.target == timestamp) {
            long time = static_cast<long>(owned);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&time), 1);
            pimo_capture_native::answerSelectionRequest(display, request, property);
        } else {
            auto form = std::find_if(forms.begin(), forms.end(), [&](const Form& candidate) {
                return XInternAtom(display, candidate.target.c_str(), False) == request.target;
            });
            if (form == forms.end() || form->bytes.size() > largest) {
                pimo_capture_native::answerSelectionRequest(display, request, None);
                continue;
            }
            XChangeProperty(display, request.requestor, property,
                            XInternAtom(display, form->type.c_str(), False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(form->bytes.data()),
                            static_cast<int>(form->bytes.size()));
            pimo_capture_native::answerSelectionRequest(display, request, property);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    // Out of the application's session: closing its terminal must not end the copy.
    setsid();
    std::string input{std::istreambuf_iterator<char>(std::cin), {}};
    auto forms = pimo_capture_native::keeper::decodeForms(input);
    if (!forms || forms->empty())
        return 2;
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr)
        return 1;
    // The server going away ends the keeper through Xlib's fatal I/O error handler (an exit).
    return serve(display, *forms);
}
