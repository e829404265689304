/*
 * Copies or shares a selection of a frozen frame. `export_selection` reserves the session's export
 * slot, cuts the frame and then splits: a share is handed to the `start_share` hook, while a copy
 * takes an output guard and goes on in two steps. The first step, on the main thread, closes the
 * session; the second, on the blocking pool, encodes the PNG, fills the clipboard, records the
 * project and shows the card. The lease and the guard travel with the images between the steps, so
 * an early return on the way gives them up.
 */
#include "app/src/screenshot/export.hpp"

#include <chrono>
#include <memory>

#include "app/src/capture/capture.hpp"
#include "app/src/capture/platform.hpp"
#include "app/src/image_editor/capture.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/log.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::screenshot::exports {

namespace log = pimo_capture_core::log;
using core::Error;
using core::capture::SessionId;
using core::image::RgbaImage;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::export";
constexpr std::string_view kCopyFailed = "Couldn't copy the image";

core::capture::CaptureService& service(const Application& app) {
    return shell::managed::of(app).get<shell::AppState>().capture();
}

// What the main thread's step of a copy takes over; dropped whole when the session has ended.
struct PendingCopy {
    // Shared, because the request has been answered by the time the pool reads it.
    std::shared_ptr<recent::Services> recent;
    SessionId session;
    core::capture::CaptureExportLease lease;
    shell::shutdown::OutputGuard guard;
    RgbaImage output;
    CapturedSelection captured;
    screenshot::SelectionArea area;
};

// Runs on the main thread and must not do the encoding itself, so it only closes the session and
// passes the work to the pool. `app` is captured by reference and has to outlive that task.
void copy_on_main(Application& app, std::shared_ptr<PendingCopy> pending) {
    // The clipboard is touched only if this call closed the session; on false no task starts and
    // the pending copy is given up with its lease and guard.
    if (!capture::close(app, pending->session, capture::CloseReason::Finished))
        return;
    capture::platform::yield_focus(app, pending->session.value);
    // The shared optional keeps the task closure copyable and lets the task empty the contents
    // itself.
    auto held = std::make_shared<std::optional<PendingCopy>>(std::move(*pending));
    shell::managed::of(app).get<shell::tasks::TaskRuntime>().spawn_blocking(
        "copy screenshot", [&app, held] {
            auto& copy = **held;
            // `copy` refers into the optional, so the optional may be emptied only after this
            // call. The lease stays behind in it, while the guard moves on into `copy_png`.
            copy_png(app, copy.recent.get(), copy.area, std::move(copy.output),
                     std::move(copy.captured), std::move(copy.guard));
            held->reset();
        });
    // The lease goes with `held` once the copy has started; the session is closed either way.
}

}  // namespace

core::Result<CapturedSelection> crop_selection(
    const Application& app, const screenshot::ExportRequest& request,
    const core::image_edit::ImageCaptureMetadata& metadata) {
    auto& capture = service(app);
    SessionId session{request.session};
    core::geometry::DisplayId display{request.display};
    auto info = capture.info(session, display, request.selection);
    if (!info)
        return std::unexpected(std::move(info.error()));
    // The session can end between the two lookups, so a missing frame is checked even though
    // `info` succeeded.
    auto frame = capture.frame(session, display);
    if (!frame)
        return std::unexpected(Error::session_ended());
    // Two rectangles are in play: the request's selection feeds the capture information, and the
    // metadata's source area decides which pixels are cut.
    const auto& area = metadata.source_area;
    auto source = frame->image.crop(area.x, area.y, area.width, area.height);
    if (!source)
        return std::unexpected(std::move(source.error()));
    return CapturedSelection{std::move(*info), std::move(*source), metadata};
}

