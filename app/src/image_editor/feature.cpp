/*
 * Connects the image editor's store to its windows, the page's commands, the private scheme and
 * the file system. A project comes in through open, which either raises the window already showing
 * it or hands it to the leave handshake, whose admit hook starts the load and presents the window.
 * From then on the page names its image by session id, and the handlers look the document up in
 * the store. Loads, saves, dialogs and file actions go to the blocking pool, while the source and
 * output calls block their caller. Until set-up has managed the store, open and admit return
 * without effect.
 */
#include "app/src/image_editor/feature.hpp"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#include "app/src/commands/image_editor.hpp"
#include "app/src/commands/work_windows.hpp"
#include "app/src/ipc/events.hpp"
#include "app/src/recent/actions.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "app/src/shell/work_windows.hpp"
#include "core/src/image.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "framework/src/dialogs.hpp"
#include "framework/src/opener.hpp"
#include "framework/src/window.hpp"
#include "project-storage/src/image.hpp"

namespace pimo_capture_lib::image_editor {

namespace log = pimo_capture_core::log;
using ipc::IpcError;
template <typename T>
using Answer = asio::awaitable<std::expected<T, IpcError>>;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::image_editor";
constexpr std::string_view kLabel = "image-editor";

// Hands out shared ownership, so a coroutine that keeps the result in its frame also keeps the
// store alive across a co_await. The plain pointer from store_of gives no such hold.
std::expected<std::shared_ptr<ImageEditorStore>, IpcError> store_or_error(const Application& app) {
    auto store = shell::managed::of(app).find<ImageEditorStore>();
    if (!store)
        return std::unexpected(IpcError::internal("the image editor is not ready"));
    return store;
}

}  // namespace

// The shared_ptr from find ends with this statement, so the pointer is good only while the
// registry still manages the store. It is null when none is managed, and callers test for that.
ImageEditorStore* store_of(const Application& app) {
    return shell::managed::of(app).find<ImageEditorStore>().get();
}

// AppState must already be managed, because its documents are taken here. The store's callback
// keeps a reference to app, so app has to outlive the store.
std::shared_ptr<ImageEditorStore> install_store(Application& app) {
    auto& states = shell::managed::of(app);
    auto store = std::make_shared<ImageEditorStore>(
        states.get<shell::AppState>().documents(), [&app](const ImageEditorChanged& changed) {
            // A failed emit is only logged: the store has already changed by then, and a page can
            // still fetch the state with image_editor_state.
            if (auto sent = ipc::emit(app, changed); !sent)
                log::warn(kTarget, "image editor event: {}", sent.error());
        });
    states.manage(store);
    return store;
}

void install_lifecycle(Application& app) {
    auto& states = shell::managed::of(app);
    auto shell = shell::work_windows::editor_shell(app);
    // One lifecycle serves both editors, so the hook picks the loader by window label:
    // kImageEditor is admitted here, and any other label goes to the video editor. It has to be
    // set before shell is moved into the lifecycle.
    shell.admit = [&app](std::string_view label, const Path& path) {
        if (label == shell::editor_lifecycle::kImageEditor)
            admit(app, path);
        else
            shell::work_windows::admit_video(app, path);
    };
    states.manage(std::make_shared<shell::editor_lifecycle::EditorLifecycle>(std::move(shell)));
}

void open(Application& app, const Path& project) {
    if (!shell::shutdown::accepts_work(app))
        return;
    auto* store = store_of(app);
    auto* editors = shell::work_windows::editors(app);
    if (!store || !editors)
        return;
    // The store's phase says nothing about windows, so being Ready for this project is not enough
    // to bring it forward. The editor's label must also be among the open windows.
    bool open_window = false;
    for (const auto& label : app.window_labels())
        open_window = open_window || label == kLabel;
    if (open_window && store->shows(project)) {
        shell::work_windows::present_existing(app, kLabel);
        shell::work_windows::close_others(app, kLabel);
        return;
    }
    // Covers a closed window, a different project and a load still running, since shows is true
    // only in the Ready phase. The label and path are the same pair the admit hook takes.
    editors->ask_to_leave(kLabel, project);
}

void admit(Application& app, const Path& project) {
    auto store = shell::managed::of(app).find<ImageEditorStore>();
    if (!store)
        return;
    // The order matters: the store moves to Loading and yields the session id before the window is
    // presented, so a page that asks for the state as it opens does not find the previous project.
    auto session = store->begin_loading();
    shell::work_windows::present(app, kLabel, true);
    // The task copies the shared_ptr, the id and the path, so it does not depend on this call's
    // arguments. If another admission starts meanwhile, the store drops this load's result.
    shell::managed::of(app).get<shell::tasks::TaskRuntime>().spawn_blocking(
        "image editor load", [store, session, project] { store->load(session, project); });
}

