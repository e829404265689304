/*
 * Describes, checks and stores image projects, from the manifest up to a finished document with
 * its working copy. A manifest is checked by the same validation whether it is built from sizes,
 * read from disk or handed to the store. Creating a project runs in a fixed order: check the
 * input, write a loose package in the workspace, pack it into a temporary archive, give that
 * archive the document's name, then record the package as the working copy. A failure before the
 * naming step is returned as an error, while a later one is just logged.
 */
#include "project-storage/src/image.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cmath>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/archive.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/transaction.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage {

namespace fs = std::filesystem;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;

namespace image {

namespace {

constexpr std::string_view kInvalidDimensions = "Invalid image project dimensions";

// Zero, negatives, NaN and infinities are refused; fractions such as 0.5 and the limit 32,768
// itself pass.
bool is_logical_side(double side) {
    return std::isfinite(side) && side > 0 && side <= kMaxLogicalSide;
}

}  // namespace

// The keys given here are those of the stored `manifest.json`, so renaming one changes the file
// format and not just this code.
void json_form(json::Record<ImageManifest>& form) {
    form.type("ImageManifest", "pimo_capture_project_storage::image");
    form.field("version", &ImageManifest::version);
    form.field("kind", &ImageManifest::kind);
    form.field("source", &ImageManifest::source);
    form.field("preview", &ImageManifest::preview);
    form.field("width", &ImageManifest::width);
    form.field("height", &ImageManifest::height);
    form.field("logical_width", &ImageManifest::logical_width);
    form.field("logical_height", &ImageManifest::logical_height);
}

IoResult<ImageManifest> ImageManifest::create(std::uint32_t width, std::uint32_t height,
                                              double logical_width, double logical_height) {
    // Version, kind and both asset paths keep their member defaults, so the result names two
    // separate files until `create_image` finds the pictures equal.
    ImageManifest manifest{.width = width,
                           .height = height,
                           .logical_width = logical_width,
                           .logical_height = logical_height};
    if (auto valid = manifest.validate(); !valid)
        return std::unexpected(valid.error());
    return manifest;
}

IoResult<void> ImageManifest::validate() const {
    if (kind != "image" || version != 1)
        return fail_invalid_data("Choose an image project");
    // Both sides are bounded before the area is computed. For example 10,000 x 5,000 is exactly
    // 50,000,000 and passes, while 10,000 x 5,001 gives 50,010,000 and fails although each side is
    // allowed.
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide ||
        std::uint64_t{width} * height > kMaxPixels)
        return fail_invalid_data(std::string(kInvalidDimensions));
    if (!is_logical_side(logical_width) || !is_logical_side(logical_height))
        return fail_invalid_data(std::string(kInvalidDimensions));
    return {};
}

IoResult<ImageManifest> ImageManifest::read(const fs::path& path) {
    auto file = files::File::open(path, O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    auto bytes = format::read_json_file(file->fd(), format::kManifestLimit);
    if (!bytes)
        return std::unexpected(bytes.error());
    // The asset set itself is dropped; the call is made for its errors, so a manifest whose paths
    // break the archive rules fails before its fields are used.
    if (auto assets = format::manifest_assets(*bytes); !assets)
        return std::unexpected(assets.error());
    auto manifest = json::read<ImageManifest>(*bytes);
    if (!manifest)
        return fail_invalid_data(manifest.error().text());
    if (auto valid = manifest->validate(); !valid)
        return std::unexpected(valid.error());
    return std::move(*manifest);
}

std::string ImageManifest::json() const {
    // Every field is text or a number, so writing cannot fail.
    return *json::write(*this);
}

// Descriptor and asset paths are checked for their errors alone, then the kind decides. Any
// manifest whose kind is not "image" counts as a video, and the image dimensions are not validated
// here.
IoResult<ProjectKind> project_kind(const fs::path& document) {
    auto archive = archive::open(document);
    if (!archive)
        return std::unexpected(archive.error());
    if (auto descriptor = archive::read_descriptor(*archive); !descriptor)
        return std::unexpected(descriptor.error());
    auto manifest =
        archive::read_json_entry(*archive, format::kManifestEntry, format::kManifestLimit);
    if (!manifest)
        return std::unexpected(manifest.error());
    if (auto assets = format::manifest_assets(*manifest); !assets)
        return std::unexpected(assets.error());
    return format::is_image_manifest(*manifest) ? ProjectKind::Image : ProjectKind::Video;
}

IoResult<void> write_image_export(const fs::path& destination, std::span<const std::byte> bytes) {
    auto temp = workspace::sibling_temp_file(destination);
    if (!temp)
        return std::unexpected(temp.error());
    if (auto written = files::write_all(temp->file().fd(), bytes); !written)
        return written;
    // The bytes are flushed before the temporary file takes the destination's name; otherwise a
    // crash could leave the name pointing at contents that never reached the disk.
    if (auto synced = files::full_sync(temp->file().fd()); !synced)
        return synced;
    return temp->replace(destination);
}

}  // namespace image

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_project_storage";

