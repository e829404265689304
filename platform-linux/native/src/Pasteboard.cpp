/*
 * Puts a PNG, text or a file reference on the GTK clipboard and serves it while this process owns
 * the selection. The write functions build a target list and pass it with the bytes to `take`,
 * which registers an `Offer`; GTK then calls `serve` for each paste and `release` when the offer
 * is dropped. GTK is touched on the main thread only, so the C entry points for PNG and text hop
 * there, while `writeFile` prepares its file in blocking work with a timeout and hops only for the
 * final step.
 */
#include "platform-linux/native/src/Pasteboard.hpp"

#include <memory>
#include <stop_token>
#include <utility>

#include <gtk/gtk.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/ByteBuffer.hpp"
#include "platform-linux/native/src/Commitment.hpp"
#include "platform-linux/native/src/MediaHooks.hpp"
#include "platform-linux/native/src/Threading.hpp"

namespace pimo_capture_native::pasteboard {

namespace {

// What the clipboard serves while this process owns it: one kind of content in one form per
// target. Owned by GTK's clipboard from a successful take until it lets go (the clear function).
struct Offer {
    // Passed to GTK with each target and handed back to `serve`, which picks the form of the reply
    // by it.
    enum Info : guint { png, text, uriList, gnomeCopiedFiles };
    std::string bytes;
};

// Runs once per paste request, possibly many times for one offer, so it builds each reply from a
// copy and leaves the stored bytes alone. Text goes through GTK's setter, which converts to the
// encoding asked for. A URI list ends its line with CRLF, and the GNOME form puts the operation,
// `copy`, on a line before the URI.
void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto& bytes = static_cast<const Offer*>(data)->bytes;
    if (info == Offer::text) {
        gtk_selection_data_set_text(selection, bytes.data(), static_cast<gint>(bytes.size()));
        return;
    }
    std::string served = bytes;
    if (info == Offer::uriList)
        served += "\r\n";
    else if (info == Offer::gnomeCopiedFiles)
        served = "copy\n" + bytes;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(served.data()),
                           static_cast<gint>(served.size()));
}

void release(GtkClipboard*, gpointer data) {
    delete static_cast<Offer*>(data);
}

GtkClipboard* clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// Takes the clipboard with `bytes` offered as `targets`; what was there stays when this fails.
bool take(GtkTargetList* targets, std::string bytes) {
    requireMainThread();
    GtkClipboard* board = clipboard();
    if (board == nullptr) {
        gtk_target_list_unref(targets);
        return false;
    }
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
    gtk_target_list_unref(targets);
    // Held here until GTK accepts it: when the call fails GTK ignores both callbacks, so `release`
    // would not run and this pointer frees the offer.
    auto offer = std::make_unique<Offer>(Offer{std::move(bytes)});
    bool taken = gtk_clipboard_set_with_data(board, table, static_cast<guint>(count), serve,
                                             release, offer.get()) != FALSE;
    gtk_target_table_free(table, count);
    if (!taken)
        return false;
    offer.release();  // GTK's clipboard owns it now and frees it in `release`
    // A null list with count 0 marks every target as storable, which `handOver` relies on.
    gtk_clipboard_set_can_store(board, nullptr, 0);
    return true;
}

// The names must be string literals or live as long as the process, because the atom table keeps
// the pointer without copying the text.
GtkTargetList* targetList(std::initializer_list<std::pair<const char*, Offer::Info>> targets) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (const auto& [name, info] : targets)
        gtk_target_list_add(list, gdk_atom_intern_static_string(name), 0, info);
    return list;
}

// GIO's URI: the path made absolute, each reserved byte escaped.
std::string fileUri(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string text = uri;
    g_free(uri);
    return text;
}

}  // namespace

bool writePng(std::string bytes) {
    return take(targetList({{"image/png", Offer::png}}), std::move(bytes));
}

bool writeText(std::string bytes) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, Offer::text);
    return take(list, std::move(bytes));
}

std::expected<void, std::string> writeFile(const std::filesystem::path& path,
                                           std::chrono::milliseconds timeout) {
    // Shared with the work, which may still be running when the wait below times out; `path` is
    // captured by value for the same reason.
    auto commitment = std::make_shared<Commitment>();
    auto outcome = runBlocking(
        timeout, std::string(kFileCopyTimedOut), std::nullopt,
        [path, commitment](std::stop_token stop) -> std::expected<void, std::string> {
            auto file = path;
            // A project manifest is of no use to the program pasting it, so the flat movie made
            // from it is offered instead. `stop` lets that step be cancelled.
            if (isRecordingProjectManifest(path)) {
                auto movie = hooks::flatMovie(path, stop);
                if (!movie)
                    return std::unexpected(movie.error());
                file = *movie;
            }
            auto uri = fileUri(file);
            bool taken = onMainThread([&] {
                // Stays false unless `commit` runs the inner block, so a refused commitment and a
                // refused clipboard both come out as `kFileRefused`.
                bool accepted = false;
                commitment->commit([&] {
                    accepted = take(
                        targetList({{"text/uri-list", Offer::uriList},
                                    {"x-special/gnome-copied-files", Offer::gnomeCopiedFiles}}),
                        uri);
                });
                return accepted;
            });
            if (!taken)
                return std::unexpected(kFileRefused);
            return {};
        });
    // Called on every outcome once waiting is over, so that work finishing after a timeout finds
    // the commitment abandoned when it tries to commit.
    commitment->abandon();
    return outcome;
}

// Asks for the contents to be stored outside this process, so that a paste can still work after it
// quits. Nothing happens without a display.
void handOver() {
    requireMainThread();
    if (GtkClipboard* board = clipboard())
        gtk_clipboard_store(board);
}

}  // namespace pimo_capture_native::pasteboard

using namespace pimo_capture_native;

extern "C" {

VQ_API bool vq_pasteboard_write_png(const uint8_t* bytes, intptr_t length) {
    // The bytes are copied before the hop, so the clipboard never refers to the caller's memory.
    // `length` must not be negative.
    std::string owned(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return onMainThread([&] { return pasteboard::writePng(std::move(owned)); });
}

VQ_API bool vq_pasteboard_write_text(const uint8_t* bytes, intptr_t length) {
    std::string owned(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return onMainThread([&] { return pasteboard::writeText(std::move(owned)); });
}

// `error` is written only on failure; on success the caller's buffer is left untouched.
VQ_API bool vq_pasteboard_write_file(const char* path, char* error, intptr_t capacity) {
    auto written = pasteboard::writeFile(path, pasteboard::kFileCopyTimeout);
    if (!written)
        writeError(written.error(), error, capacity);
    return written.has_value();
}

VQ_API void vq_pasteboard_hand_over(void) {
    pasteboard::handOver();
}

}  // extern "C"
