// The private scheme `pimo-capture` through which the pages move pixels and images: its parsed
// routes (declared in ipc/scheme.hpp), the providers of their answers (shell/answers.hpp), and
// the handler that hands every request to the blocking pool. What each route does belongs to the
// features, reached directly or through the providers they register.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/src/ipc/scheme.hpp"
#include "app/src/screenshot/records.hpp"
#include "app/src/shell/answers.hpp"
#include "core/src/error.hpp"
#include "framework/src/scheme.hpp"

namespace pimo_framework::application {
class Application;
}
namespace pimo_capture_lib::recent {
struct Services;
}
namespace pimo_capture_lib::shell::tasks {
class TaskRuntime;
}

namespace pimo_capture_lib::shell::protocol {

namespace core = pimo_capture_core;
using pimo_framework::application::Application;
using pimo_framework::scheme::Request;

inline constexpr std::string_view kScheme = ipc::scheme::kName;

using ipc::scheme::ExportAction;
using ipc::scheme::ImagePurpose;
using ipc::scheme::Selection;
using screenshot::ExportRequest;

namespace route {
struct Frame {
    std::uint32_t session = 0;
    std::uint32_t display = 0;
    bool operator==(const Frame&) const = default;
};
struct ImageSource {
    std::uint32_t session = 0;
    bool operator==(const ImageSource&) const = default;
};
struct RecentThumbnail {
    std::uint32_t id = 0;
    bool operator==(const RecentThumbnail&) const = default;
};
struct ShareThumbnail {
    std::string id;
    bool operator==(const ShareThumbnail&) const = default;
};
struct ShareResult {
    std::uint32_t job = 0;
    bool operator==(const ShareResult&) const = default;
};
struct AccountPicture {
    bool operator==(const AccountPicture&) const = default;
};
struct ExportCopy {
    ExportRequest request;
    bool operator==(const ExportCopy&) const = default;
};
struct ExportSave {
    ExportRequest request;
    bool operator==(const ExportSave&) const = default;
};
struct ExportShare {
    ExportRequest request;
    bool operator==(const ExportShare&) const = default;
};
struct ImageOutput {
    std::uint32_t session = 0;
    ImagePurpose purpose = ImagePurpose::Copy;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageOutput&) const = default;
};
struct VideoExport {
    std::uint32_t session = 0;
    bool operator==(const VideoExport&) const = default;
};
}  // namespace route

// A parsed route: one variant per row of the table.
struct Route
    : std::variant<route::Frame, route::ImageSource, route::RecentThumbnail, route::ShareThumbnail,
                   route::ShareResult, route::AccountPicture, route::ExportCopy, route::ExportSave,
                   route::ExportShare, route::ImageOutput, route::VideoExport> {
    using variant::variant;

    // The route of a method and a path, or none. Pure.
    static std::optional<Route> parse(std::string_view method, std::string_view path);
};

// What the features that build a route's operation register; an empty one answers 404.
struct Providers {
    std::function<std::optional<Content>(std::uint32_t session)> image_source;
    std::function<std::optional<Content>(std::string_view share_id)> share_thumbnail;
    std::function<core::Result<std::vector<std::uint8_t>>(std::uint32_t job)> share_result;
    std::function<std::optional<Content>()> account_picture;
    std::function<core::Result<void>(std::uint32_t session, ImagePurpose, std::uint32_t width,
                                     std::uint32_t height, std::vector<std::uint8_t> body)>
        render_output;
    std::function<core::Result<void>(std::uint32_t session, std::vector<std::uint8_t> body)>
        start_export;
};

// The registry of `app`, made on first use. Features set their provider at set-up.
class Registry {
  public:
    void update(const std::function<void(Providers&)>& change);
    Providers get() const;

  private:
    mutable std::mutex mutex_;  // guards `providers_`
    Providers providers_;
};
Registry& registry(const Application& app);

// The scheme's handler: hands the request to the blocking pool of `tasks`, one task per request.
void receive(Application& app, tasks::TaskRuntime& tasks, std::shared_ptr<recent::Services> recent,
             Request request, Responder responder);
// One request's work, on the blocking pool; the screenshot outputs list their captures in
// `recent` (null: the list is not open).
void handle(Application& app, const std::shared_ptr<recent::Services>& recent, Request request,
            Responder responder);
// The frozen frame of `display` in `session`: 200 with a copy of its pixels, or 404.
Response serve_frame(const Application& app, std::uint32_t session, std::uint32_t display);

// Set-up: registers the scheme with the framework, before any window opens, over the blocking pool
// of `tasks` and the Recent list (null: not open), neither of which it keeps alive.
void install(Application& app, const std::shared_ptr<tasks::TaskRuntime>& tasks,
             const std::shared_ptr<recent::Services>& recent);

}  // namespace pimo_capture_lib::shell::protocol
