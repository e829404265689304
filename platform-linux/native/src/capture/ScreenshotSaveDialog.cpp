/*
 * Asks where to save a PNG over a capture overlay and hands the answer to a callback. `show`
 * builds the chooser, parks its state in the single slot behind `pending` and returns; a later
 * response, the overwrite question, the parent hiding or `cancel` leads to `complete`, which
 * empties the slot, gives the keyboard back, destroys the windows and runs the reply. The windows
 * are override-redirect, so the code places, raises and focuses them itself. The slot has no lock:
 * everything runs on the main thread.
 */
#include "platform-linux/native/src/capture/ScreenshotSaveDialog.hpp"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <memory>

#include "platform-linux/native/src/capture/CaptureFocus.hpp"
#include "platform-linux/native/src/panels/OverlayWindows.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

namespace pimo_capture_native {

namespace {

constexpr int kSheetWidth = 760;
constexpr int kSheetHeight = 520;

// State of one open sheet. It owns a reference on `parent`, dropped at the end of `complete`;
// `question` is null except while the overwrite question is up.
struct Request {
    std::uint32_t session = 0;
    GtkWindow* parent = nullptr;
    GtkWidget* panel = nullptr;
    GtkWidget* question = nullptr;
    // Handler id on the parent's "hide" signal, disconnected first in `complete` so that a hide
    // during the teardown raises no second cancel.
    gulong parentHidden = 0;
    void* context = nullptr;
    SaveReply reply = nullptr;
    std::string chosen;  // the file the question asks about
};

// The one slot that says whether a sheet is up; null means none. Handlers look the request up here
// instead of carrying a pointer, so a late signal finds null and returns.
std::unique_ptr<Request>& pending() {
    static std::unique_ptr<Request> slot;
    return slot;
}

// Override-redirect windows get neither focus nor stacking from the window manager: both are
// ours to give.
void makeOverride(GtkWidget* window) {
    // Realizing creates the X window without mapping it. The flag has to be set in between,
    // because a window manager decides whether to manage a window when it is mapped.
    gtk_widget_realize(window);
    gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
}

// Raises the window, gives it the X focus and grabs the keyboard for it. Does nothing for a window
// that is not realized or not on X11.
void takeKeyboard(GtkWidget* window) {
    GdkWindow* native = gtk_widget_get_window(window);
    if (!native || !GDK_IS_X11_WINDOW(native))
        return;
    gdk_window_raise(native);
    GdkDisplay* display = gdk_window_get_display(native);
    // The server refuses focus for a window that is not viewable yet, and GDK ends the process on
    // an X error outside a trap.
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), RevertToParent,
                   CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
        gdk_seat_grab(seat, native, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr,
                      nullptr);
    gtk_window_present(GTK_WINDOW(window));
}

// Ends the grab made by `takeKeyboard`; `complete` calls it before the overlay gets the focus
// again.
void releaseKeyboard() {
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
        gdk_seat_ungrab(seat);
}

// Centred on `over`'s area (the overlay: exactly its monitor) and kept wholly inside it, whatever
// size the window ends up with: a file chooser asks for more than its default size.
void placeInside(GtkWidget* window, GtkWindow* over) {
    int x = 0, y = 0, overWidth = 0, overHeight = 0, width = 0, height = 0;
    gtk_window_get_position(over, &x, &y);
    gtk_window_get_size(over, &overWidth, &overHeight);
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    if (width > overWidth || height > overHeight)
        gtk_window_resize(GTK_WINDOW(window), std::min(width, overWidth),
                          std::min(height, overHeight));
    // A 760x520 sheet over a 1920x1080 overlay at (1920, 0) lands at 1920 + 580 = 2500 and 0 + 280
    // = 280. For a window larger than the overlay the difference is negative and clamps to 0, so
    // it starts at the overlay's corner.
    int left = x + std::max(0, (overWidth - width) / 2);
    int top = y + std::max(0, (overHeight - height) / 2);
    int atX = 0, atY = 0;
    gtk_window_get_position(GTK_WINDOW(window), &atX, &atY);
    // This also runs from "size-allocate", so a window already in place is left alone instead of
    // being moved on every allocation.
    if (atX != left || atY != top)
        gtk_window_move(GTK_WINDOW(window), left, top);
}

// Limits the starting size to that of `over`, then places the window again whenever its size is
// allocated. The handler keeps `over` as a bare pointer, so `over` must outlive `window`:
// `complete` therefore destroys the question, then the sheet, and only then releases the parent.
void centre(GtkWidget* window, GtkWindow* over, int width, int height) {
    int overWidth = 0, overHeight = 0;
    gtk_window_get_size(over, &overWidth, &overHeight);
    gtk_window_set_default_size(GTK_WINDOW(window), std::max(1, std::min(width, overWidth)),
                                std::max(1, std::min(height, overHeight)));
    placeInside(window, over);
    g_signal_connect(window, "size-allocate",
                     G_CALLBACK(+[](GtkWidget* placed, GdkRectangle*, gpointer over) {
                         placeInside(placed, GTK_WINDOW(over));
                     }),
                     over);
}

void complete(int response);

// The empty optional matches any session: once the overlay is hidden, the sheet above it ends
// whoever opened it.
void onParentHidden(GtkWidget*, gpointer) {
    ScreenshotSaveDialog::cancel(std::optional<std::uint32_t>{});
}

void dropQuestion(Request& request) {
    if (!request.question)
        return;
    gtk_widget_destroy(request.question);
    request.question = nullptr;
}

void onQuestion(GtkDialog*, int response, gpointer) {
    auto& request = pending();
    if (!request)
        return;
    if (response == GTK_RESPONSE_YES) {
        // `complete` empties the slot that `request` refers to, so nothing may use `request` after
        // this call.
        complete(GTK_RESPONSE_ACCEPT);
        return;
    }
    // "No" keeps the file and the sheet. The sheet takes the keyboard before the question goes:
    // focus that falls back to the root is given away by the window manager.
    takeKeyboard(request->panel);
    dropQuestion(*request);
}

// Keeps the path in the request before asking, because the answer arrives in a later signal that
// carries only a response code. For /home/a/Pictures/shot.png the question names "shot.png" and
// the folder "Pictures".
void askToReplace(Request& request, const std::string& path) {
    request.chosen = path;
    gchar* name = g_path_get_basename(path.c_str());
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* folderName = g_path_get_basename(folder);
    GtkWidget* question = gtk_message_dialog_new(
        GTK_WINDOW(request.panel), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "A file named “%s” already exists. Do you want to replace it?", name);
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(question),
        "The file already exists in “%s”. Replacing it will overwrite its contents.", folderName);
    gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_NO, "_Replace",
                           GTK_RESPONSE_YES, nullptr);
    // Enter on the question keeps the existing file; replacing takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_NO);
    g_free(name);
    g_free(folder);
    g_free(folderName);
    request.question = question;
    makeOverride(question);
    centre(question, GTK_WINDOW(request.panel), 420, 160);
    g_signal_connect(question, "response", G_CALLBACK(onQuestion), nullptr);
    gtk_widget_show_all(question);
    takeKeyboard(question);
}

