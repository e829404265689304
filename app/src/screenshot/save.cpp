/*
 * Saves a selection as a PNG at a path the user picks. `save_upload` prepares on the caller's
 * thread and starts one pool task, which blocks through the rest: it has the main thread show the
 * sheet, waits for the choice, writes the file, records the project, closes the session and shows
 * the card. Promises carry answers from the main thread back to the task, which must therefore
 * never run on the main thread itself. Each outcome, a failed preparation included, passes through
 * `answer` to give the page one response.
 */
#include "app/src/screenshot/save.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

#include "app/src/capture/capture.hpp"
#include "app/src/capture/platform.hpp"
#include "app/src/image_editor/capture.hpp"
#include "app/src/screenshot/export.hpp"
#include "app/src/screenshot/upload.hpp"
#include "app/src/shell/failure_text.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/shutdown.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"
#include "project-storage/src/image.hpp"

namespace pimo_capture_lib::screenshot::save {

namespace log = pimo_capture_core::log;
using core::Error;
using core::capture::SessionId;
using core::image::RgbaImage;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::export::save";

// What the save task owns until it has answered.
struct Prepared {
    core::capture::CaptureExportLease lease;
    shell::shutdown::OutputGuard guard;
    std::optional<RgbaImage> image;  // the upload's pixels, else the source serves
    exports::CapturedSelection captured;
};

// Checks run from the body to the session: a malformed upload is refused before an export slot is
// reserved, and the output guard is taken only once the crop exists. On an error return, whatever
// was already taken is released.
core::Result<Prepared> prepare(Application& app, const screenshot::ExportRequest& request,
                               std::vector<std::uint8_t> body) {
    auto upload = screenshot::upload::read_upload(std::move(body));
    if (!upload)
        return std::unexpected(std::move(upload.error()));
    auto& capture = shell::managed::of(app).get<shell::AppState>().capture();
    auto lease = capture.reserve_export(SessionId{request.session});
    if (!lease)
        return std::unexpected(std::move(lease.error()));
    auto captured = exports::crop_selection(app, request, upload->metadata);
    if (!captured)
        return std::unexpected(std::move(captured.error()));
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        return std::unexpected(std::move(guard.error()));
    return Prepared{std::move(*lease), std::move(*guard), std::move(upload->image),
                    std::move(*captured)};
}

// Waits for a one-shot answer; one whose sender went away without answering counts as
// `Cancelled`.
template <typename T>
core::Result<T> wait(std::future<core::Result<T>>& answer) {
    // `get` blocks, and throws `future_error` when the promise was destroyed unanswered. Turning
    // that into a result keeps a dropped main-thread step from ending the task with an exception.
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::unexpected(Error::cancelled());
    }
}

bool is_active(const Application& app, SessionId session) {
    return shell::managed::of(app).get<shell::AppState>().capture().is_active(session);
}

using SaveReply = std::move_only_function<void(std::optional<std::filesystem::path>)>;

// On the main thread: the session and gate checks, the overlay, the sheet.
core::Result<void> show_sheet(Application& app, SessionId session, std::uint32_t display,
                              const image_editor::capture::Place& place, SaveReply reply) {
    // Checked again here because the session may have ended, or shutdown begun, while this step
    // waited in the main thread's queue.
    if (!is_active(app, session))
        return std::unexpected(Error::session_ended());
    if (!shell::shutdown::accepts_work(app))
        return std::unexpected(Error::cancelled());
    auto window = overlay_window(app, display);
    if (!window)
        return std::unexpected(std::move(window.error()));
    // Success means the sheet is up, not that a path was chosen; the choice arrives later through
    // `reply`.
    return shell::managed::of(app).get<shell::AppState>().platform()->choose_png_path(
        *window, session.value, place.folder, place.stem + ".png", std::move(reply));
}

// After the file is written and listed the save has succeeded: what fails from here is logged.
void finish_saved(Application& app, SessionId session, std::vector<std::uint8_t> png,
                  RgbaImage output, std::optional<std::filesystem::path> project,
                  const screenshot::SelectionArea& area, const std::filesystem::path& path) {
    auto closed = std::make_shared<std::promise<core::Result<bool>>>();
    auto answer = closed->get_future();
    auto handed = app.run_on_main_thread([&app, session, closed] {
        bool did = capture::close(app, session, capture::CloseReason::Finished);
        if (did)
            capture::platform::yield_focus(app, session.value);
        // Set after the focus has been yielded, so the waiting task shows its card only when both
        // are done.
        closed->set_value(did);
    });
    // Only logged: the file is already on disk, so the save still counts as done, just without a
    // card.
    if (!handed) {
        log::error(kTarget, "session {}: saved {} but could not close the capture: {}", session,
                   path.string(), handed.error().message);
        return;
    }
    // Leaves the main thread's step as the sole owner of the promise. Were this copy kept, a step
    // discarded without running would leave the wait below blocked forever.
    closed.reset();
    auto did = wait(answer);
    // No card unless this save closed the session itself; a discarded step ends here as well.
    if (!did || !*did)
        return;
    screenshot::CardRequest card{
        .png = std::move(png),
        .image = std::make_shared<const RgbaImage>(std::move(output)),
        .project = std::move(project),
        .area = area,
        .saved = path,
    };
    if (auto show = screenshot::outputs(app).get().show_card)
        show(app, std::move(card));
    else
        log::info(kTarget, "quick-access card: saved {}", path.string());
}

