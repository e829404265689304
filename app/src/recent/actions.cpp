/*
 * Carries out the list's actions on one capture, makes its thumbnail and lists finished
 * recordings. `perform` looks the capture up, accepts an action if `actions` offers it for the
 * files now on disk, and hands it to a helper that branches on video or image, then on whether the
 * image has a project. The helpers reach the system through the callbacks in `Services`; those
 * that `fill_unlanded` covers may be empty until it has run. Store changes made here are followed
 * by `announce`. Thumbnails are kept as files and remade when their source is newer.
 */
#include "app/src/recent/actions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "app/src/recent/list.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_lib::recent {

namespace log = pimo_capture_core::log;
namespace files = pimo_capture_project_storage::files;
using core::Error;
using core::Result;
using core::recent::Image;
using core::recent::RecentAction;
using core::recent::RecentCapture;
using core::recent::Video;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::recent_list";

// The extension `movo` in any letter case.
bool is_movo(const Path& path) {
    // `auto` copies the string out of the temporary path, so it can be lowered in place. The dot
    // is part of the extension: `clip.MOVO` gives `.movo` and matches, while a file named just
    // `.movo` has no extension and does not.
    auto extension = path.extension().native();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The lambda above takes `unsigned char` because `std::tolower` is undefined for negative
    // values, which bytes of a non-ASCII name can be.
    return extension == ".movo";
}

Error does_not_apply(RecentAction action) {
    return Error::invalid_request(fmt::format("{} does not apply here", action_name(action)));
}

// Turns the plain text errors of the opener callbacks into the platform error that the actions
// answer with.
Result<void> platform_result(const std::expected<void, std::string>& done) {
    if (!done)
        return std::unexpected(Error::platform(done.error()));
    return {};
}

// The modification time, when the file system answers it.
std::optional<struct timespec> modified(const Path& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    // The full `timespec` is kept, since whole seconds could not order two writes made within the
    // same second.
    return status.st_mtim;
}

// Nanoseconds count only when the seconds are equal: 10 s + 5 ns is earlier than 10 s + 7 ns.
// Equal times are not earlier, so a thumbnail stamped the same as its source still counts as
// current.
bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The picture of a screenshot: the store's copy, else the image inside its `.movo`.
Result<std::vector<std::uint8_t>> picture_of(const Services& services,
                                             const RecentCapture& capture) {
    auto stored = services.store->read_png(capture.id);
    if (stored)
        return std::move(*stored);
    // A saved PNG is not read as a substitute; only a `.movo` file is tried. Without one, the
    // caller gets the store's read error from above.
    auto file = users_file(capture);
    if (file && is_movo(*file))
        return services.load_recent_image(*file);
    return std::unexpected(io_error(stored.error()));
}

Result<void> copy(const Services& services, const RecentCapture& capture) {
    // A video goes to the clipboard as a file, whereas an image goes as PNG bytes, so an image
    // that was never saved can be copied too.
    if (const auto* video = std::get_if<Video>(&capture.media))
        return services.clipboard->copy_file(video->path);
    auto png = picture_of(services, capture);
    if (!png)
        return std::unexpected(png.error());
    return services.clipboard->copy_png(*png);
}

Result<void> open(const Services& services, const RecentCapture& capture) {
    if (const auto* video = std::get_if<Video>(&capture.media)) {
        // A `.movo` recording opens in the video editor; a video with another extension goes to
        // the default application.
        if (is_movo(video->path))
            return services.open_video_editor(video->path);
        return platform_result(services.open_path(video->path));
    }
    // The video case has returned above, so `std::get` finds an image here; it would throw on
    // another alternative.
    const auto& image = std::get<Image>(capture.media);
    if (image.project)
        return services.open_image_editor(*image.project);
    return platform_result(services.open_path(target(*services.store, capture)));
}

Result<void> save(const Services& services, const RecentCapture& capture) {
    const auto* image = std::get_if<Image>(&capture.media);
    // `modified` serves as an existence test here: a capture whose saved file has since gone may
    // be saved again. An image with a project has a file of its own and is refused.
    if (!image || image->project || (image->saved && modified(*image->saved)))
        return std::unexpected(does_not_apply(RecentAction::Save));
    auto png = services.store->read_png(capture.id);
    if (!png)
        return std::unexpected(io_error(png.error()));
    auto saved = services.save_png(capture, *png);
    if (!saved)
        return std::unexpected(saved.error());
    // The path is recorded only after the file is written, so a failed save leaves the entry as it
    // was. A failure here returns before the announcement, with the new file already written.
    if (auto marked = services.store->mark_saved(capture.id, *saved); !marked)
        return std::unexpected(io_error(marked.error()));
    announce(services);
    return {};
}