pimo_framework::scheme::Response source_response(const Application& app,
                                                 std::string_view session_text) {
    // The whole text has to be one decimal number that fits 32 bits. "12" gives session 12, but
    // "12x" stops before the end, an empty text is invalid and "4294967296" is out of range, so
    // these get 404.
    std::uint32_t session = 0;
    auto [end, error] =
        std::from_chars(session_text.data(), session_text.data() + session_text.size(), session);
    auto* store = store_of(app);
    if (!store || error != std::errc() || end != session_text.data() + session_text.size())
        return {404, {{"Content-Type", "text/plain"}}, {}};
    // Empty for a session the store does not hold, a source above kMaxSourceBytes or a file that
    // cannot be opened. The page gets the same 404 for each.
    auto bytes = store->source_image(session);
    if (!bytes)
        return {404, {{"Content-Type", "text/plain"}}, {}};
    return {200, {{"Content-Type", "image/png"}}, std::move(*bytes)};
}

// Goes from the project's manifest to its image without a session, so the project need not be open
// in the editor.
core::Result<std::vector<std::uint8_t>> load_recent_image(
    pimo_capture_project_storage::DocumentStore& documents, const Path& project) {
    auto source = recent_image_source(documents, project);
    if (!source)
        return std::unexpected(source.error());
    std::ifstream in(*source, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // A file that failed to open has its fail bit set without end of file, and that becomes the
    // error. An empty file that opened gives an empty vector and counts as success.
    if (!in.good() && !in.eof())
        return std::unexpected(io_error("the project's image could not be read"));
    return bytes;
}

// g++ 12 reports the deallocation of asio's own coroutine frame here as mismatched when the
// sanitizers are on; the frame's new and delete are asio's pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The PNG export's destination, asked on the blocking pool and kept for the session.
Answer<std::optional<std::string>> choose_export_destination(Application& app,
                                                             shell::tasks::TaskRuntime& tasks,
                                                             std::uint32_t session) {
    auto store = store_or_error(app);
    if (!store)
        co_return std::unexpected(store.error());
    // This is a copy, so no store lock is held while the dialog is open. The session may end in
    // the meantime, which set_export_destination reports below.
    auto document = (*store)->document(session);
    if (!document)
        co_return std::unexpected(IpcError::from(document.error()));
    // The dialog starts in the project's folder and the proposed name swaps the extension, so a
    // project "shot.abc" is offered as "shot.png". The parent is looked up when the dialog asks
    // for it and is null if the window has gone.
    pimo_framework::dialogs::DialogOptions options{
        .title = "Export PNG Image",
        .folder = document->path.parent_path(),
        .proposed_name = Path(document->path.filename()).replace_extension("png").string(),
        .filters = {{.name = "PNG Image", .extensions = {"png"}, .mime_types = {}}},
        .parent = [&app]() -> GtkWindow* {
            auto* window = app.window(kLabel);
            return window ? window->native_handle() : nullptr;
        },
    };
    // Named, never a temporary of a co_await: g++ 12 destroys such a temporary twice.
    auto ask = [options] {
        return pimo_framework::dialogs::run_blocking(pimo_framework::dialogs::Kind::SaveFile,
                                                     options);
    };
    auto answer = co_await tasks.blocking("export destination", std::move(ask));
    // Three layers are unpacked in turn: the pool task may fail, the dialog may fail, and a dialog
    // that worked may still hold no choice.
    if (!answer)
        co_return std::unexpected(IpcError::platform(answer.error().text));
    if (!*answer)
        co_return std::unexpected(IpcError::platform(answer->error()));
    const auto& chosen = **answer;
    // Cancelling is a success without a value, and a destination kept earlier for this session
    // stays as it was.
    if (!chosen || chosen->empty() || !chosen->front().path)
        co_return std::optional<std::string>{};
    Path path = *chosen->front().path;
    // The filter guides the dialog but does not bind a typed name, so the path is checked before
    // the store keeps it.
    if (auto checked = output::check_destination(path, document->path); !checked)
        co_return std::unexpected(IpcError::from(checked.error()));
    if (auto kept = (*store)->set_export_destination(session, path); !kept)
        co_return std::unexpected(IpcError::from(kept.error()));
    co_return path.string();
}
#pragma GCC diagnostic pop

// Saving and file actions hold an output guard from shutdown while they run. Choosing a
// destination takes none, as it writes nothing and only leaves a path in the store.
void serve(ipc::Catalogue& catalogue) {
    namespace cmd = commands::image_editor;
    namespace windows = commands::work_windows;
    catalogue.serve(cmd::image_editor_state, [](Application& app) {
        auto* store = store_of(app);
        // Without a store the page gets a default record: revision 0 and the Empty phase, which is
        // the variant's first alternative.
        return store ? store->state() : ImageEditorChanged{};
    });
    catalogue.serve(cmd::save_image_project,
                    [](Application& app, shell::tasks::TaskRuntime& tasks, std::uint32_t session,
                       std::uint32_t revision, std::string project) -> Answer<void> {
                        // Checked here because the store's save writes the text without validating
                        // it.
                        if (auto checked = core::image_edit::validate_edit(project); !checked)
                            co_return std::unexpected(IpcError::from(checked.error()));
                        // Quitting waits for the save; once it is final, nothing starts.
                        auto output = shell::shutdown::begin_output(app);
                        if (!output)
                            co_return std::unexpected(IpcError::from(output.error()));
                        auto store = store_or_error(app);
                        if (!store)
                            co_return std::unexpected(store.error());
                        // The pool works through this plain pointer. That holds because the
                        // shared_ptr and the output guard stay in the coroutine frame until the
                        // awaited save has returned.
                        ImageEditorStore* held = store->get();
                        // Named, never a temporary of a co_await: g++ 12 destroys such a
                        // temporary twice, and this one owns the project's text.
                        auto save = [held, session, revision, project] {
                            return held->save(session, revision, project);
                        };
                        auto saved = co_await tasks.blocking("save image project", std::move(save));
                        // The outer result tells whether the task ran, the inner one whether the
                        // save worked.
                        if (!saved)
                            co_return std::unexpected(IpcError::internal(saved.error().text));
                        if (!*saved)
                            co_return std::unexpected(IpcError::from(saved->error()));
                        co_return std::expected<void, IpcError>{};
                    });
    catalogue.serve(cmd::choose_image_export_destination,
                    [](Application& app, shell::tasks::TaskRuntime& tasks, std::uint32_t session) {
                        return choose_export_destination(app, tasks, session);
                    });
    catalogue.serve(cmd::image_file_action,
                    [](Application& app, shell::tasks::TaskRuntime& tasks, std::uint32_t session,
                       launcher::ImageFileAction action) -> Answer<void> {
                        auto guard = shell::shutdown::begin_output(app);
                        if (!guard)
                            co_return std::unexpected(IpcError::from(guard.error()));
                        // With the address taken, [=] copies a pointer and not the Application.
                        // recent is copied as a shared_ptr, so the services last until the action
                        // ends; it may be null.
                        const Application* held = &app;
                        auto recent = shell::managed::of(app).find<recent::Services>();
                        auto act = [=] {
                            return output::file_action(*held, recent.get(), session, action);
                        };
                        auto done = co_await tasks.blocking("image file action", std::move(act));
                        if (!done)
                            co_return std::unexpected(IpcError::internal(done.error().text));
                        if (!*done)
                            co_return std::unexpected(IpcError::from(done->error()));
                        co_return std::expected<void, IpcError>{};
                    });
    // The label comes from the calling window and not from an argument, so a page can ask only
    // about itself. Without a lifecycle the answer is no value.
    catalogue.serve(windows::editor_leave_request,
                    [](Application& app, const ipc::CallingWindow& window) {
                        auto* editors = shell::work_windows::editors(app);
                        return editors ? editors->leave_request(window.label) : std::nullopt;
                    });
    catalogue.serve(windows::present_editor,
                    [](Application& app, const ipc::CallingWindow& window) {
                        shell::work_windows::present_existing(app, window.label);
                    });
    // X11's window manager draws its title bar above the page: the page keeps its own bar.
    catalogue.serve(
        windows::window_title_bar,
        []() -> Answer<std::optional<launcher::TitleBarInsets>> { co_return std::nullopt; });
    // Answers success even when no lifecycle is managed. The request number travels with the label
    // so that an answer can be matched to the request it belongs to.
    catalogue.serve(windows::complete_editor_leave,
                    [](Application& app, const ipc::CallingWindow& window, std::uint32_t request,
                       bool approved) -> std::expected<void, IpcError> {
                        if (auto* editors = shell::work_windows::editors(app))
                            editors->complete_leave(window.label, request, approved);
                        return {};
                    });
}

}  // namespace pimo_capture_lib::image_editor

