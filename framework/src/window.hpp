// A window of the application: one GTK window holding one web view that shows a page of the
// application's own origin. Windows are known by label; everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/src/appearance.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pimo_framework {
class Runtime;
}

namespace pimo_framework::window {

// Sizes and positions are in logical points.
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
};

// Each channel from 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    static Color rgb(int red, int green, int blue) {
        return {red / 255.0, green / 255.0, blue / 255.0, 1};
    }
    bool operator==(const Color&) const = default;
};

using appearance::Appearance;

struct Options {
    std::string label{};  // letters, digits, "-", "/", ":" and "_"
    // A page of the application's origin: "main.html", "settings.html?section=general", or the
    // whole address on that origin.
    std::string url{};
    std::string title{};
    std::optional<Position> position{};
    Size size{800, 600};
    std::optional<Size> min_size{};
    std::optional<Size> max_size{};
    bool centered = false;
    bool resizable = true;
    bool maximizable = true;
    bool decorations = true;
    // The window has an alpha channel and the web view no background of its own.
    bool transparent = false;
    std::optional<Color> background{};
    std::optional<Color> web_view_background{};
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;
    // Whether showing the window gives it the keyboard focus.
    bool focused = true;
    bool web_view_focused = true;
    // The page is held out of sight, over the window's own background, until it has painted its
    // first frame; after `paint_deadline_ms` on screen without one it shows as it is.
    bool hidden_until_painted = true;
    int paint_deadline_ms = 5000;
};

enum class LoadPhase { Started, Finished };

class Window;

namespace event {
struct Focused {
    bool focused;
};
struct Moved {
    Position position;
};
struct Destroyed {};
// The system appearance changed.
struct ThemeChanged {
    Appearance appearance;
};
struct PageLoad {
    LoadPhase phase;
    std::string url;
};
// The window manager's close button, `Window::close` or the page's `plugin:window|close`.
// Without prevention the page is asked next, then the window is destroyed.
struct CloseRequested {
    void prevent() const { *prevented = true; }
    std::shared_ptr<bool> prevented;
};
}  // namespace event

using Event = std::variant<event::Focused, event::Moved, event::Destroyed, event::ThemeChanged,
                           event::PageLoad, event::CloseRequested>;
using EventHandler = std::function<void(Window& window, const Event& event)>;

class Window {
  public:
    // Made by the application (`Application::create_window`).
    Window(Runtime& runtime, Options options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return options_.label; }
    // The GTK window itself, for the native module.
    GtkWindow* native_handle() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    std::string url() const;

    void show();
    void hide();
    // Shows the window and gives it the keyboard focus.
    void focus();
    bool is_visible() const;
    void set_title(std::string_view title);
    void set_background(Color color);
    void set_web_view_background(Color color);
    void toggle_maximize();
    // Moves the window with the pointer while the primary button is held.
    void start_dragging();

    // A close request that the application's handlers and the page may prevent.
    void close();
    // Ends the window at once.
    void destroy();

    Appearance appearance() const;

    void on_event(EventHandler handler);

    // Inside the framework: hands an event to every handler.
    void dispatch(const Event& event);
    // Inside the framework: the page reported its first painted frame.
    void page_painted();
    bool is_page_shown() const { return page_shown_; }

  private:
    struct Signals;
    void build();
    void show_page();

    Runtime& runtime_;
    Options options_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    void* css_ = nullptr;  // the provider that paints the window's background
    std::vector<EventHandler> handlers_;
    std::optional<Position> last_position_;
    bool shown_once_ = false;
    bool page_shown_ = true;
    unsigned paint_deadline_ = 0;  // the GLib source that shows a page that never painted
};

}  // namespace pimo_framework::window
