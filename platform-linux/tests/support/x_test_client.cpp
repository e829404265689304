// A second X client for the native module's tests, in a process of its own: shows the windows
// given on its command line ("x,y,width,height,rrggbb,decorated,override,type,class,title" each,
// the title last so it may hold commas), one after another so that the last is on top, reports
// their ids on file descriptor 3 once all are on screen, and keeps them until it is ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One command-line argument after parsing. An empty `type` means that no window type property is
// set.
struct Spec {
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long rgb = 0;
    bool decorated = false, overrideRedirect = false;
    std::string type, wmClass, title;
};

// Cuts nine fields at the commas and takes the rest as the title, so the title "a,b" stays whole.
// The text must hold all nine commas, and stoi or stoul throws where a number is malformed.
Spec parse(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (int field = 0; field < 9; ++field) {
        auto comma = text.find(',', at);
        parts.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    Spec spec;
    spec.x = std::stoi(parts[0]);
    spec.y = std::stoi(parts[1]);
    spec.width = std::stoi(parts[2]);
    spec.height = std::stoi(parts[3]);
    spec.rgb = std::stoul(parts[4], nullptr, 16);
    spec.decorated = parts[5] == "1";
    spec.overrideRedirect = parts[6] == "1";
    spec.type = parts[7] == "-" ? "" : parts[7];
    spec.wmClass = parts[8];
    spec.title = text.substr(at);
    return spec;
}

// Xlib takes the data of a 32-bit format property as an array of long, even where long has 64
// bits, hence the element type.
void setCardinals(Display* display, Window window, const char* name, Atom type,
                  std::vector<long> values) {
    XChangeProperty(display, window, XInternAtom(display, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

Window show(Display* display, const Spec& spec) {
    Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = spec.rgb;  // a 24-bit TrueColor visual: the pixel is the colour
    attributes.override_redirect = spec.overrideRedirect;
    attributes.event_mask = StructureNotifyMask;
    Window window = XCreateWindow(display, root, spec.x, spec.y, spec.width, spec.height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
    XSizeHints hints{};
    // Marks position and size as the user's choice, which window managers honour instead of
    // placing the window themselves.
    hints.flags = USPosition | USSize | PPosition | PSize;
    hints.x = spec.x;
    hints.y = spec.y;
    hints.width = spec.width;
    hints.height = spec.height;
    XSetWMNormalHints(display, window, &hints);
    // WM_CLASS holds two strings, instance and class. The instance is the class in lower case:
    // "Tester" gives "tester" and "Tester".
    std::string instance = spec.wmClass;
    for (auto& c : instance)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    XClassHint classHint{instance.data(), const_cast<char*>(spec.wmClass.c_str())};
    XSetClassHint(display, window, &classHint);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.title.data()),
                    static_cast<int>(spec.title.size()));
    setCardinals(display, window, "_NET_WM_PID", XA_CARDINAL, {static_cast<long>(getpid())});
    if (!spec.decorated) {
        // This property has its own name as its type, so the same atom is passed for both.
        Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        setCardinals(display, window, "_MOTIF_WM_HINTS", motif, {2, 0, 0, 0, 0});
    }
    if (!spec.type.empty()) {
        // Upper case completes the atom name: "dialog" becomes _NET_WM_WINDOW_TYPE_DIALOG.
        std::string name = "_NET_WM_WINDOW_TYPE_" + spec.type;
        for (auto& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        setCardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                     {static_cast<long>(XInternAtom(display, name.c_str(), False))});
    }
    XMapWindow(display, window);
    // Waits until this window is really mapped before the caller creates the next one, which keeps
    // the stacking in command-line order. With a window manager the event comes only once the
    // manager has mapped the window, so one that never does blocks here.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.window == window)
            break;
    }
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    std::ostringstream ids;
    // Arguments are shown strictly in order, and the space goes before each id but the first, so
    // two windows report as "4194305 4194306" and a newline.
    for (int i = 1; i < argc; ++i)
        ids << (i > 1 ? " " : "") << show(display, parse(argv[i]));
    XSync(display, False);
    ids << "\n";
    auto report = ids.str();
    // The newline ends the report for the waiting parent, so it goes out only after every window
    // is up. A partial write counts as failure.
    if (write(3, report.data(), report.size()) != static_cast<ssize_t>(report.size()))
        return 1;
    close(3);
    // The server destroys a client's windows when its connection closes, so the process must stay
    // alive for them to stay on screen.
    for (;;)
        pause();
}