Result<void> trash(const Services& services, const RecentCapture& capture) {
    if (const auto* video = std::get_if<Video>(&capture.media)) {
        // The file is moved before the entry is forgotten. In the other order, a failed move would
        // leave the recording on disk but drop it from the list.
        if (auto moved = services.trash_video(video->path); !moved)
            return moved;
        (void)services.store->forget(video->path);
        announce(services);
        return {};
    }
    const auto& image = std::get<Image>(capture.media);
    if (!image.project)
        return std::unexpected(does_not_apply(RecentAction::Trash));
    // Nothing is announced here, because this step updates the list and announces by itself.
    return services.trash_image_project(*image.project);
}

Result<void> edit(const Services& services, const RecentCapture& capture) {
    // Unlike `open`, this does not look at the extension: a video of either kind goes to the
    // editor.
    if (const auto* video = std::get_if<Video>(&capture.media))
        return services.open_video_editor(video->path);
    const auto& image = std::get<Image>(capture.media);
    if (image.project)
        return services.open_image_editor(*image.project);
    // A screenshot without a project gets one made from the capture, while one that has a project
    // reopened it above.
    return services.new_project(capture);
}

// The file a thumbnail is made from, and its time; for an image project whose store copy is
// gone, its image is written beside the thumbnail first.
struct ThumbnailSource {
    Path path;
    // The file whose modification time decides whether the thumbnail is stale. It differs from
    // `path` when `path` is a temporary copy.
    Path dated;
    bool is_video = false;
    // When true, the caller owns `path` and has to delete it after use.
    bool is_temporary = false;
};

std::optional<ThumbnailSource> thumbnail_source(const Services& services,
                                                const RecentCapture& capture) {
    if (const auto* video = std::get_if<Video>(&capture.media))
        return ThumbnailSource{video->path, video->path, true, false};
    const auto& image = std::get<Image>(capture.media);
    const Path stored = services.store->png_path(capture.id);
    std::error_code code;
    // The store's PNG is preferred even for a project, which spares loading the project's image.
    // The error code overload answers false instead of throwing when the path cannot be examined.
    if (!image.project || std::filesystem::is_regular_file(stored, code))
        return ThumbnailSource{stored, stored, false, false};
    auto png = services.load_recent_image(*image.project);
    if (!png)
        return std::nullopt;
    const Path folder = services.store->thumbnail_path(capture.id).parent_path();
    std::filesystem::create_directories(folder, code);
    // The id keeps the temporary files of different captures apart: capture 7 writes
    // `7.source.png`.
    const Path written = folder / fmt::format("{}.source.png", capture.id);
    auto replaced = files::replace_file_atomically(written, std::as_bytes(std::span(*png)),
                                                   "no thumbnail folder");
    if (!replaced)
        return std::nullopt;
    // Dated by the project, not by the file just written: the fresh copy would be newer than an
    // existing thumbnail and force a remake on every request.
    return ThumbnailSource{written, *image.project, false, true};
}

// Writes the thumbnail anew; false (logged) when it cannot be made.
bool make_thumbnail(const Services& services, std::uint32_t id, const ThumbnailSource& source,
                    const Path& thumbnail) {
    auto media = services.documents->media_source(source.path);
    // A failure to get the media is carried in `written`, so both it and a failed write reach the
    // single warning below.
    Result<void> written = media ? Result<void>{} : std::unexpected(io_error(media.error()));
    if (written) {
        std::error_code code;
        std::filesystem::create_directories(thumbnail.parent_path(), code);
        written = services.write_thumbnail(*media, source.is_video, thumbnail, kThumbnailSide);
    }
    if (!written)
        log::warn(kTarget, "no preview of capture {}: {}", id, written.error());
    return written.has_value();
}

}  // namespace

// Fills only the steps that are still empty, so it has to run after the real ones are assigned; a
// later assignment simply replaces the refusal. Calling an empty `std::function` would throw
// `std::bad_function_call` instead of answering an error.
void Services::fill_unlanded() {
    if (!save_png)
        save_png = [](const RecentCapture&, std::span<const std::uint8_t>) -> Result<Path> {
            return std::unexpected(Error::not_supported());
        };
    if (!new_project)
        new_project = [](const RecentCapture&) -> Result<void> {
            return std::unexpected(Error::not_supported());
        };
    // Takes the member by reference, so the refusal is stored in the `Services` object itself. It
    // covers the four steps that share the signature of one path in and no value out.
    auto refuse_path = [](std::function<Result<void>(const Path&)>& step) {
        if (!step)
            step = [](const Path&) -> Result<void> {
                return std::unexpected(Error::not_supported());
            };
    };
    refuse_path(open_image_editor);
    refuse_path(open_video_editor);
    refuse_path(trash_image_project);
    refuse_path(trash_video);
    if (!load_recent_image)
        load_recent_image = [](const Path&) -> Result<std::vector<std::uint8_t>> {
            return std::unexpected(Error::not_supported());
        };
    if (!video_info)
        video_info = [](const Path&) -> Result<core::video_edit::VideoInfo> {
            return std::unexpected(Error::not_supported());
        };
}

