// File dialogs: open one or several files, choose a folder, save a file (confirming an
// overwrite), through the desktop's native file chooser. The dialog always runs on the main
// thread; `run_blocking` lets a worker thread wait for the answer.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pimo_framework::dialogs {

enum class Kind { OpenFile, OpenFiles, ChooseFolder, SaveFile };

struct Filter {
    std::string name{};                     // "PNG Image"
    std::vector<std::string> extensions{};  // without the dot; matched in either letter case
    std::vector<std::string> mime_types{};  // "application/x-pimo-project"
};

struct DialogOptions {
    std::string title{};
    std::optional<std::filesystem::path> folder{};  // where the dialog starts
    std::optional<std::string> proposed_name{};     // the file name a save dialog offers
    std::vector<Filter> filters{};
    // Called on the main thread when the dialog is made, so that a window looked up by its
    // label is still alive then; no parent when empty or answering nullptr.
    std::function<GtkWindow*()> parent{};
};

// One chosen location: its URI, and its local path when it has one.
struct Chosen {
    std::string uri;
    std::optional<std::filesystem::path> path;

    bool operator==(const Chosen&) const = default;
};

// What the user chose; nullopt when the dialog was cancelled.
using Answer = std::optional<std::vector<Chosen>>;

// The configured dialog, not shown yet (main thread; the caller owns the reference).
GtkFileChooserNative* create(Kind kind, const DialogOptions& options);

// Shows the dialog and calls `done` with the answer once it closes (main thread).
void show(Kind kind, const DialogOptions& options, std::function<void(Answer)> done);

// From a worker thread: runs the dialog on the main thread and waits for the answer. Refused on
// the main thread, where waiting would stop the dialog itself.
std::expected<Answer, std::string> run_blocking(Kind kind, DialogOptions options);

}  // namespace pimo_framework::dialogs