namespace pimo_capture_lib::image_editor::output {

core::Result<void> check_destination(const Path& chosen, const Path& project) {
    // extension() keeps the dot, so exactly four characters are needed: "a.PNG" passes, "a.jpeg"
    // fails on length, and a file named just ".png" has no extension and fails. The casts matter
    // because tolower is undefined for negative char values.
    auto extension = chosen.extension().string();
    bool png = extension.size() == 4 && extension[0] == '.' &&
               std::tolower(static_cast<unsigned char>(extension[1])) == 'p' &&
               std::tolower(static_cast<unsigned char>(extension[2])) == 'n' &&
               std::tolower(static_cast<unsigned char>(extension[3])) == 'g';
    if (chosen == project || !png)
        return std::unexpected(core::Error::invalid_request("Choose a PNG export path"));
    return {};
}

core::Result<void> render_output(const Application& app, recent::Services* recent,
                                 std::uint32_t session, OutputAction action, std::uint32_t width,
                                 std::uint32_t height, std::span<const std::uint8_t> rgba) {
    // Held until the function returns, so it spans the encoding as well as the copy, write or
    // preview.
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        return std::unexpected(guard.error());
    auto* store = store_of(app);
    if (!store)
        return std::unexpected(core::Error::session_ended());
    auto document = store->document(session);
    if (!document)
        return std::unexpected(document.error());
    // Tested against the session's own size before the pixels are copied and encoded, so a size
    // that does not fit costs neither.
    if (auto fits = core::image_edit::check_output_size(document->width, document->height, width,
                                                        height, document->logical_width);
        !fits)
        return fits;
    auto image = core::image::RgbaImage::create(
        width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.end()));
    if (!image)
        return std::unexpected(image.error());
    auto png = image->encode_png();
    if (!png)
        return std::unexpected(png.error());
    const auto& state = shell::managed::of(app).get<shell::AppState>();
    switch (action) {
        case OutputAction::Copy:
            return state.platform()->copy_png(*png);
        case OutputAction::Export: {
            // Taken only after encoding has worked, so an image that fails to encode leaves the
            // choice in place. Once taken it is gone, and a failed write needs a new choice.
            auto destination = store->take_export_destination(session);
            if (!destination)
                return std::unexpected(destination.error());
            if (!*destination)
                return std::unexpected(
                    core::Error::invalid_request("Choose an export location first"));
            auto written = pimo_capture_project_storage::image::write_image_export(
                **destination, std::as_bytes(std::span(*png)));
            if (!written)
                return std::unexpected(io_error(written.error().message()));
            return {};
        }
        case OutputAction::Preview: {
            if (!recent)
                return std::unexpected(core::Error::platform("the Recent list is not open"));
            recent->store->update_preview(document->path, *png);
            recent::announce(*recent);
            return {};
        }
    }
    // Each case above returns, so only a value outside the enumerators gets here.
    return {};
}

