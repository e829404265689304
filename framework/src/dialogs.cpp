/*
 * Configures GTK's native file chooser from DialogOptions and turns its response into an Answer.
 * create builds the dialog, and show connects a response handler to it that reads the choice,
 * releases the dialog and then calls the callback. run_blocking puts show behind a promise: it
 * hands the work to the default main context and blocks the calling thread until the callback
 * fills in the answer. It therefore needs that context to be running on the main thread while the
 * caller waits.
 */
#include "framework/src/dialogs.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>

namespace pimo_framework::dialogs {

namespace {

// A glob matching `extension` in either letter case: "png" gives "*.[pP][nN][gG]".
std::string any_case_pattern(const std::string& extension) {
    // Glob characters in an extension are bracketed so that they match themselves, and other
    // characters without a case pair are copied: "7z" gives "*.7[zZ]". Only ASCII letters get both
    // cases.
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (lower != upper) {
            pattern += {'[', lower, upper, ']'};
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            pattern += {'[', c, ']'};
        } else {
            pattern += c;
        }
    }
    return pattern;
}

GtkFileChooserAction action_of(Kind kind) {
    switch (kind) {
        case Kind::OpenFile:
        case Kind::OpenFiles:
            return GTK_FILE_CHOOSER_ACTION_OPEN;
        case Kind::ChooseFolder:
            return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case Kind::SaveFile:
            return GTK_FILE_CHOOSER_ACTION_SAVE;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new Kind is not handled.
    return GTK_FILE_CHOOSER_ACTION_OPEN;
}

// The underscore marks the letter GTK uses as the button's keyboard mnemonic.
const char* accept_label(Kind kind) {
    switch (kind) {
        case Kind::ChooseFolder:
            return "_Select";
        case Kind::SaveFile:
            return "_Save";
        default:
            return "_Open";
    }
}

Answer answer_of(GtkFileChooserNative* dialog, int response) {
    // Closing the dialog counts as cancelling, just like the cancel button: each response but
    // accept becomes nullopt.
    if (response != GTK_RESPONSE_ACCEPT)
        return std::nullopt;
    std::vector<Chosen> chosen;
    // The list and the references in it belong to the caller, so both are freed together once the
    // locations are copied out.
    auto* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (auto* each = files; each; each = each->next) {
        auto* file = G_FILE(each->data);
        Chosen one;
        auto* uri = g_file_get_uri(file);
        one.uri = uri ? uri : "";
        g_free(uri);
        // A location without a local path, such as one on a remote mount, gives null here; `path`
        // then stays empty and the URI alone identifies it.
        if (auto* path = g_file_get_path(file)) {
            one.path = std::filesystem::path(path);
            g_free(path);
        }
        chosen.push_back(std::move(one));
    }
    g_slist_free_full(files, g_object_unref);
    return chosen;
}

bool on_main_thread() {
    // Either test is enough. The first recognises the thread that currently runs the default
    // context; the second recognises the process's initial thread, whose thread id equals the
    // process id on Linux, even when no loop is running yet.
    return g_main_context_is_owner(g_main_context_default()) ||
           static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

}  // namespace

GtkFileChooserNative* create(Kind kind, const DialogOptions& options) {
    GtkWindow* parent = options.parent ? options.parent() : nullptr;
    auto* dialog = gtk_file_chooser_native_new(options.title.c_str(), parent, action_of(kind),
                                               accept_label(kind), "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    gtk_file_chooser_set_select_multiple(chooser, kind == Kind::OpenFiles);
    gtk_file_chooser_set_create_folders(chooser,
                                        kind == Kind::ChooseFolder || kind == Kind::SaveFile);
    if (kind == Kind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (options.proposed_name)
            gtk_file_chooser_set_current_name(chooser, options.proposed_name->c_str());
    }
    if (options.folder)
        gtk_file_chooser_set_current_folder(chooser, options.folder->c_str());
    for (auto& each : options.filters) {
        auto* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, each.name.c_str());
        for (auto& extension : each.extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
        for (auto& type : each.mime_types)
            gtk_file_filter_add_mime_type(filter, type.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    return dialog;
}

void show(Kind kind, const DialogOptions& options, std::function<void(Answer)> done) {
    auto* dialog = create(kind, options);
    using Done = std::function<void(Answer)>;
    // The callback lives on the heap as the handler's data, and GLib deletes it through the
    // destroy function when the handler is disconnected.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
            auto answer = answer_of(GTK_FILE_CHOOSER_NATIVE(dialog), response);
            // The reference `show` took is dropped once the answer is out.
            auto finish = std::move(*static_cast<Done*>(data));
            g_object_unref(dialog);
            finish(std::move(answer));
        }),
        new Done(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::expected<Answer, std::string> run_blocking(Kind kind, DialogOptions options) {
    if (on_main_thread())
        return std::unexpected(std::string("a file dialog cannot be awaited on the main thread"));
    struct Call {
        Kind kind;
        DialogOptions options;
        std::promise<Answer> answer;
    };
    // Shared by this frame, the queued call and the response callback, so options and promise stay
    // alive whichever of them finishes last.
    auto call = std::make_shared<Call>(Call{kind, std::move(options), {}});
    auto future = call->answer.get_future();
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto call = *static_cast<std::shared_ptr<Call>*>(data);
            show(call->kind, call->options,
                 [call](Answer answer) { call->answer.set_value(std::move(answer)); });
            // Runs once; the destroy function then drops the queued call's share, while the
            // callback inside the dialog keeps its own.
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Call>(call),
        [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
    return future.get();
}

}  // namespace pimo_framework::dialogs
