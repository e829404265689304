/*
 * Turns finished captures into files and Recent entries. The settings give a folder and a name
 * stem, a free name is picked from them, and the file is created under it without replacing
 * anything; a name lost to a rival is picked again. `remember` runs this for a new capture and
 * then lists it, while `new_project` starts from a picture already listed and opens the result.
 * Plain PNG saves share the naming but go through a temporary file. Project and PNG failures
 * travel back as values, and failures to update the list are only logged.
 */
#include "app/src/image_editor/capture.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "app/src/recent/actions.hpp"
#include "app/src/screenshot/hooks.hpp"
#include "app/src/screenshot/upload.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/shell/managed.hpp"
#include "app/src/shell/platform.hpp"
#include "app/src/shell/state.hpp"
#include "core/src/file_name.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_lib::image_editor::capture {

namespace log = pimo_capture_core::log;
namespace files = storage::files;
using storage::IoError;
using storage::error::ErrorKind;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::image_editor::capture";

// A view of the same memory, not a copy: the original bytes must outlive it.
std::span<const std::byte> bytes_of(std::span<const std::uint8_t> bytes) {
    return std::as_bytes(bytes);
}

storage::IoResult<void> create_folder(const Path& folder) {
    std::error_code failed;
    // The error-code overload does not throw for file system errors. It returns false when the
    // folder already exists, so success is judged by `failed` and not by the return value.
    std::filesystem::create_directories(folder, failed);
    if (failed)
        return std::unexpected(IoError::from_errno(failed.value()));
    return {};
}

}  // namespace

// With "Shot.png" and "Shot (2).png" present, the stem "Shot" gives "Shot (3).png". Nothing is
// reserved: another program can take the name before the caller uses it, so callers must create
// without replacing and be ready to ask again.
Path free_name(const Path& folder, std::string_view stem, std::string_view extension) {
    auto name = fmt::format("{}{}", stem, extension);
    for (std::uint64_t n = 2; shell::platform::file_name_taken(folder, name); ++n)
        name = fmt::format("{} ({}){}", stem, n, extension);
    return folder / name;
}

// Settings are read on each call, so a changed folder or pattern applies from the next capture.
storage::IoResult<Place> place_of(const Application& app,
                                  const core::capture_info::CaptureInfo& info) {
    auto settings = shell::managed::of(app).get<shell::AppState>().settings().get();
    auto folder = settings::save_folder(settings);
    if (!folder)
        return std::unexpected(IoError(ErrorKind::Other, folder.error().message));
    return Place{
        *folder / kImagesFolder,
        core::file_name::render_or_default(settings.file_name_pattern, info.captured_at, info.app)};
}

storage::IoResult<Path> create_project(storage::DocumentStore& documents, const Place& place,
                                       std::span<const std::uint8_t> source_png,
                                       std::span<const std::uint8_t> preview_png,
                                       const storage::image::ImageManifest& manifest,
                                       std::string_view edit) {
    if (auto made = create_folder(place.folder); !made)
        return std::unexpected(made.error());
    // The name is looked up afresh in each round, so a rival file that caused the last failure now
    // counts as taken and is skipped.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto path = free_name(place.folder, place.stem, ".movo");
        auto created = documents.create_image(path, manifest, bytes_of(source_png),
                                              bytes_of(preview_png), edit);
        if (created)
            return path;
        // Another name helps only against a collision; any other error would repeat, so it ends
        // the attempts at once.
        if (created.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(created.error());
    }
    return std::unexpected(IoError(ErrorKind::AlreadyExists, "No available image project name"));
}

// Joins `place_of` and `create_project` for `remember` and `new_project`, using the application's
// own document store.
storage::IoResult<Path> project_path(const Application& app,
                                     std::span<const std::uint8_t> source_png,
                                     std::span<const std::uint8_t> preview_png,
                                     const storage::image::ImageManifest& manifest,
                                     std::string_view edit,
                                     const core::capture_info::CaptureInfo& info) {
    auto place = place_of(app, info);
    if (!place)
        return std::unexpected(place.error());
    return create_project(*shell::managed::of(app).get<shell::AppState>().documents(), *place,
                          source_png, preview_png, manifest, edit);
}