// Accepting a path that is free completes the request, accepting one that exists asks first, and
// any response other than accept completes it as a cancel.
void onResponse(GtkDialog* dialog, int response, gpointer) {
    auto& request = pending();
    if (!request || GTK_WIDGET(dialog) != request->panel)
        return;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (!file)
            return;  // nothing chosen yet: the sheet stays
        std::string path(file);
        g_free(file);
        if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
            askToReplace(*request, path);
            return;
        }
        request->chosen = path;
    }
    complete(response);
}

// The one place where a request ends. The slot is emptied before anything else, so a call that
// comes back in through a signal of the teardown stops at the null check and the reply cannot run
// twice.
void complete(int response) {
    std::unique_ptr<Request> request = std::move(pending());
    if (!request)
        return;
    if (request->parentHidden)
        g_signal_handler_disconnect(request->parent, request->parentHidden);
    releaseKeyboard();
    bool resumed = Focus::resumeDialog(request->session);
    // Stays empty, and is reported as a cancel, unless the sheet was accepted and capture focus
    // could also be resumed for this session.
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT && resumed)
        path = request->chosen;
    // The overlay takes the keyboard back before the sheet goes, as the question does above.
    if (resumed && Focus::owns(request->session) &&
        gtk_widget_get_visible(GTK_WIDGET(request->parent)))
        CaptureWindowAdmission::focus(request->parent, request->session);
    dropQuestion(*request);
    gtk_widget_destroy(request->panel);
    // The windows are gone and the slot is free by now. The pointer refers to the local `path`, so
    // the receiver must copy what it wants to keep after the call.
    request->reply(request->context, path.empty() ? nullptr : path.c_str());
    g_object_unref(request->parent);
}