core::Result<void> export_selection(Application& app, std::shared_ptr<recent::Services> recent,
                                    const screenshot::ExportRequest& request,
                                    std::optional<RgbaImage> image,
                                    core::image_edit::ImageCaptureMetadata metadata) {
    // Refused before anything is reserved, since a save must wait for the user's choice of path
    // and this route answers at once.
    if (request.action == ipc::scheme::ExportAction::Save)
        return std::unexpected(
            Error::invalid_request("Save must use its asynchronous picker transaction"));
    SessionId session{request.session};
    // Reserved before the crop, so a session that refuses the export costs no image work. Each
    // later error return drops the lease.
    auto lease = service(app).reserve_export(session);
    if (!lease)
        return std::unexpected(std::move(lease.error()));
    auto captured = crop_selection(app, request, metadata);
    if (!captured)
        return std::unexpected(std::move(captured.error()));
    // Without rendered pixels the untouched crop is the output. It is copied, not moved, because
    // `captured` still has to carry the source into the project.
    RgbaImage output = image ? std::move(*image) : captured->source;

    // A share leaves before the output guard is taken; the hook receives the lease, the output and
    // the captured selection, and its result is the route's answer.
    if (request.action == ipc::scheme::ExportAction::Share) {
        auto start = screenshot::outputs(app).get().start_share;
        if (!start)
            return std::unexpected(Error::not_supported());
        return start(app, session, std::move(*lease), std::move(output), std::move(*captured));
    }

    // Taken last, once the crop has succeeded, and carried along until the copy ends.
    auto guard = shell::shutdown::begin_output(app);
    if (!guard)
        return std::unexpected(std::move(guard.error()));
    auto pending = std::make_shared<PendingCopy>(PendingCopy{std::move(recent),
                                                             session,
                                                             std::move(*lease),
                                                             std::move(*guard),
                                                             std::move(output),
                                                             std::move(*captured),
                                                             {request.selection, request.display}});
    auto handed = app.run_on_main_thread([&app, pending] { copy_on_main(app, pending); });
    if (!handed)
        return std::unexpected(shell::platform::platform_error(handed.error().message));
    // Success means only that the main thread accepted the step. Later failures, such as a refused
    // clipboard, reach the user as a toast and not through this result.
    return {};
}

void copy_png(Application& app, const recent::Services* recent,
              const screenshot::SelectionArea& area, RgbaImage output, CapturedSelection captured,
              shell::shutdown::OutputGuard guard) {
    const auto started = std::chrono::steady_clock::now();
    // One encoding serves the clipboard, the project and the card. If it fails there is nothing to
    // keep, so the project is skipped too.
    auto png = output.encode_png();
    if (!png) {
        log::error(kTarget, "Copy failed: {}", png.error().display());
        shell::platform::show_toast(app, std::string(kCopyFailed), png.error().display(), false);
        return;
    }
    auto copied = shell::managed::of(app).get<shell::AppState>().platform()->copy_png(*png);
    if (!copied)
        shell::platform::show_toast(app, std::string(kCopyFailed), copied.error().display(), false);
    // Runs even when the clipboard refused the image, so the capture is kept either way; only the
    // card depends on `copied`.
    auto project = image_editor::capture::remember(app, recent, *png, output, captured.info,
                                                   captured.source, captured.metadata);
    // Read before the card takes `png` and `output`, as the log line at the end still needs them.
    // The size is cut to whole KB: 1,500,000 bytes are logged as 1464.
    const auto width = output.width();
    const auto height = output.height();
    const auto size_kb = png->size() / 1024;
    if (copied) {
        auto show = screenshot::outputs(app).get().show_card;
        screenshot::CardRequest card{
            .png = std::move(*png),
            .image = std::make_shared<const RgbaImage>(std::move(output)),
            .project = project ? std::optional(*project) : std::nullopt,
            .area = area,
            .saved = std::nullopt,
        };
        if (show)
            show(app, std::move(card));
        else
            log::info(kTarget, "quick-access card: copied {}x{}", width, height);
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    log::info(kTarget, "Copy: {}x{} PNG ({} KB) in {} ms", width, height, size_kb, elapsed.count());
    (void)guard;  // released as the step ends
}

}  // namespace pimo_capture_lib::screenshot::exports