std::expected<Path, std::string> remember(Application& app, const recent::Services* recent,
                                          std::span<const std::uint8_t> output_png,
                                          const core::image::RgbaImage& output,
                                          const core::capture_info::CaptureInfo& info,
                                          const core::image::RgbaImage& source,
                                          const core::image_edit::ImageCaptureMetadata& metadata,
                                          std::optional<Path> saved) {
    // The lambda is called on the spot, so its early returns end only the project step. The
    // outcome lands in `made`, and the listing and toast below still run after a failure.
    auto made = [&]() -> std::expected<Path, std::string> {
        auto manifest = storage::image::ImageManifest::create(
            source.width(), source.height(), metadata.logical_width, metadata.logical_height);
        if (!manifest)
            return std::unexpected(manifest.error().message());
        // Without annotations the output is the source: one picture serves as both.
        std::vector<std::uint8_t> encoded;
        // `source_png` is only a view, of the caller's bytes or of `encoded`. `encoded` is
        // declared outside the branch so that its bytes still exist when `project_path` reads
        // them.
        std::span<const std::uint8_t> source_png = output_png;
        if (!core::image_edit::has_no_annotations(metadata.edit.text)) {
            auto png = source.encode_png();
            if (!png)
                return std::unexpected(png.error().display());
            encoded = std::move(*png);
            source_png = encoded;
        }
        auto path = project_path(app, source_png, output_png, *manifest, metadata.edit.text, info);
        if (!path)
            return std::unexpected(path.error().message());
        return *path;
    }();
    if (!made)
        log::error(kTarget, "image project save failed: {}", made.error());

    if (recent) {
        // The size is that of the output, the picture being listed, while the manifest above took
        // the size of the source. An empty `project` marks an entry whose project could not be
        // made.
        core::recent::RecentCapture entry{
            .id = 0,
            .info = info,
            .width = output.width(),
            .height = output.height(),
            .media = core::recent::Image{.saved = std::move(saved),
                                         .project = made ? std::optional(*made) : std::nullopt},
        };
        // Announced only after the insert succeeds, so listeners are not told of an entry that is
        // not there.
        auto listed = recent->store->insert_image(output_png, std::move(entry));
        if (listed)
            recent::announce(*recent);
        else
            log::error(kTarget, "could not list the image: {}", listed.error().message());
    } else {
        log::error(kTarget, "could not list the image: {}", "the Recent list is not open");
    }

    if (!made)
        shell::platform::show_toast(app, "Couldn't save the editable image project", made.error(),
                                    false);
    return made;
}

// Failures up to the creation of the project end the call; a failure to record it does not,
// because the file exists by then and can still be opened.
core::Result<void> new_project(Application& app, const recent::Services& recent,
                               const core::recent::RecentCapture& entry) {
    auto png = recent.store->read_png(entry.id);
    if (!png)
        return std::unexpected(shell::platform::platform_error(png.error().message()));
    // The entry holds only a pixel size, so it serves as the logical size too: a 2000 by 1000
    // picture gets a scale of 1.
    auto manifest =
        storage::image::ImageManifest::create(entry.width, entry.height, entry.width, entry.height);
    if (!manifest)
        return std::unexpected(shell::platform::platform_error(manifest.error().message()));
    // The stored picture is both source and preview, which agrees with the empty edit.
    auto path = project_path(app, *png, *png, *manifest, core::image_edit::kEmptyEdit, entry.info);
    if (!path)
        return std::unexpected(shell::platform::platform_error(path.error().message()));
    if (auto marked = recent.store->mark_image_project(entry.id, *path); !marked)
        log::error(kTarget, "could not record the image project of {}: {}", entry.id,
                   marked.error().message());
    recent::announce(recent);
    // The editor hook may be unset. The call then answers `not_supported`, but the project has
    // already been created and stays on disk.
    auto open = screenshot::outputs(app).get().open_image_editor;
    if (!open)
        return std::unexpected(core::Error::not_supported());
    return open(app, *path);
}

storage::IoResult<Path> save_png_in(const Place& place, std::span<const std::uint8_t> png,
                                    const BeforePlace& before_place) {
    if (auto made = create_folder(place.folder); !made)
        return std::unexpected(made.error());
    // Written and flushed once; each attempt only tries to place it under the next free name.
    auto temp = files::TempFile::create_in(place.folder, 0666);
    if (!temp)
        return std::unexpected(temp.error());
    if (auto written = files::write_all(temp->file().fd(), bytes_of(png)); !written)
        return std::unexpected(written.error());
    // The data is flushed before the file gets its final name, so a crash should not leave that
    // name on a half-written picture.
    if (auto synced = files::full_sync(temp->file().fd()); !synced)
        return std::unexpected(synced.error());
    // Closing is checked as well, since some file systems report a failed write only then.
    if (auto closed = temp->file().close(); !closed)
        return std::unexpected(closed.error());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto path = free_name(place.folder, place.stem, ".png");
        // An empty function tests false, which is how the default `{}` skips this step. When set,
        // it runs in every round with that round's path, and its error ends the save without
        // another try.
        if (before_place) {
            if (auto ready = before_place(path); !ready)
                return std::unexpected(ready.error());
        }
        // After a collision the temporary file is still there, so the next round places the same
        // bytes without writing them again.
        auto placed = temp->create_as(path);
        if (placed) {
            log::info(kTarget, "saved {}", path.string());
            return path;
        }
        if (placed.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(placed.error());
    }
    return std::unexpected(IoError(ErrorKind::AlreadyExists, "no free file name"));
}

// Takes folder and stem from the settings, then saves with no step before placing.
storage::IoResult<Path> save_png(const Application& app, std::span<const std::uint8_t> png,
                                 const core::capture_info::CaptureInfo& info) {
    auto place = place_of(app, info);
    if (!place)
        return std::unexpected(place.error());
    return save_png_in(*place, png, {});
}

}  // namespace pimo_capture_lib::image_editor::capture