core::Result<Outcome> save_png(Application& app, const recent::Services* recent,
                               const screenshot::ExportRequest& request,
                               core::Result<Prepared> prepared) {
    if (!prepared)
        return std::unexpected(std::move(prepared.error()));
    SessionId session{request.session};
    auto place = image_editor::capture::place_of(app, prepared->captured.info);
    if (!place)
        return std::unexpected(shell::platform::platform_error(place.error().message()));
    // The sheet can only open in a folder that exists; a new save folder has no Images folder yet.
    std::error_code unmade;
    // A failure is only logged, and the sheet is still tried.
    std::filesystem::create_directories(place->folder, unmade);
    if (unmade)
        log::warn(kTarget, "could not create {}: {}", place->folder.string(), unmade.message());

    // Two promises, because the sheet answers twice: first whether it opened, then what the user
    // chose. Both are shared so that the closures can hold them after this function lets go.
    auto shown = std::make_shared<std::promise<core::Result<void>>>();
    auto shown_answer = shown->get_future();
    auto chosen =
        std::make_shared<std::promise<core::Result<std::optional<std::filesystem::path>>>>();
    auto chosen_answer = chosen->get_future();
    auto handed = app.run_on_main_thread(
        [&app, session, display = request.display, place = *place, shown, chosen]() mutable {
            auto reply = [chosen](std::optional<std::filesystem::path> path) {
                chosen->set_value(std::move(path));
            };
            shown->set_value(show_sheet(app, session, display, place, std::move(reply)));
        });
    // Only the main thread's step holds the promises now: dropping it unanswered breaks them.
    shown.reset();
    chosen.reset();
    if (!handed)
        return std::unexpected(shell::platform::platform_error(handed.error().message));
    // Waited for first, so a sheet that could not open reports its own error. The choice would
    // yield just `Cancelled`, its promise having been dropped with the unused reply.
    if (auto up = wait(shown_answer); !up)
        return std::unexpected(std::move(up.error()));
    // Blocks this pool thread for as long as the user leaves the sheet open.
    auto path = wait(chosen_answer);
    if (!path)
        return std::unexpected(std::move(path.error()));
    // An answer without a path is a normal ending, unlike a broken promise, which counts as an
    // error above.
    if (!*path)
        return Outcome::NotSaved;

    // The sheet may have been open for long, so session and shutdown are checked once more before
    // anything is written.
    if (!is_active(app, session))
        return std::unexpected(Error::session_ended());
    if (!shell::shutdown::accepts_work(app))
        return std::unexpected(Error::cancelled());
    // The crop is copied when it serves as the output, because the project below also needs it as
    // its source.
    RgbaImage output = prepared->image ? std::move(*prepared->image) : prepared->captured.source;
    auto png = write_chosen(output, **path);
    if (!png)
        return std::unexpected(std::move(png.error()));
    // Has to come before `finish_saved`, which takes the PNG and the output away. Without a
    // project the save still succeeds, and the card merely cannot be edited.
    auto project = image_editor::capture::remember(
        app, recent, *png, output, prepared->captured.info, prepared->captured.source,
        prepared->captured.metadata, **path);
    finish_saved(app, session, std::move(*png), std::move(output),
                 project ? std::optional(*project) : std::nullopt,
                 {request.selection, request.display}, **path);
    return Outcome::Saved;
}

}  // namespace

core::Result<std::vector<std::uint8_t>> write_chosen(const RgbaImage& output,
                                                     const std::filesystem::path& path) {
    // The encoded bytes are returned so that the project and the card reuse them instead of
    // encoding again.
    auto png = output.encode_png();
    if (!png)
        return std::unexpected(std::move(png.error()));
    auto written = pimo_capture_project_storage::image::write_image_export(
        path, std::as_bytes(std::span(*png)));
    if (!written)
        return std::unexpected(shell::platform::platform_error(
            shell::failure_text::save_failure(path, shell::failure_text::reason(written.error()))));
    return png;
}

core::Result<GtkWindow*> overlay_window(const Application& app, std::uint32_t display) {
    // The label is derived from the display's id, so each display's overlay is found by its
    // number.
    auto window = shell::platform::native_window(
        app, capture::overlay_label(core::geometry::DisplayId{display}));
    if (!window)
        return std::unexpected(Error::session_ended());
    return *window;
}

shell::protocol::Response answer(Application& app, const core::Result<Outcome>& outcome) {
    if (outcome)
        return shell::protocol::status_response(*outcome == Outcome::Saved ? 204 : 205);
    const auto& error = outcome.error();
    // These two kinds are sorted out before the log line and the toast, so a cancelled save or an
    // ended session raises no failure message.
    if (error.kind() == Error::Kind::Cancelled)
        return shell::protocol::status_response(205);
    if (error.kind() == Error::Kind::SessionEnded)
        return shell::protocol::status_response(410);
    log::error(kTarget, "screenshot Save failed: {}", error.display());
    auto text = shell::failure_text::reason(error);
    shell::platform::show_toast(app, "Couldn't save the PNG", text, false);
    // The response body repeats the toast's text for the page.
    return shell::protocol::status_response(400, {text.begin(), text.end()});
}

void save_upload(Application& app, std::shared_ptr<recent::Services> recent,
                 const screenshot::ExportRequest& request, std::vector<std::uint8_t> body,
                 shell::protocol::Responder responder) {
    // The pixels are checked and cut before the task starts. A failure is not answered here but
    // carried inside the result, so the task stays the only place that responds.
    auto prepared =
        std::make_shared<core::Result<Prepared>>(prepare(app, request, std::move(body)));
    shell::managed::of(app).get<shell::tasks::TaskRuntime>().spawn_blocking(
        "screenshot save", [&app, recent = std::move(recent), request, prepared, responder] {
            auto outcome = save_png(app, recent.get(), request, std::move(*prepared));
            // The lease and the guard went with `save_png`: the page may act on the answer at once.
            shell::protocol::finish_response(responder, answer(app, outcome));
        });
}

}  // namespace pimo_capture_lib::screenshot::save