IoResult<void> write_new_file(const fs::path& path, std::span<const std::byte> bytes) {
    // `O_EXCL` makes an existing file an error instead of overwriting it, and the process umask
    // narrows the 0666 mode.
    auto file = files::File::open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file)
        return std::unexpected(file.error());
    if (auto written = files::write_all(file->fd(), bytes); !written)
        return written;
    // Closing explicitly lets an error reported at close reach the caller, instead of being lost
    // when the file object goes out of scope.
    return file->close();
}

// The image package: the source, the preview unless it is the same file, and the manifest.
IoResult<void> write_image_package(const fs::path& media, const image::ImageManifest& manifest,
                                   std::span<const std::byte> source_png,
                                   std::span<const std::byte> preview_png) {
    std::error_code made;
    // Creates `media` too when it is absent, and a folder that already exists is no error.
    fs::create_directories(media / "sources", made);
    if (made)
        return std::unexpected(IoError::from_errno(made.value()));
    if (auto written = write_new_file(media / manifest.source, source_png); !written)
        return written;
    // Equal paths mean one shared picture. Writing the preview as well would fail, because
    // `write_new_file` refuses the file just made for the source.
    if (manifest.preview != manifest.source) {
        if (auto written = write_new_file(media / manifest.preview, preview_png); !written)
            return written;
    }
    return write_new_file(media / format::kManifestEntry, files::as_bytes(manifest.json()));
}

}  // namespace

IoResult<void> DocumentStore::create_image(const fs::path& document,
                                           const image::ImageManifest& manifest,
                                           std::span<const std::byte> source_png,
                                           std::span<const std::byte> preview_png,
                                           std::string_view edit) {
    // The size is tested before parsing, so an oversized edit costs no parse. An edit of exactly 8
    // MiB (8,388,608 bytes) still passes.
    if (edit.size() > format::kEditLimit)
        return fail_invalid_data("Image edit is too large");
    if (auto parsed = transaction::parse_edit(edit); !parsed)
        return std::unexpected(parsed.error());
    if (auto valid = manifest.validate(); !valid)
        return valid;
    // Works on a copy because the preview path may be redirected below, while the caller's
    // manifest stays as given.
    image::ImageManifest stored = manifest;
    if (auto assets = format::manifest_assets(stored.json()); !assets)
        return std::unexpected(assets.error());
    // The bytes decide, not the paths. With the default paths and identical PNGs, the preview
    // becomes `sources/image.png` and one file is stored. Differing PNGs under one path are
    // refused, since the package writer would skip the preview and lose it.
    bool is_same_picture = std::ranges::equal(source_png, preview_png);
    if (is_same_picture)
        stored.preview = stored.source;
    else if (stored.preview == stored.source)
        return fail_invalid_data("Different image assets need separate paths");

    // Held until the function returns, so no other operation of this store runs between the steps
    // below.
    auto guard = lock();
    auto held = workspace::hold_workspace(root_, document, workspace::DocumentLock::Skip);
    if (!held)
        return std::unexpected(held.error());
    const fs::path& workspace_folder = held->folder;
    auto folder = workspace::ExtractionFolder::create_in(workspace_folder);
    if (!folder)
        return std::unexpected(folder.error());
    fs::path media = folder->media();
    if (auto written = write_image_package(media, stored, source_png, preview_png); !written)
        return written;

    // The archive is built under a temporary name beside the document, so the document's own path
    // shows nothing until packing and the edit append have both succeeded.
    auto created = workspace::sibling_temp_file(document);
    if (!created)
        return std::unexpected(created.error());
    if (auto packed = archive::pack_recording(media, created->file(),
                                              [](std::uint64_t, std::uint64_t) { return true; });
        !packed)
        return packed;
    // The append extends the archive just packed, so it has to follow `pack_recording`. The
    // all-zero number marks this edit as revision 0.
    if (auto appended =
            archive::append_edit(created->path(), "edits/00000000000000000000.json", edit);
        !appended)
        return appended;
    // Never over an existing file; the folder is flushed after the new name.
    if (auto placed = created->create_as(document); !placed)
        return placed;

    // The document exists; from here on a failure only costs an extraction at the next opening.
    auto edit_written = write_new_file(media / format::kEditFile, files::as_bytes(edit));
    // Reports success, because the document is already in place: an error would suggest that
    // nothing was created, and a retry would then meet the existing file.
    if (!edit_written) {
        log::warn(kLogTarget, "the image project was saved; it is extracted when opened: {}",
                  edit_written.error());
        return {};
    }
    folder->keep();
    // The record is written only if the flush succeeded, so it does not name working files that
    // may be missing after a crash.
    auto recorded = workspace::flush_file_system(folder->path());
    if (recorded)
        recorded =
            workspace::record_workspace(document, media / format::kManifestEntry, workspace_folder);
    if (!recorded)
        log::warn(kLogTarget, "the image project was saved; it is extracted when opened: {}",
                  recorded.error());
    return {};
}

}  // namespace pimo_capture_project_storage
