// A second X client of a benchmark's desktop that presses keys and buttons through XTest, as a
// person at the keyboard and mouse would.
#pragma once

#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pimo_bench {

class XPerson {
  public:
    XPerson() : display_(XOpenDisplay(nullptr)) {}
    ~XPerson() {
        if (display_)
            XCloseDisplay(display_);
    }
    XPerson(const XPerson&) = delete;
    XPerson& operator=(const XPerson&) = delete;

    bool ready() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // Presses the keys (Xlib key symbols) in order and releases them in reverse.
    void chord(const std::vector<KeySym>& keys) {
        for (auto key : keys)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, *key), False, CurrentTime);
        XSync(display_, False);
    }

    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }

    void click(int x, int y) {
        move(x, y);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

}  // namespace pimo_bench
