// The one toast panel: a small notice at the bottom right of the work area of the monitor under
// the pointer that says how an action ended, in the success, warning or link style. A new toast
// takes the panel over at once. Clicks pass through it, except for a link toast, which also stays
// while the pointer rests on it. Its delays run on CLOCK_BOOTTIME, which keeps counting while the
// computer sleeps. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace pimo_capture_native {

enum class ToastStyle { success, warning, link };

class Toast {
  public:
    // Made on first use and kept for the life of the process.
    static Toast& shared();

    void show(std::string title, std::string detail, ToastStyle style);
    // The close button of a link toast: a quick fade at once.
    void closeClicked();
    // From a show until the panel is taken off the screen at the end of its fade.
    bool isVisible() const { return visible_; }
    // Puts a toast on screen back above a window of ours that was just raised over it.
    static void raiseIfShown();

    GtkWindow* panel() const { return panel_; }
    // Whether the pointer is on a link toast.
    bool hovered() const { return hovered_; }
    ToastStyle style() const { return style_; }

    // Runs `job` once after `delay`; tests put their own clock in place of the timer.
    using Delay = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;
    static void setDelayForTesting(Delay delay);

    struct Geometry;

  private:
    Toast();
    void scheduleHide(std::chrono::milliseconds after, double fadeSeconds);
    void hover(bool inside);
    void setVisible(bool visible);
    void applyInputShape();

    static gboolean onDraw(GtkWidget*, cairo_t*, gpointer);
    static gboolean onCrossing(GtkWidget*, GdkEventCrossing*, gpointer);
    static gboolean onMotion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean onRelease(GtkWidget*, GdkEventButton*, gpointer);

    GtkWindow* panel_ = nullptr;
    GtkWidget* area_ = nullptr;
    std::string title_;
    std::string detail_;
    ToastStyle style_ = ToastStyle::success;
    // Grows with each hide scheduled and each time the pointer enters a link toast; a pending
    // hide acts only while it still holds the value it was scheduled with.
    std::int64_t generation_ = 0;
    bool visible_ = false;
    bool closeHovered_ = false;
    bool hovered_ = false;
};

// Whether the toast is on screen (main thread); creates the toast on first use.
bool toastIsVisible();

}  // namespace pimo_capture_native
