/*
 * Checks the file dialogs in two ways. Two tests build a chooser with create() and read it back
 * through GTK getters without showing it; another calls run_blocking() on a worker thread while
 * the test thread, which is GTK's main thread here, drives the visible window and answers in the
 * user's place. The last one calls run_blocking() on the main thread itself and expects an error.
 * GTK has to be started before a dialog is made, which the fixture does.
 */
#include "framework/src/dialogs.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "framework/tests/support/gtk_display.hpp"
#include "framework/tests/support/services.hpp"

namespace pimo_framework::dialogs {
namespace {

// A failed GTK start is fatal in SetUp, so the test body is then skipped. folder_ refers into
// scratch_ and must stay declared after it.
class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::start_gtk());
        std::filesystem::create_directories(folder_ / "Videos");
    }

    testing::TempFolder scratch_{"pimo dialogs test"};
    const std::filesystem::path& folder_ = scratch_.path();
};

// Asks the filter about a made-up file, with no file on disk. `contains` tells GTK which fields
// are filled in; the display name and the MIME type are set, and the rest stay zero.
bool filter_takes(GtkFileFilter* filter, const char* name, const char* mime_type) {
    GtkFileFilterInfo info{};
    info.contains =
        static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
    info.display_name = name;
    info.mime_type = mime_type;
    return gtk_file_filter_filter(filter, &info);
}

// Lets the chooser finish what it queued, then drops it (GTK warns about idle work queued by a
// chooser that is gone).
void release(GtkFileChooserNative* dialog) {
    // FALSE keeps each turn from blocking, so the loop ends as soon as nothing is ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(dialog);
}

// The chooser window that a native dialog shows where no portal is used.
GtkFileChooserDialog* shown_chooser() {
    GtkFileChooserDialog* found = nullptr;
    // GTK hands over the list but not the windows in it: the list is freed below, while the
    // windows are left alone. With no visible chooser the answer is null.
    auto* list = gtk_window_list_toplevels();
    for (auto* each = list; each; each = each->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(each->data) &&
            gtk_widget_get_visible(GTK_WIDGET(each->data)))
            found = GTK_FILE_CHOOSER_DIALOG(each->data);
    }
    g_list_free(list);
    return found;
}

TEST_F(DialogsTest, ASaveDialogCarriesTitleNameFiltersAndParent) {
    auto* parent = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* dialog =
        create(Kind::SaveFile,
               {
                   .title = "Export PNG Image",
                   .folder = folder_,
                   .proposed_name = "Shot 1.png",
                   .filters = {{.name = "PNG Image", .extensions = {"png"}, .mime_types = {}}},
                   .parent = [parent] { return parent; },
               });
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_STREQ(gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog)), "Export PNG Image");
    EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(dialog)), parent);
    EXPECT_TRUE(gtk_native_dialog_get_modal(GTK_NATIVE_DIALOG(dialog)));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
    // The getter returns a new string that the caller must free.
    auto* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "Shot 1.png");
    g_free(name);

    auto* filters = gtk_file_chooser_list_filters(chooser);
    // Fatal on purpose: an empty GSList is a null pointer, and the next line reads through it.
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* png = GTK_FILE_FILTER(filters->data);
    // This frees the list cells only. The filter belongs to the chooser, so `png` stays usable
    // until release() below.
    g_slist_free(filters);
    EXPECT_STREQ(gtk_file_filter_get_name(png), "PNG Image");
    EXPECT_TRUE(filter_takes(png, "Shot.png", "image/png"));
    // Extensions match whatever their case, and only at the end of the name: "SHOT.PNG" passes,
    // "Shot.png.txt" does not.
    EXPECT_TRUE(filter_takes(png, "SHOT.PNG", "image/png"));
    EXPECT_FALSE(filter_takes(png, "Shot.png.txt", "text/plain"));
    release(dialog);
    // GTK keeps its own reference to a toplevel window, so it takes a destroy rather than an unref
    // to get rid of it. The dialog that is transient for it goes first.
    gtk_widget_destroy(GTK_WIDGET(parent));
}