// Builds the chooser without showing it, because the override flag has to precede the map. It gets
// no transient parent.
GtkWidget* makeSheet(GtkWindow* parent, const std::string& directory, const std::string& name) {
    GtkWidget* panel = gtk_file_chooser_dialog_new(
        "Export PNG Image", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(panel);
    GtkFileFilter* png = gtk_file_filter_new();
    gtk_file_filter_set_name(png, "PNG image");
    // Either rule is enough, so a .png name is listed even when its MIME type is not recognised.
    // The filter only decides what is listed and adds no extension to a typed name.
    gtk_file_filter_add_mime_type(png, "image/png");
    gtk_file_filter_add_pattern(png, "*.png");
    gtk_file_chooser_add_filter(chooser, png);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    // Ours asks instead: GTK's question would be a managed window under the overlay.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    gtk_file_chooser_set_current_folder(chooser, directory.c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(panel), GTK_RESPONSE_ACCEPT);
    makeOverride(panel);
    centre(panel, parent, kSheetWidth, kSheetHeight);
    return panel;
}

}  // namespace

// The cheap refusals come before `Focus::prepareDialog`, so they leave capture focus untouched.
// Once that call succeeds there is no further failure return, and `complete` makes the matching
// `Focus::resumeDialog` call.
bool ScreenshotSaveDialog::show(GtkWindow* parent, std::uint32_t session,
                                const std::string& directory, const std::string& name,
                                void* context, SaveReply reply) {
    requireMainThread();
    // Runs once, on the first call, and lets capture focus cancel the sheet through a hook. Before
    // that first call there is no sheet to cancel.
    static bool hooked = [] {
        Focus::hooks().cancelSaveSheet = [](std::optional<std::uint32_t> of) { cancel(of); };
        return true;
    }();
    (void)hooked;
    if (pending() || !parent || !reply || !gtk_widget_get_visible(GTK_WIDGET(parent)))
        return false;
    if (!Focus::prepareDialog(session))
        return false;
    auto request = std::make_unique<Request>();
    request->session = session;
    // Keeps the parent object valid until after the reply, even if its owner destroys the window
    // meanwhile.
    request->parent = GTK_WINDOW(g_object_ref(parent));
    request->context = context;
    request->reply = reply;
    request->panel = makeSheet(parent, directory, name);
    request->parentHidden = g_signal_connect(parent, "hide", G_CALLBACK(onParentHidden), nullptr);
    g_signal_connect(request->panel, "response", G_CALLBACK(onResponse), nullptr);
    GtkWidget* panel = request->panel;
    // Stored before the sheet is shown, since the signal handlers act only on a request they find
    // in the slot.
    pending() = std::move(request);
    gtk_widget_show_all(panel);
    takeKeyboard(panel);
    return true;
}

// With a sheet of session 7 up, 8 does nothing, while 7 or an empty optional ends it and runs its
// reply with null.
void ScreenshotSaveDialog::cancel(std::optional<std::uint32_t> session) {
    requireMainThread();
    auto& request = pending();
    if (!request || (session && *session != request->session))
        return;
    complete(GTK_RESPONSE_CANCEL);
}

}  // namespace pimo_capture_native