core::Result<void> file_action(const Application& app, recent::Services* recent,
                               std::uint32_t session, launcher::ImageFileAction action) {
    auto* store = store_of(app);
    if (!store)
        return std::unexpected(core::Error::session_ended());
    auto document = store->document(session);
    if (!document)
        return std::unexpected(document.error());
    // The path goes on exactly as the session holds it, because the store finds the sessions to
    // drop by comparing paths for equality. The canonical form below could differ from it.
    if (action == launcher::ImageFileAction::Trash)
        return trash_file(*store, *shell::managed::of(app).get<shell::AppState>().platform(),
                          recent, document->path);
    std::error_code error;
    // Resolves symbolic links and fails for a missing file, so reveal is given an absolute path
    // that existed a moment ago.
    auto canonical = std::filesystem::canonical(document->path, error);
    if (error)
        return std::unexpected(io_error(error.message()));
    if (auto shown = pimo_framework::opener::reveal(canonical); !shown)
        return std::unexpected(io_error(shown.error()));
    return {};
}

core::Result<void> trash_file(ImageEditorStore& store, core::ports::Trash& trash,
                              recent::Services* services, const Path& path) {
    // The store runs both callbacks before it returns, which keeps their reference captures valid.
    // The second runs only after a successful move, so a failed one leaves the Recent list as it
    // was.
    auto trashed = store.trash(
        path, [&trash](const Path& file) { return trash.move_to_trash(file); },
        [&services](const Path& file) {
            if (services)
                services->store->forget_path(file);
        });
    if (!trashed)
        return trashed;
    // Comes after store.trash has returned, so the announcement is made without the store's I/O
    // lock.
    if (services)
        recent::announce(*services);
    return {};
}

}  // namespace pimo_capture_lib::image_editor::output