// OpenFile and OpenFiles share one GTK action and differ in the multiple-selection flag alone. No
// parent is given, so the dialog must be transient for nothing.
TEST_F(DialogsTest, OpenAndFolderDialogsTakeTheirKinds) {
    struct Case {
        Kind kind;
        GtkFileChooserAction action;
        bool multiple;
    };
    for (auto [kind, action, multiple] : std::vector<Case>{
             {Kind::OpenFile, GTK_FILE_CHOOSER_ACTION_OPEN, false},
             {Kind::OpenFiles, GTK_FILE_CHOOSER_ACTION_OPEN, true},
             {Kind::ChooseFolder, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false},
         }) {
        auto* dialog = create(kind, {.title = "Open Pimo Capture Project",
                                     .filters = {{.name = "Pimo Capture Project",
                                                  .extensions = {"movo"},
                                                  .mime_types = {"application/x-pimo-project"}}}});
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), action);
        EXPECT_EQ(gtk_file_chooser_get_select_multiple(chooser), multiple);
        EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(dialog)), nullptr);
        auto* filters = gtk_file_chooser_list_filters(chooser);
        auto* project = GTK_FILE_FILTER(filters->data);
        g_slist_free(filters);
        // One matching rule is enough: here the extension fits although the MIME type does not,
        // and in the next check the MIME type fits although the name has no extension. "clip.mp4"
        // fits neither.
        EXPECT_TRUE(filter_takes(project, "Clip.MOVO", "application/zip"));
        EXPECT_TRUE(filter_takes(project, "renamed", "application/x-pimo-project"));
        EXPECT_FALSE(filter_takes(project, "clip.mp4", "video/mp4"));
        release(dialog);
    }
}

TEST_F(DialogsTest, AWorkerWaitsWhileTheDialogRunsOnTheMainThread) {
    struct Case {
        int response;
        Answer expected;
    };
    auto chosen = folder_ / "Videos";
    auto* made = g_filename_to_uri(chosen.c_str(), nullptr, nullptr);
    std::string uri = made;
    g_free(made);
    // Both cases select the same folder and differ in the response alone, so a cancelled dialog
    // must give an empty answer, not an error, even with a selection in place.
    for (auto& [response, expected] : std::vector<Case>{
             {GTK_RESPONSE_ACCEPT, std::vector<Chosen>{{uri, chosen}}},
             {GTK_RESPONSE_CANCEL, std::nullopt},
         }) {
        // Shared with the worker, which is left behind should the dialog never show.
        auto answer = std::make_shared<std::optional<std::expected<Answer, std::string>>>();
        // The captures are copies of the shared pointer and of the path: a worker that was left
        // behind may still run after this stack frame and the fixture are gone.
        std::thread worker([answer, folder = folder_] {
            *answer = run_blocking(Kind::ChooseFolder,
                                   {.title = "Choose Export Folder", .folder = folder});
        });
        // A failed ASSERT returns early, and destroying a std::thread that is still joinable ends
        // the whole process. The guard is declared after the worker, so it runs before the
        // thread's destructor; after the join below it does nothing.
        struct Detach {
            std::thread& thread;
            ~Detach() {
                if (thread.joinable())
                    thread.detach();
            }
        } detach{worker};
        GtkFileChooserDialog* window = nullptr;
        // The condition also stores the window it finds, which the rest of the loop uses.
        ASSERT_TRUE(testing::run_until([&] { return (window = shown_chooser()) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Choose Export Folder");
        ASSERT_TRUE(testing::run_until([&] {
            // The folder can be null while the chooser is still loading; g_free accepts null.
            auto* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(window));
            bool started = shown && folder_ == shown;
            g_free(shown);
            return started;
        }));
        // The chooser may drop a selection made while it still reads the folder: ask again
        // until it holds.
        ASSERT_TRUE(testing::run_until([&] {
            gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(window), chosen.c_str());
            auto* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(window));
            bool ready = selected && chosen == selected;
            g_free(selected);
            return ready;
        }));
        // Stands in for the user's click on a button of the chooser.
        gtk_dialog_response(GTK_DIALOG(window), response);
        ASSERT_TRUE(testing::run_until([&] { return answer->has_value(); }));
        worker.join();
        ASSERT_TRUE((*answer)->has_value()) << (*answer)->error();
        // Three layers are unwrapped: the optional that tells whether the worker has finished, the
        // expected that holds an answer or an error, and the Answer, which is itself empty after a
        // cancel.
        EXPECT_EQ(***answer, expected);
    }
}

// Blocking here would stop the very loop the dialog needs in order to run, so the call must return
// an error at once instead of hanging.
TEST_F(DialogsTest, WaitingOnTheMainThreadIsRefused) {
    auto answer = run_blocking(Kind::OpenFile, {.title = "Open"});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "a file dialog cannot be awaited on the main thread");
}

}  // namespace
}  // namespace pimo_framework::dialogs
