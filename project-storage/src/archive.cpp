/*
 * Turns a package folder into a single ZIP document and back, and adds edits to a document in
 * place. Reading starts with opening the file and its index together; the descriptor then decides
 * which edit snapshot is current, and extraction relies on that same path. Packing measures its
 * sources before writing, and extraction judges the index before creating files, so both know a
 * byte total that their common copy loop enforces. Failures return at once as error values,
 * leaving partial output in place.
 */
#include "project-storage/src/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pimo_capture_project_storage::archive {

namespace fs = std::filesystem;

namespace {

// Edit snapshots are small JSON texts; the fastest level keeps saves quick.
constexpr int kSnapshotLevel = 1;

// Whether `path` is `folder` or lies inside it, compared component by component.
bool is_inside(const fs::path& path, const fs::path& folder) {
    // The folder's components must all be used up by the match. For folder /a/b, the path /a/b/c
    // is inside, while /a/bc is not, although its text begins the same. Both paths should already
    // be resolved, since links and dot-dot components are not interpreted here.
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

// Reads the manifest relative to an open folder, so it comes from the very folder that was
// extracted into, even if its path has since come to mean something else.
IoResult<std::string> read_manifest_file(int folder_fd) {
    int fd = ::openat(folder_fd, std::string(format::kManifestEntry).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail_errno();
    files::File manifest(fd);
    return format::read_json_file(manifest.fd(), format::kManifestLimit);
}

// Creates the folders of extracted entries under one root, never following a symbolic link, and
// keeps the last folder open since entries of one folder usually follow each other.
class FolderMaker {
  public:
    // The root descriptor is borrowed and must stay open as long as this object is used.
    explicit FolderMaker(int root) : root_(root) {}

    // The open folder that will hold the entry `name`, created with its missing ancestors.
    IoResult<int> parent_of(std::string_view name) {
        // For "a/b/c.png" the parent is "a/b"; a name without a slash belongs directly in the
        // root.
        std::size_t slash = name.rfind('/');
        std::string_view parent = slash == std::string_view::npos ? "" : name.substr(0, slash);
        if (parent.empty())
            return root_;
        if (cached_.is_open() && parent == cached_name_)
            return cached_.fd();
        files::File current;
        int at = root_;
        // Walks the parent one component at a time. For "a/b", of length 3, the first round takes
        // "a" and moves start to 2, the second takes "b" and moves it to 4, which ends the loop.
        // An empty component makes mkdirat fail, so a doubled slash is refused.
        for (std::size_t start = 0; start <= parent.size();) {
            std::size_t end = std::min(parent.find('/', start), parent.size());
            std::string component(parent.substr(start, end - start));
            // An existing name is accepted here because the open below decides whether it is a
            // real folder: a file or a symbolic link fails there.
            if (::mkdirat(at, component.c_str(), 0777) != 0 && errno != EEXIST)
                return fail_errno();
            int next =
                ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return fail_errno();
            // The child is opened before its parent's descriptor is replaced, because the open is
            // relative to that parent.
            current = files::File(next);
            at = next;
            start = end + 1;
        }
        // The cache changes only after the whole path has opened, so a failure leaves the earlier
        // folder usable. The returned descriptor stays owned by the cache: callers must not close
        // it, nor keep it past a call for another folder.
        cached_ = std::move(current);
        cached_name_ = parent;
        return cached_.fd();
    }

  private:
    int root_;
    files::File cached_;
    std::string cached_name_;
};

}  // namespace

IoResult<OpenedArchive> open(const fs::path& document) {
    auto file = files::File::open(document, O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    auto index = zip::Reader::read(file->fd());
    if (!index)
        return std::unexpected(index.error());
    // The index was read through this descriptor, so file and index move into the result together.
    return OpenedArchive(std::move(*file), std::move(*index));
}

IoResult<std::string> read_json_entry(const OpenedArchive& archive, std::string_view name,
                                      std::uint64_t limit) {
    auto index = archive.index().find(name);
    if (!index)
        return std::unexpected(zip::entry_not_found(name));
    auto entry = archive.index().open(*index);
    if (!entry)
        return std::unexpected(entry.error());
    return format::read_json_entry(*entry, limit);
}

IoResult<format::Descriptor> read_descriptor(const OpenedArchive& archive) {
    auto bytes = read_json_entry(archive, format::kDescriptorEntry, format::kDescriptorLimit);
    if (!bytes)
        return std::unexpected(bytes.error());
    auto immutable = format::Descriptor::parse(*bytes);
    if (!immutable)
        return std::unexpected(immutable.error());
    // The stored entry must name no edit. Which edit is current is told only by the archive
    // comment, which is parsed and returned below.
    if (immutable->edit)
        return fail_invalid_data("Invalid immutable document descriptor");
    return format::Descriptor::parse(archive.index().comment());
}

IoResult<std::optional<std::string>> read_current_edit(const OpenedArchive& archive) {
    auto descriptor = read_descriptor(archive);
    if (!descriptor)
        return std::unexpected(descriptor.error());
    if (!descriptor->edit)
        return std::nullopt;
    auto bytes = read_json_entry(archive, *descriptor->edit, format::kEditLimit);
    if (!bytes)
        return std::unexpected(bytes.error());
    // Compared as exact text, so a snapshot holding only null counts as having no edit.
    if (*bytes == "null")
        return std::nullopt;
    return std::move(*bytes);
}

IoResult<std::uint64_t> central_directory_start(const OpenedArchive& archive) {
    const auto& entries = archive.entries();
    if (entries.empty())
        return fail_invalid_data("Empty archive");
    // Starts at the largest value so that the first entry replaces it. The minimum is taken
    // because nothing here relies on the order of the entries.
    std::uint64_t start = UINT64_MAX;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The extent itself is not used; locating it makes an entry whose data cannot be located
        // fail the whole query.
        if (auto extent = archive.index().locate(i); !extent)
            return std::unexpected(extent.error());
        start = std::min(start, entries[i].central_offset);
    }
    return start;
}

std::vector<std::string> edit_snapshot_names(const std::vector<zip::Entry>& entries) {
    std::vector<std::string> names;
    for (const zip::Entry& entry : entries) {
        // The strict size comparison leaves out an entry that is just the folder name.
        if (entry.name.size() > format::kEditsFolder.size() &&
            entry.name.starts_with(format::kEditsFolder))
            names.push_back(entry.name);
    }
    return names;
}

namespace {

// The copy loop shared by packing and extraction.
template <typename Read, typename Write>
IoResult<void> copy_chunks(Read read, Write write, std::uint64_t& done, std::uint64_t total,
                           const Progress& progress) {
    std::vector<std::byte> buffer(kChunkSize);
    for (;;) {
        // Asked before each read, including the one that finds the end. If reads fill the buffer,
        // a 300 KiB source reports 0, 128, 256 and 300 KiB, so cancelling is still possible after
        // the last byte has been copied.
        if (!progress(done, total))
            return std::unexpected(IoError(ErrorKind::Interrupted, "Project operation cancelled"));
        auto got = read(std::span(buffer));
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return {};
        if (auto written = write(std::span<const std::byte>(buffer).first(*got)); !written)
            return written;
        // The count belongs to the caller and runs on across files, so it is compared with the
        // total of the whole operation. The check follows the write, so the chunk that goes over
        // has already been written. Ending below the total is not an error here.
        done += *got;
        if (done > total)
            return fail_invalid_data("Archive size differs from its index");
    }
}

}  // namespace

IoResult<void> copy_file(int source, zip::Writer& destination, std::uint64_t& done,
                         std::uint64_t total, const Progress& progress) {
    return copy_chunks([source](std::span<std::byte> out) { return files::read_some(source, out); },
                       [&](std::span<const std::byte> in) { return destination.write(in); }, done,
                       total, progress);
}

IoResult<void> copy_entry(zip::EntryReader& source, int destination, std::uint64_t& done,
                          std::uint64_t total, const Progress& progress) {
    return copy_chunks(
        [&](std::span<std::byte> out) { return source.read(out); },
        [destination](std::span<const std::byte> in) { return files::write_all(destination, in); },
        done, total, progress);
}

IoResult<void> pack_recording(const fs::path& package, files::File& output,
                              const Progress& progress) {
    auto manifest_file = files::File::open(package / format::kManifestEntry, O_RDONLY);
    if (!manifest_file)
        return std::unexpected(manifest_file.error());
    auto manifest = format::read_json_file(manifest_file->fd(), format::kManifestLimit);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto assets = format::manifest_assets(*manifest);
    if (!assets)
        return std::unexpected(assets.error());
    // The root is resolved too, so the containment check below compares two resolved paths.
    auto root = files::resolve_path(package);
    if (!root)
        return std::unexpected(root.error());

    std::uint64_t total = 0;
    for (const std::string& path : *assets) {
        fs::path joined = *root / path;
        struct stat info;
        // Examines the name itself without following it, so an asset that is a symbolic link is
        // refused even when it points to a regular file.
        if (::lstat(joined.c_str(), &info) != 0)
            return fail_errno();
        if (!S_ISREG(info.st_mode))
            return fail_invalid_data("Recording contains an invalid source file");
        // Resolving also follows links among the parent folders, which lstat does not reveal, and
        // so catches an asset that leads out of the package.
        auto resolved = files::resolve_path(joined);
        if (!resolved)
            return std::unexpected(resolved.error());
        if (!is_inside(*resolved, *root))
            return fail_invalid_data("Recording contains an invalid source file");
        auto size = static_cast<std::uint64_t>(info.st_size);
        // The total never exceeds the limit, so the subtraction cannot wrap, whereas adding first
        // could. With a limit of 10 and 7 already counted, a size of 4 is refused because only 3
        // remain.
        if (size > format::kRecordingExpansionLimit - total)
            return fail_invalid_data("Recording is too large");
        total += size;
    }

    auto writer = zip::Writer::create(output.fd());
    std::string descriptor = format::Descriptor::create(std::nullopt).json();
    // The same text becomes both the comment and the first entry. Later appends replace the
    // comment, while the entry keeps naming no edit.
    if (auto set = writer.set_comment(descriptor); !set)
        return set;
    if (auto started = writer.start_stored(format::kDescriptorEntry, descriptor.size()); !started)
        return started;
    if (auto written = writer.write(files::as_bytes(descriptor)); !written)
        return written;
    if (auto finished = writer.finish_entry(); !finished)
        return finished;

    std::uint64_t done = 0;
    for (const std::string& path : *assets) {
        // Not following a final symbolic link keeps a file swapped in since measuring out.
        auto source = files::File::open(*root / path, O_RDONLY | O_NOFOLLOW);
        if (!source)
            return std::unexpected(source.error());
        // The size is taken again from the opened file because the stored entry must declare it up
        // front. Growth since the measuring pass is still caught when the running count passes the
        // measured total.
        auto size = source->size();
        if (!size)
            return std::unexpected(size.error());
        if (auto started = writer.start_stored(path, *size); !started)
            return started;
        if (auto copied = copy_file(source->fd(), writer, done, total, progress); !copied)
            return copied;
        if (auto finished = writer.finish_entry(); !finished)
            return finished;
    }
    return writer.finish();
}

IoResult<void> append_edit(const fs::path& document, std::string_view name,
                           std::string_view snapshot, std::optional<WriteFault> fault) {
    // A name the descriptor could not carry would leave the document unreadable.
    if (auto checked = format::check_edit_reference(name); !checked)
        return checked;
    auto file = files::File::open(document, O_RDWR);
    if (!file)
        return std::unexpected(file.error());
    // The index is read through the same descriptor that is written to, so the writer continues
    // from the archive it actually has open.
    auto index = zip::Reader::read(file->fd());
    if (!index)
        return std::unexpected(index.error());
    auto writer = zip::Writer::append(file->fd(), *index);
    if (!writer)
        return std::unexpected(writer.error());
    // Armed before the first write, so the byte count covers the snapshot as well as the closing
    // index.
    if (fault)
        writer->fail_after(fault->fail_after_bytes, fault->at_cut);
    if (auto added = writer->add_deflated(name, files::as_bytes(snapshot), kSnapshotLevel); !added)
        return added;
    // The comment must be set before finishing. It is what makes the new snapshot current; without
    // it the entry would exist but readers would go on using the earlier edit.
    std::string descriptor = format::Descriptor::create(std::string(name)).json();
    if (auto set = writer->set_comment(descriptor); !set)
        return set;
    if (auto finished = writer->finish(); !finished)
        return finished;
    // The flush comes before success is reported, and the close result is returned as well, so an
    // error that shows up only there still reaches the caller.
    if (auto synced = files::full_sync(file->fd()); !synced)
        return synced;
    return file->close();
}

IoResult<void> extract(const OpenedArchive& archive, const fs::path& media,
                       const Progress& progress) {
    auto descriptor = read_descriptor(archive);
    if (!descriptor)
        return std::unexpected(descriptor.error());
    auto manifest = read_json_entry(archive, format::kManifestEntry, format::kManifestLimit);
    if (!manifest)
        return std::unexpected(manifest.error());
    auto assets = format::manifest_assets(*manifest);
    if (!assets)
        return std::unexpected(assets.error());
    const auto& entries = archive.entries();
    if (entries.size() > format::kMaxArchiveEntries)
        return fail_invalid_data("Too many archive entries");
    // The manifest chooses the expansion limit, so it has to be read before the entries can be
    // judged.
    std::uint64_t limit = format::is_image_manifest(*manifest) ? format::kImageExpansionLimit
                                                               : format::kRecordingExpansionLimit;

    // First pass: the whole archive is judged from its index before any byte is written.
    format::EntryChecks checks(*assets, limit);
    // Pairs of start and end offsets, start first, so that plain sorting orders them by position
    // in the file.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    extents.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto checked = checks.check(entries[i]); !checked)
            return checked;
        auto extent = archive.index().locate(i);
        if (!extent)
            return std::unexpected(extent.error());
        extents.emplace_back(entries[i].header_offset, extent->end);
    }
    // Entries sharing their data would let a small file expand without bound.
    std::sort(extents.begin(), extents.end());
    // After sorting, comparing neighbours is enough: if each entry starts at or after the end of
    // the one before, no two can overlap. Extents 0 to 100 and 80 to 150 fail because 80 is less
    // than 100; a second one starting at exactly 100 passes.
    for (std::size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].first < extents[i - 1].second)
            return fail_invalid_data("invalid ZIP archive: entries overlap");
    }
    // This declared sum is what the copy loop enforces, so data that expands past it stops the
    // extraction.
    std::uint64_t total = checks.declared_total();

    // Second pass: the package's files, each created new.
    std::error_code made;
    fs::create_directories(media, made);
    if (made)
        return std::unexpected(IoError::from_errno(made.value()));
    // The writes below go through this descriptor rather than the path, so they stay in one folder
    // even if the path is replaced meanwhile.
    auto root = files::File::open(media, O_RDONLY | O_DIRECTORY);
    if (!root)
        return std::unexpected(root.error());
    FolderMaker folders(root->fd());
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        // The descriptor and the edit snapshots belong to the document, not to the package. The
        // current edit is written separately at the end.
        if (name == format::kDescriptorEntry || name.starts_with(format::kEditsFolder))
            continue;
        // Without a slash, rfind returns npos and adding 1 wraps to 0, which keeps the whole name.
        // A name ending in a slash gives an empty file name and is refused.
        std::string_view file_name = std::string_view(name).substr(name.rfind('/') + 1);
        if (file_name.empty())
            return fail_invalid_data("Invalid entry");
        auto parent = folders.parent_of(name);
        if (!parent)
            return std::unexpected(parent.error());
        // Exclusive creation makes an existing file an error, so neither a repeated name nor
        // something already in the folder is overwritten.
        int fd = ::openat(*parent, std::string(file_name).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail_errno();
        files::File out(fd);
        auto entry = archive.index().open(i);
        if (!entry)
            return std::unexpected(entry.error());
        if (auto copied = copy_entry(*entry, out.fd(), done, total, progress); !copied)
            return copied;
        // Closed explicitly so that a failure to close is returned instead of being lost in the
        // destructor.
        if (auto closed = out.close(); !closed)
            return closed;
    }

    // The manifest is read back from disk, and each asset it lists must now be there as a regular
    // file, with a final symbolic link not counting as one.
    auto extracted = read_manifest_file(root->fd());
    if (!extracted)
        return std::unexpected(extracted.error());
    auto extracted_assets = format::manifest_assets(*extracted);
    if (!extracted_assets)
        return std::unexpected(extracted_assets.error());
    for (const std::string& path : *extracted_assets) {
        struct stat info;
        if (::fstatat(root->fd(), path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            return fail_invalid_data("Recording source is missing");
    }

    // Comes after the package files because it may replace one: unlike the exclusive creation
    // above, this open truncates an existing edit file. A null snapshot writes nothing and leaves
    // such a file as it was extracted.
    if (descriptor->edit) {
        auto edit = read_json_entry(archive, *descriptor->edit, format::kEditLimit);
        if (!edit)
            return std::unexpected(edit.error());
        if (*edit != "null") {
            int fd = ::openat(root->fd(), std::string(format::kEditFile).c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0)
                return fail_errno();
            files::File out(fd);
            if (auto written = files::write_all(out.fd(), files::as_bytes(*edit)); !written)
                return written;
            if (auto closed = out.close(); !closed)
                return closed;
        }
    }
    return {};
}

}  // namespace pimo_capture_project_storage::archive
