/*
 * Answers requests on the application's own scheme. The handler set by install passes each request
 * to receive, which gives it to the task pool, where handle parses the route. A save upload takes
 * the responder along to the save task; other routes are finished with the Response that answer
 * builds. Much of that content comes from Providers, callbacks kept in a Registry in the
 * application's managed state, so features can plug in through update without this code knowing
 * them.
 */
#include "app/src/shell/protocol.hpp"

#include <memory>

#include "app/src/recent/feature.hpp"
#include "app/src/screenshot/export.hpp"
#include "app/src/screenshot/save.hpp"
#include "app/src/screenshot/upload.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/state.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/capture/timeline.hpp"
#include "framework/src/application.hpp"

namespace pimo_capture_lib::shell::protocol {

namespace timeline = pimo_capture_core::capture::timeline;

namespace {

// Picks the work by the route's type. The image output, video export and selection export branches
// move the body out, so the caller must not use it afterwards.
Response answer(Application& app, const std::shared_ptr<recent::Services>& recent,
                const Route& route, std::vector<std::uint8_t>& body) {
    // A copy, so the registry's lock is not held while a provider runs, and an update made
    // meanwhile affects only later requests.
    const auto providers = registry(app).get();
    return std::visit(
        [&](const auto& r) -> Response {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, route::Frame>) {
                return serve_frame(app, r.session, r.display);
            } else if constexpr (std::is_same_v<R, route::ImageSource>) {
                // A provider that is not set and one that has nothing to give are answered the
                // same way, through an empty body_response.
                return body_response(providers.image_source ? providers.image_source(r.session)
                                                            : std::nullopt);
            } else if constexpr (std::is_same_v<R, route::RecentThumbnail>) {
                if (!recent)
                    return body_response(std::nullopt);
                return recent::thumbnail_response(*recent, std::to_string(r.id));
            } else if constexpr (std::is_same_v<R, route::ShareThumbnail>) {
                return body_response(providers.share_thumbnail ? providers.share_thumbnail(r.id)
                                                               : std::nullopt);
            } else if constexpr (std::is_same_v<R, route::ShareResult>) {
                if (!providers.share_result)
                    return body_response(std::nullopt);
                auto png = providers.share_result(r.job);
                if (!png)
                    return body_response(std::nullopt);
                // This provider hands over bare PNG bytes, so the content type is added here.
                return body_response(Content{std::move(*png), "image/png"});
            } else if constexpr (std::is_same_v<R, route::AccountPicture>) {
                return body_response(providers.account_picture ? providers.account_picture()
                                                               : std::nullopt);
            } else if constexpr (std::is_same_v<R, route::ImageOutput>) {
                if (!providers.render_output)
                    return body_response(std::nullopt);
                return answer_route(providers.render_output(r.session, r.purpose, r.width, r.height,
                                                            std::move(body)),
                                    204, "image output");
            } else if constexpr (std::is_same_v<R, route::VideoExport>) {
                if (!providers.start_export)
                    return body_response(std::nullopt);
                // In HTTP 202 means accepted but not yet finished, which suits an export that is
                // only started here; the image output above passes 204, done with no content.
                return answer_route(providers.start_export(r.session, std::move(body)), 202,
                                    "video export");
            } else if constexpr (std::is_same_v<R, route::ExportSave>) {
                // handle takes this route out before calling answer. The branch still has to
                // exist, since without it an ExportSave would fall into the final else and be
                // treated as a selection export.
                return status_response(500);  // answered by the save task (see `handle`)
            } else {
                // Takes whatever route type is not named above, so a new type with a request
                // member would land here silently unless it gets its own branch.
                auto upload = screenshot::upload::read_upload(std::move(body));
                if (!upload)
                    return answer_route(std::unexpected(std::move(upload.error())), 204, "export");
                return answer_route(screenshot::exports::export_selection(
                                        app, recent, r.request, std::move(upload->image),
                                        std::move(upload->metadata)),
                                    204, "export");
            }
        },
        static_cast<const Route::variant&>(route));
}

}  // namespace