std::function<Result<void>(const Path&)> trash_through(
    std::shared_ptr<core::video_edit::VideoEditService> video_edits,
    std::shared_ptr<core::ports::Trash> trash) {
    // The closure holds both shared pointers, so the service and the Trash port live as long as
    // any copy of the returned function. Neither may be null, as both are dereferenced on each
    // call.
    return [video_edits = std::move(video_edits), trash = std::move(trash)](const Path& path) {
        auto moved = video_edits->trash_video(path, *trash);
        return moved ? Result<void>{} : std::unexpected(moved.error());
    };
}

Error io_error(const recent::IoError& error) {
    return Error::platform(error.message());
}

Result<void> perform(const Services& services, std::uint32_t id, RecentAction action) {
    auto capture = services.store->get(id);
    if (!capture)
        return std::unexpected(Error::invalid_request("unknown capture"));
    // Worked out afresh from the disk instead of relying on what the page last showed, since a
    // file may have gone since then. The helpers can therefore assume that the action fitted the
    // capture a moment ago.
    const auto offered = actions(*services.store, *capture);
    if (std::find(offered.begin(), offered.end(), action) == offered.end())
        return std::unexpected(does_not_apply(action));
    switch (action) {
        case RecentAction::Copy:
            return copy(services, *capture);
        case RecentAction::Open:
            return open(services, *capture);
        case RecentAction::Reveal:
            return platform_result(services.reveal(target(*services.store, *capture)));
        case RecentAction::Save:
            return save(services, *capture);
        // The result is dropped and the change announced regardless, so a page still showing the
        // capture reads the list again.
        case RecentAction::Remove:
            (void)services.store->remove(id);
            announce(services);
            return {};
        case RecentAction::Trash:
            return trash(services, *capture);
        case RecentAction::Edit:
            return edit(services, *capture);
    }
    // Each case above returns, so this is reached only by a value outside the enumerators.
    return std::unexpected(does_not_apply(action));
}

std::optional<std::vector<std::uint8_t>> thumbnail(const Services& services, std::uint32_t id) {
    auto capture = services.store->get(id);
    if (!capture)
        return std::nullopt;
    auto source = thumbnail_source(services, *capture);
    if (!source)
        return std::nullopt;
    const Path thumbnail = services.store->thumbnail_path(id);
    const auto made = modified(thumbnail);
    const auto changed = modified(source->dated);
    // Both times must be known. A thumbnail from second 100 is reused for a source from second 90
    // and remade for one from 110; if either file cannot be examined, it is remade as well.
    const bool is_current = made && changed && !earlier(*made, *changed);
    const bool is_ready = is_current || make_thumbnail(services, id, *source, thumbnail);
    // Comes before the early return below, so the temporary image is deleted whether or not the
    // thumbnail could be made.
    if (source->is_temporary)
        recent::RecentStore::delete_file(source->path);
    if (!is_ready)
        return std::nullopt;
    auto bytes = services.store->read_thumbnail(id);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// Returns nothing on purpose: the change it reports has already happened, so a failed event must
// not turn the action into a failure.
void announce(const Services& services) {
    if (auto emitted = services.emit_changed(); !emitted)
        log::error(kTarget, "could not announce the recent captures: {}", emitted.error());
}

void recent_capture(const Services& services, const Path& path,
                    std::optional<core::time::SysTime> started) {
    if (!is_movo(path))
        return;
    auto info = services.video_info(path);
    if (!info) {
        log::warn(kTarget, "cannot read {}: {}; not listed in recent", path.native(), info.error());
        return;
    }
    // Read once, so the reckoned start and the upper bound below use the same instant. With no
    // known start, a 90,000 ms movie finished at 14:30:00 began at 14:28:30.
    const auto now = services.clock->now();
    // Paused time lies between the start and now, so only an unknown start is reckoned back from
    // the movie's length.
    auto began = started.value_or(now - std::chrono::milliseconds(info->duration_ms));
    // A time after now, or one reckoned back out of the representable range, falls back to now.
    if (began > now)
        began = now;
    RecentCapture entry;
    entry.info.captured_at = core::time::local(began);
    // The project's name is its file's stem: the recorder names both after the destination.
    entry.info.app = path.stem().string();
    entry.width = info->width;
    entry.height = info->height;
    entry.media = Video{path, info->duration_ms};
    // `entry` is moved from here and must not be read afterwards; `insert_video` takes it with no
    // id set by this function.
    auto inserted = services.store->insert_video(std::move(entry));
    if (!inserted) {
        log::error(kTarget, "could not list the recording in recent: {}",
                   inserted.error().message());
        return;
    }
    announce(services);
}

}  // namespace pimo_capture_lib::recent
