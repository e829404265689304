#include "platform-linux/native/src/system/Pasteboard.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "platform-linux/native/bridge.h"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Commitment.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/system/ClipboardKeeper.hpp"
#include "platform-linux/native/src/system/MediaHooks.hpp"

namespace pimo_capture_native::pasteboard {

namespace {

// What the clipboard serves while this process owns it: one kind of content in one form per
// target. Owned by GTK's clipboard from a successful take until it lets go (the clear function).
struct Offer {
    enum Info : guint { png, text, uriList, gnomeCopiedFiles };
    Info kind;  // png, text or uriList (a file)
    std::string bytes;
};

// The offer this process serves now; null once another owner has taken the clipboard. Main
// thread only.
const Offer* current = nullptr;

// The bytes served for a target of the given `info`, other than the text targets.
std::string servedBytes(const Offer& offer, Offer::Info info) {
    if (info == Offer::uriList)
        return offer.bytes + "\r\n";
    if (info == Offer::gnomeCopiedFiles)
        return "copy\n" + offer.bytes;
    return offer.bytes;
}

void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto& offer = *static_cast<const Offer*>(data);
    if (info == Offer::text) {
        gtk_selection_data_set_text(selection, offer.bytes.data(),
                                    static_cast<gint>(offer.bytes.size()));
        return;
    }
    auto served = servedBytes(offer, static_cast<Offer::Info>(info));
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(served.data()),
                           static_cast<gint>(served.size()));
}

void release(GtkClipboard*, gpointer data) {
    if (current == data)
        current = nullptr;
    delete static_cast<Offer*>(data);
}

GtkClipboard* clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return nullptr;
    return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// Takes the clipboard with `bytes` offered as `targets`; what was there stays when this fails.
bool take(GtkTargetList* targets, Offer::Info kind, std::string bytes) {
    requireMainThread();
    GtkClipboard* board = clipboard();
    if (board == nullptr) {
        gtk_target_list_unref(targets);
        return false;
    }
    gint count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
    gtk_target_list_unref(targets);
    auto offer = std::make_unique<Offer>(Offer{kind, std::move(bytes)});
    bool taken = gtk_clipboard_set_with_data(board, table, static_cast<guint>(count), serve,
                                             release, offer.get()) != FALSE;
    gtk_target_table_free(table, count);
    if (!taken)
        return false;
    current = offer.release();  // GTK's clipboard owns it now and frees it in `release`
    gtk_clipboard_set_can_store(board, nullptr, 0);
    return true;
}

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

// Every form a reader could ask of the offer, as the keeper serves them.
std::vector<keeper::Form> keptForms(const Offer& offer) {
    switch (offer.kind) {
        case Offer::png:
            return {{"image/png", "image/png", offer.bytes}};
        case Offer::uriList:
            return {{"text/uri-list", "text/uri-list", servedBytes(offer, Offer::uriList)},
                    {"x-special/gnome-copied-files", "x-special/gnome-copied-files",
                     servedBytes(offer, Offer::gnomeCopiedFiles)}};
        default:
            break;
    }
    std::vector<keeper::Form> forms{
        {"UTF8_STRING", "UTF8_STRING", offer.bytes},
        {"text/plain;charset=utf-8", "text/plain;charset=utf-8", offer.bytes},
        {"TEXT", "UTF8_STRING", offer.bytes}};
    gsize written = 0;
    gchar* latin1 = g_convert(offer.bytes.data(), static_cast<gssize>(offer.bytes.size()),
                              "ISO-8859-1", "UTF-8", nullptr, &written, nullptr);
    if (latin1 != nullptr) {
        forms.push_back({"STRING", "STRING", std::string(latin1, written)});
        g_free(latin1);
    }
    return forms;
}

// Beside the native library: both are installed together.
std::string keeperPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&vq_pasteboard_hand_over), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return (std::filesystem::path(info.dli_fname).parent_path() / keeper::kKeeperName).string();
}

// Writes all of `bytes` to the pipe; a keeper that died early must not end us with SIGPIPE.
bool writeAll(int fd, const std::string& bytes) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    std::size_t written = 0;
    bool failed = false;
    while (written < bytes.size() && !failed) {
        auto count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count > 0)
            written += static_cast<std::size_t>(count);
        else if (count < 0 && errno != EINTR)
            failed = true;
    }
    if (failed && errno == EPIPE) {
        timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return !failed;
}

// Waits up to five seconds for the keeper's "ready".
bool keeperReady(int fd) {
    std::string said;
    pollfd watched{fd, POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&watched, 1, 5000) > 0) {
        char chunk[16];
        auto count = read(fd, chunk, sizeof chunk);
        if (count <= 0)
            break;
        said.append(chunk, static_cast<std::size_t>(count));
    }
    return said == "ready\n";
}

// Starts the keeper (detached: GLib spawns it through an intermediate child that exits at once)
// with the offer's forms, and waits until it owns the clipboard.
void startKeeper(const Offer& offer, const char* displayName) {
    auto path = keeperPath();
    std::string display = displayName != nullptr ? displayName : "";
    gchar* argv[] = {path.data(), display.data(), nullptr};
    gint input = -1;
    gint output = -1;
    GError* error = nullptr;
    bool started = !path.empty() &&
                   g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr,
                                            nullptr, nullptr, &input, &output, nullptr, &error);
    auto& logger = log::logger(log::target("pasteboard"));
    if (!started) {
        logger.warn("the clipboard keeper did not start: {}",
                    error != nullptr ? error->message : "no path to it");
        g_clear_error(&error);
        return;
    }
    bool sent = writeAll(input, keeper::encodeForms(keptForms(offer)));
    close(input);
    bool ready = sent && keeperReady(output);
    close(output);
    if (!ready)
        logger.warn("the clipboard keeper did not take the clipboard");
}

}  // namespace

bool writePng(std::string bytes) {
    return take(targetList({{"image/png", Offer::png}}), Offer::png, std::move(bytes));
}

bool writeText(std::string bytes) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, Offer::text);
    return take(list, Offer::text, std::move(bytes));
}

std::expected<void, std::string> writeFile(const std::filesystem::path& path,
                                           std::chrono::milliseconds timeout) {
    auto commitment = std::make_shared<Commitment>();
    auto outcome = runBlocking(
        timeout, std::string(kFileCopyTimedOut), std::nullopt,
        [path, commitment](std::stop_token stop) -> std::expected<void, std::string> {
            auto file = path;
            if (RecordingProjectManifest::isProject(path)) {
                auto movie = hooks::flatMovie(path, stop);
                if (!movie)
                    return std::unexpected(movie.error());
                file = *movie;
            }
            auto uri = fileUri(file);
            bool taken = onMainThread([&] {
                bool accepted = false;
                commitment->commit(stop, [&] {
                    accepted = take(
                        targetList({{"text/uri-list", Offer::uriList},
                                    {"x-special/gnome-copied-files", Offer::gnomeCopiedFiles}}),
                        Offer::uriList, uri);
                });
                return accepted;
            });
            if (!taken)
                return std::unexpected(kFileRefused);
            return {};
        });
    commitment->abandon();
    return outcome;
}

void handOver() {
    requireMainThread();
    GtkClipboard* board = clipboard();
    if (board == nullptr || current == nullptr)
        return;
    GdkDisplay* display = gdk_display_get_default();
    if (gdk_display_supports_clipboard_persistence(display))
        gtk_clipboard_store(board);
    else
        startKeeper(*current, gdk_display_get_name(display));
}

}  // namespace pimo_capture_native::pasteboard
