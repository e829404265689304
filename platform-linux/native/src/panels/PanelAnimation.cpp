/*
 * Moves and fades a GTK window from one pose to another on the frame clock. The state of each
 * panel hangs on the window as object data, is created on first use and is freed with the window.
 * Starting a move or setting a pose first completes the running one: the panel jumps to its old
 * target and that callback runs before the new request is applied. Unmapping the panel completes a
 * move in the same way, so a waiting callback is not left behind when frames stop.
 */
#include "platform-linux/native/src/panels/PanelAnimation.hpp"

#include <cmath>
#include <memory>

#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace {

constexpr const char* kKey = "pimo-panel-animation";

// One per panel, owned by the panel's object data.
struct Motion {
    GtkWindow* panel = nullptr;
    // Kept unrounded, while the window itself is moved to whole pixels.
    PanelPose pose;  // where the panel stands
    PanelPose from;
    PanelPose to;
    double seconds = 0;
    PanelCurve curve = PanelCurve::standard;
    // Frame time in microseconds of the first tick; negative until that tick has come.
    gint64 start = -1;
    guint tick = 0;
    gulong unmapHandler = 0;
    std::function<void()> done;
};

// Maps progress 0..1 to 0..1. At t = 0.25, easeOut gives 0.4375, easeIn 0.0625 and standard
// 0.15625.
double eased(PanelCurve curve, double t) {
    switch (curve) {
        case PanelCurve::easeOut:
            return 1 - (1 - t) * (1 - t);
        case PanelCurve::easeIn:
            return t * t;
        case PanelCurve::standard:
            break;
    }
    return t * t * (3 - 2 * t);
}

void place(Motion& motion, PanelPose pose) {
    motion.pose = pose;
    gtk_window_move(motion.panel, static_cast<int>(std::lround(pose.x)),
                    static_cast<int>(std::lround(pose.y)));
    gtk_widget_set_opacity(GTK_WIDGET(motion.panel), pose.opacity);
}

// Ends the running animation at its target; its `done` runs last, after the state is clean.
void finish(Motion& motion) {
    if (motion.tick) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(motion.panel), motion.tick);
        motion.tick = 0;
        place(motion, motion.to);
    }
    // Emptied before the call, so that the callback can start another animation and store its own
    // `done` here.
    if (auto done = std::exchange(motion.done, nullptr))
        done();
}

void destroyMotion(gpointer data) {
    delete static_cast<Motion*>(data);  // the widget drops its tick callbacks itself
}

// The position and opacity are read from the window only on first use; after that `pose` changes
// only through place().
Motion& motionOf(GtkWindow* panel) {
    if (auto* found = static_cast<Motion*>(g_object_get_data(G_OBJECT(panel), kKey)))
        return *found;
    auto* motion = new Motion;
    motion->panel = panel;
    int x = 0, y = 0;
    gtk_window_get_position(panel, &x, &y);
    motion->pose = {static_cast<double>(x), static_cast<double>(y),
                    gtk_widget_get_opacity(GTK_WIDGET(panel))};
    g_object_set_data_full(G_OBJECT(panel), kKey, motion, destroyMotion);
    motion->unmapHandler = g_signal_connect(
        panel, "unmap",
        G_CALLBACK(+[](GtkWidget*, gpointer data) { finish(*static_cast<Motion*>(data)); }),
        motion);
    return *motion;
}

gboolean onTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto& motion = *static_cast<Motion*>(data);
    gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (motion.start < 0)
        motion.start = now;
    // Capped at 1, so a late frame lands on the target: 250 ms into a 0.2 s move gives 1.25, taken
    // as 1.
    double t = std::min(1.0, static_cast<double>(now - motion.start) / (motion.seconds * 1e6));
    double k = eased(motion.curve, t);
    auto mix = [k](double a, double b) { return a + (b - a) * k; };
    place(motion, {mix(motion.from.x, motion.to.x), mix(motion.from.y, motion.to.y),
                   mix(motion.from.opacity, motion.to.opacity)});
    if (t < 1)
        return G_SOURCE_CONTINUE;
    // Cleared before `done` runs, so that an animation started there does not try to remove this
    // tick, which ends by its return value.
    motion.tick = 0;
    if (auto done = std::exchange(motion.done, nullptr))
        done();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool reduceMotion() {
    gboolean enabled = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &enabled, nullptr);
    return !enabled;
}

void setPanelPose(GtkWindow* panel, PanelPose pose) {
    requireMainThread();
    auto& motion = motionOf(panel);
    finish(motion);
    place(motion, pose);
}

void animatePanel(GtkWindow* panel, PanelPose to, double seconds, PanelCurve curve,
                  std::function<void()> done) {
    requireMainThread();
    auto& motion = motionOf(panel);
    finish(motion);
    // An unmapped panel gets no frames to animate on, and zero seconds would divide by zero in
    // onTick; both go straight to the target.
    if (seconds <= 0 || reduceMotion() || !gtk_widget_get_mapped(GTK_WIDGET(panel))) {
        place(motion, to);
        if (done)
            done();
        return;
    }
    // After finish() this is the old target: a move from 0 to 100 interrupted at 40 continues from
    // 100.
    motion.from = motion.pose;
    motion.to = to;
    motion.seconds = seconds;
    motion.curve = curve;
    motion.start = -1;
    motion.done = std::move(done);
    motion.tick = gtk_widget_add_tick_callback(GTK_WIDGET(panel), onTick, &motion, nullptr);
}

PanelPose panelPose(GtkWindow* panel) {
    return motionOf(panel).pose;
}

}  // namespace pimo_capture_native
