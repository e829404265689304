// The routes of the private scheme read from a request's method and path, each by its declaration.
// Pure, so it lives in the application library rather than the shell.
#include "app/src/shell/protocol.hpp"

namespace pimo_capture_lib::shell::protocol {

namespace scheme = ipc::scheme;
namespace routes = ipc::scheme::routes;

// Verbs compare byte for byte, so "get" or "HEAD" ends here as no route before the path is even
// split.
std::optional<Route> Route::parse(std::string_view method, std::string_view path) {
    std::optional<scheme::Method> verb;
    if (method == "GET")
        verb = scheme::Method::Get;
    else if (method == "POST")
        verb = scheme::Method::Post;
    else
        return std::nullopt;
    const auto parts = scheme::segments(path);
    std::optional<Route> found;
    // Tries one declared row. A match yields a tuple that std::apply spreads over the parameters
    // of `make`, so each lambda below must take the row's values in their declared order. Once
    // `found` is set, later rows return at once: where two rows could match, the earlier call
    // wins.
    auto take = [&](const auto& declared, auto make) {
        if (found)
            return;
        if (auto values = scheme::match(declared, *verb, parts))
            found = std::apply(make, std::move(*values));
    };
    // Both values have the same type, so swapping them would still compile and address the wrong
    // frame.
    take(routes::frame, [](std::uint32_t session, std::uint32_t display) -> Route {
        return route::Frame{session, display};
    });
    take(routes::image_source,
         [](std::uint32_t session) -> Route { return route::ImageSource{session}; });
    take(routes::recent_thumbnail,
         [](std::uint32_t id) -> Route { return route::RecentThumbnail{id}; });
    take(routes::share_thumbnail,
         [](std::string id) -> Route { return route::ShareThumbnail{std::move(id)}; });
    take(routes::share_result, [](std::uint32_t job) -> Route { return route::ShareResult{job}; });
    // This row yields one string that the route does not carry. The unnamed parameter has to stay,
    // or std::apply would have nowhere to put the value.
    take(routes::account_picture,
         [](const std::string&) -> Route { return route::AccountPicture{}; });
    take(routes::export_selection,
         [](std::uint32_t session, std::uint32_t display, ExportAction action,
            Selection selection) -> Route {
             const ExportRequest request{session, display, action, selection};
             // One declared row fans out into three route types. For session 3, display 1 and
             // Save, the result is ExportSave holding {3, 1, Save, selection}. Copy leaves the
             // switch for the return below it, which also gives the lambda a value on every path.
             switch (action) {
                 case ExportAction::Save:
                     return route::ExportSave{request};
                 case ExportAction::Share:
                     return route::ExportShare{request};
                 case ExportAction::Copy:
                     break;
             }
             return route::ExportCopy{request};
         });
    take(routes::image_output,
         [](std::uint32_t session, ImagePurpose purpose, std::uint32_t width,
            std::uint32_t height) -> Route {
             return route::ImageOutput{session, purpose, width, height};
         });
    take(routes::video_export,
         [](std::uint32_t session) -> Route { return route::VideoExport{session}; });
    // Still empty when no row matched, so an unknown path and an unsupported method look the same
    // to the caller.
    return found;
}

}  // namespace pimo_capture_lib::shell::protocol