void Registry::update(const std::function<void(Providers&)>& change) {
    std::lock_guard lock(mutex_);
    // change runs with the mutex held, so it must not call get or update on this Registry, and
    // should be brief because requests wait on the same lock.
    change(providers_);
}

Providers Registry::get() const {
    std::lock_guard lock(mutex_);
    return providers_;
}

Registry& registry(const Application& app) {
    auto& states = shell::managed::of(app);
    // Two threads may both find nothing and both call manage, but manage keeps the first object
    // and drops the second, so both get the same Registry below.
    if (!states.find<Registry>())
        states.manage(std::make_shared<Registry>());
    return states.get<Registry>();
}

Response serve_frame(const Application& app, std::uint32_t session, std::uint32_t display) {
    timeline::mark("frame requested");
    auto state = shell::managed::of(app).find<shell::AppState>();
    // With no AppState registered yet the frame is null and the request ends in the same 404 as an
    // unknown session or display.
    auto frame = state ? state->capture().frame(core::capture::SessionId{session},
                                                core::geometry::DisplayId{display})
                       : nullptr;
    if (!frame)
        return status_response(404);
    // A 4K frame is lent to the answer, not copied: the frame is never changed once frozen.
    auto response = status_response(200);
    // The body refers to pixels that the frame owns. It is set before the frame is moved into
    // lender, which then keeps those pixels alive for as long as the response holds it.
    response.lent_body = frame->image.pixels();
    response.lender = std::move(frame);
    timeline::mark("frame served");
    return response;
}

void handle(Application& app, const std::shared_ptr<recent::Services>& recent, Request request,
            Responder responder) {
    auto route = Route::parse(request.method, request.path);
    if (!route) {
        // A path or method that is no known route still gets an answer, so the requester is not
        // left waiting.
        finish_response(responder, status_response(404));
        return;
    }
    // This test has to come before answer, which returns its Response at once and has no responder
    // to hand on.
    if (const auto* save = std::get_if<route::ExportSave>(&*route)) {
        // The save task owns the answer from here: the sheet comes first.
        screenshot::save::save_upload(app, recent, save->request, std::move(request.body),
                                      responder);
        return;
    }
    finish_response(responder, answer(app, recent, *route, request.body));
}

void receive(Application& app, tasks::TaskRuntime& tasks, std::shared_ptr<recent::Services> recent,
             Request request, Responder responder) {
    // The lambda below is not mutable, so a Request captured by value would be const and could not
    // be moved from. Behind the pointer it can be, once: a second run would find it emptied.
    auto held = std::make_shared<Request>(std::move(request));
    // The task holds app by reference, so the application must outlive the tasks still running;
    // the recent list is shared and stays alive with the task.
    tasks.spawn_blocking(std::string(kScheme) + " request",
                         [&app, recent = std::move(recent), held, responder] {
                             handle(app, recent, std::move(*held), responder);
                         });
}

void install(Application& app, const std::shared_ptr<tasks::TaskRuntime>& tasks,
             const std::shared_ptr<recent::Services>& recent) {
    // Held weakly: the framework keeps the handler past the managed state that owns the pool and
    // the list, which must not outlive it; a request after that finds the program closing.
    app.register_scheme(
        std::string(kScheme), [&app, pool = std::weak_ptr(tasks), list = std::weak_ptr(recent)](
                                  Request request, Responder responder) {
            // The locked pointer keeps the pool alive until receive has handed the request over.
            auto held = pool.lock();
            if (!held) {
                finish_response(responder, status_response(404));
                return;
            }
            // The list may be gone while the pool still lives. It is then passed as null, which
            // answer checks before it looks up a recent thumbnail.
            receive(app, *held, list.lock(), std::move(request), std::move(responder));
        });
}

}  // namespace pimo_capture_lib::shell::protocol
