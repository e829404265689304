// Where the preview's video view goes in the editor window: in the empty layer under the page's
// web view, at the rectangle the page measured (GTK logical pixels from the web view's top left),
// with the page made transparent; and the render scale that the view's pixel width asks for.
#pragma once

#include <optional>

#include "platform-linux/native/src/x11/Displays.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_native {

// The page's web view and the empty layer under it.
struct PreviewViewHost {
    GtkWidget* webView = nullptr;
    GtkWidget* layer = nullptr;  // a GtkFixed
};

// The first web view of `window`'s tree, depth first, and the fixed container under it in their
// overlay; nothing for a window without one, or whose web view sits in anything else.
std::optional<PreviewViewHost> findPreviewViewHost(GtkWindow* window);

// Puts `view` into the host's layer (once) and makes the page transparent where it paints
// nothing. Main thread.
void insertPreviewView(const PreviewViewHost& host, GtkWidget* view);

// Moves and sizes `view` (already in `host`'s layer) to `rect` of the web view, and hides or
// shows it. Main thread.
void placePreviewView(const PreviewViewHost& host, GtkWidget* view, const PointRect& rect,
                      bool hidden);

// The rectangle's width in device pixels: logical width × the window's scale factor.
double previewViewPixelWidth(GtkWidget* webView, double width);

// The composition's render scale for a view `viewPixelWidth` device pixels wide: the ratio to the
// render width rounded up to eighths, within 1/8 … 1; 1 when either width is not above 0.
float previewRenderScale(double renderWidth, double viewPixelWidth);

}  // namespace pimo_capture_native
