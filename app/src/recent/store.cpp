/*
 * Keeps the list of recent captures on disk as an index.json, a PNG per screenshot named by its
 * id, and a folder of thumbnails. Opening reads the index, moves a damaged one aside, drops
 * entries whose content is gone and sweeps out pictures that no entry names. From then on a change
 * alters the list under list_mutex_, releases it, deletes the files of the entries that left and
 * saves the index. A new screenshot goes the other way round: its picture is on disk before the
 * list names it. Locks nest in one order: limits_mutex_, then save_mutex_, then list_mutex_.
 */
#include "app/src/recent/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <system_error>

#include "core/src/json.hpp"
#include "core/src/json/utf8.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/image.hpp"
#include "project-storage/src/text.hpp"

namespace pimo_capture_lib::recent {

namespace files = pimo_capture_project_storage::files;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;
using core::recent::Image;
using core::recent::RecentCapture;
using core::recent::RecentCaptures;
using core::recent::RecentLimits;
using core::recent::Video;
using pimo_capture_project_storage::ErrorKind;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::recent";
constexpr std::string_view kTempIndexName = "index.json.tmp";
constexpr std::string_view kOldThumbnailFolder = "thumbnails-v1";

IoError io_error(const std::error_code& code) {
    return IoError::from_errno(code.value());
}

// Links are followed, and a missing file or a failed check answers false rather than throwing, so
// an entry whose file cannot be examined counts as gone.
bool is_plain_file(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::is_regular_file(path, code);
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::is_directory(path, code);
}

// A `.movo` that is a regular file: what a video or an image project must be to stay listed.
bool is_project_file(const std::filesystem::path& path) {
    return path.extension() == ".movo" && is_plain_file(path);
}

// An id written in decimal (a leading plus accepted), as the store names its files.
std::optional<std::uint32_t> parse_id(const std::filesystem::path& stem) {
    // One leading plus is dropped by hand because from_chars accepts none, and the whole stem must
    // be digits. "7", "+7" and "007" all give 7; "", "-1", "7a" and 4294967296, one past the
    // largest 32-bit value, give nothing.
    std::string_view text = stem.native();
    if (!is_utf8(stem))
        return std::nullopt;
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::uint32_t id = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || failure != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

// Calls `each` with every well-formed character of `text`, or with U+FFFD's bytes for a byte
// that starts none.
template <typename Each>
void walk_utf8(std::string_view text, Each each) {
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto* end = p + text.size();
    while (p < end) {
        // An ASCII byte is its own character and skips the sequence check. For the bytes 'a',
        // 0xFF, 'b' the callback gets "a", the replacement character and "b": a bad byte moves the
        // walk on by one, so what follows it is still read.
        std::size_t length = *p < 0x80 ? 1 : json::utf8::sequence_length(p, end);
        if (length == 0) {
            each(std::string_view("\xEF\xBF\xBD"));
            length = 1;
        } else {
            each(std::string_view(reinterpret_cast<const char*>(p), length));
        }
        p += length;
    }
}

bool is_utf8_text(std::string_view text) {
    return pimo_capture_project_storage::text::is_valid_utf8(text);
}

// The path for a message, with U+FFFD for each byte that is not UTF-8.
std::string lossy(const std::filesystem::path& path) {
    std::string out;
    walk_utf8(path.native(), [&](std::string_view piece) { out += piece; });
    return out;
}

// Any failure of stat counts as absent, not just a missing file. change_limits relies on this to
// ask before deleting a screenshot whose saved copy cannot be confirmed.
bool exists_on_disk(const std::filesystem::path& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

IoError not_utf8(const std::filesystem::path& path) {
    return IoError(
        ErrorKind::InvalidInput,
        fmt::format("Recent cannot keep a path that is not UTF-8 text: {}", lossy(path)));
}

// Every text of the entry that the index writes: refused up front, so that one entry never
// makes every later save fail.
IoResult<void> check_texts(const RecentCapture& entry) {
    auto refuse = [](const std::filesystem::path& path) -> IoResult<void> {
        return std::unexpected(not_utf8(path));
    };
    if (entry.info.app && !is_utf8_text(*entry.info.app))
        return std::unexpected(
            IoError(ErrorKind::InvalidInput, "Recent cannot keep an app name that is not UTF-8"));
    // A video has one path to check. An image can have a saved file, a project, both or neither,
    // and an absent one passes.
    if (const auto* video = std::get_if<Video>(&entry.media))
        return is_utf8(video->path) ? IoResult<void>{} : refuse(video->path);
    const auto& image = std::get<Image>(entry.media);
    for (const auto& path : {image.saved, image.project})
        if (path && !is_utf8(*path))
            return refuse(*path);
    return {};
}

// Returns success only after the bytes have been synced and the file closed. A failure can leave a
// partial file at the path, so callers write to a name the index does not yet depend on. The
// file's name is durable only once the caller has synced the folder as well.
IoResult<void> write_durably(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    auto file = files::File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file)
        return std::unexpected(file.error());
    if (auto written = files::write_all(file->fd(), bytes); !written)
        return written;
    if (auto synced = files::full_sync(file->fd()); !synced)
        return synced;
    return file->close();
}

// The index lists at most 30 days of captures: some thousands of entries. Pictures are PNGs of
// the largest image a capture can be.
constexpr std::uint64_t kIndexLimit = 16 * 1024 * 1024;
constexpr std::uint64_t kPictureLimit = 512 * 1024 * 1024;

IoResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                              std::uint64_t limit) {
    auto bytes = files::read_stored_file(path, limit);
    if (!bytes)
        return std::unexpected(bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// What start-up made of `index.json`.
struct Loaded {
    RecentCaptures list;
    // Set when something could not be read: the warning's reason.
    std::optional<std::string> failure;
    // True when the bytes of the index could not be read at all, false when they were read but did
    // not form a valid list. It only chooses the wording of the warning.
    bool unreadable = false;
    // Counts the entries that failed to read one by one, which are missing from the list.
    std::size_t left_out = 0;
};

// Keeps each entry that reads when the index does not read whole.
Loaded read_leniently(std::string_view bytes, json::ReadError whole) {
    Loaded loaded{{}, whole.text(), false, 0};
    auto document = json::Document::parse(bytes);
    if (!document || document->root().kind() != json::Kind::Object)
        return loaded;
    std::string kept = R"({"items":[)";
    // Stays 0 in the rebuilt text when the index has no next_id that reads.
    std::uint32_t next_id = 0;
    bool has_items = false;
    for (auto member : document->root().members()) {
        if (member.key.string() == "next_id") {
            if (auto read =
                    json::read_node<std::uint32_t>(member.value, *document, json::Source::Text))
                next_id = *read;
        } else if (member.key.string() == "items" && !has_items &&
                   member.value.kind() == json::Kind::Array) {
            // Only the first array named items is used; a repeated member would otherwise add its
            // entries to the same text.
            has_items = true;
            bool first = true;
            for (auto element : member.value.elements()) {
                if (!json::read_node<RecentCapture>(element, *document, json::Source::Text)) {
                    ++loaded.left_out;
                    continue;
                }
                if (!first)
                    kept += ',';
                first = false;
                kept += element.source();
            }
        }
    }
    kept += fmt::format("],\"next_id\":{}}}", next_id);
    if (auto list = core::recent::read_index(kept))
        loaded.list = std::move(*list);
    return loaded;
}

Loaded load(const std::filesystem::path& index) {
    auto bytes = read_file(index, kIndexLimit);
    if (!bytes) {
        // No index yet is the normal first start: an empty list with no failure, so open neither
        // warns nor sets anything aside.
        if (bytes.error().kind() == ErrorKind::NotFound)
            return {};
        return {{}, bytes.error().message(), true, 0};
    }
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto list = core::recent::read_index(text);
    if (list)
        return {std::move(*list), std::nullopt, false, 0};
    // An index whose ids ran out keeps nothing: a new id could not be told from an old one.
    if (list.error().message() == "its ids ran out")
        return {{}, list.error().text(), false, 0};
    return read_leniently(text, list.error());
}

// A free name `set-aside-<UTC time>` (with "-2", "-3", … when taken) made in `folder`.
IoResult<std::filesystem::path> make_set_aside_folder(const std::filesystem::path& folder,
                                                      core::time::SysTime now) {
    // The stamp loses its dashes and colons: 2024-03-05T14:25:09Z becomes 20240305T142509Z. A
    // second folder in the same second gets "-2" at its end.
    auto stamp =
        core::time::format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::seconds>(now));
    std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
    const std::string base = std::string(kSetAsidePrefix) + stamp;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        auto candidate = folder / (attempt == 1 ? base : fmt::format("{}-{}", base, attempt));
        std::error_code code;
        // create_directory answers false without an error when the folder is already there, which
        // leads to the next number. A real error ends the search at once, since another name would
        // not help.
        if (std::filesystem::create_directory(candidate, code))
            return candidate;
        if (code)
            return std::unexpected(io_error(code));
    }
    return std::unexpected(IoError(ErrorKind::AlreadyExists, "no free set-aside folder name"));
}

// Moves `index.json` and every `<id>.png` that no kept entry names into a new set-aside folder,
// so the sweeps that follow delete none of them.
IoResult<std::filesystem::path> set_aside(const std::filesystem::path& folder,
                                          const RecentCaptures& kept, core::time::SysTime now) {
    auto aside = make_set_aside_folder(folder, now);
    if (!aside)
        return aside;
    std::error_code code;
    // The index goes first. If it cannot be moved, no picture has left its place and the caller
    // keeps everything as it was.
    std::filesystem::rename(folder / kIndexName, *aside / kIndexName, code);
    if (code)
        return std::unexpected(io_error(code));
    std::set<std::uint32_t> named;
    for (const auto& item : kept.items())
        named.insert(item.id);
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code)) {
        const auto& path = it->path();
        // A PNG whose stem is not an id is moved too, because sweep would delete it just like one
        // with an unlisted id. Folders stay where they are.
        if (path.extension() != ".png" || it->is_directory(code))
            continue;
        auto id = parse_id(path.stem());
        if (id && named.contains(*id))
            continue;
        std::error_code moved;
        std::filesystem::rename(path, *aside / path.filename(), moved);
        if (moved)
            return std::unexpected(io_error(moved));
    }
    if (code)
        return std::unexpected(io_error(code));
    // The renames changed both folders, so both are synced before the move is reported as done;
    // the caller starts deleting on the strength of that answer.
    if (auto synced = files::sync_folder(*aside); !synced)
        return std::unexpected(synced.error());
    if (auto synced = files::sync_folder(folder); !synced)
        return std::unexpected(synced.error());
    return aside;
}

std::string entries_text(std::size_t count) {
    return fmt::format("{} {}", count, count == 1 ? "entry" : "entries");
}

}  // namespace

bool is_utf8(const std::filesystem::path& path) {
    return is_utf8_text(path.native());
}

// The file by which forget and forget_path recognise an entry. An image's project comes before its
// saved file, so an image with both is not found by its saved path. A screenshot that was only
// copied has neither and matches no path.
std::optional<std::filesystem::path> identifying_file(const RecentCapture& entry) {
    if (const auto* video = std::get_if<Video>(&entry.media))
        return video->path;
    const auto& image = std::get<Image>(entry.media);
    return image.project ? image.project : image.saved;
}

// The order matters: a damaged index and its unlisted pictures are moved away before the sweep,
// and the list is trimmed before it too, so that the sweep deletes the files of whatever the
// trimming dropped.
std::shared_ptr<RecentStore> RecentStore::open(std::filesystem::path folder, RecentLimits limits,
                                               std::shared_ptr<const core::time::Clock> clock) {
    Loaded loaded = load(folder / kIndexName);
    const auto now = clock->now();
    bool may_clean = true;
    if (loaded.failure) {
        auto aside = set_aside(folder, loaded.list, now);
        std::string outcome = "starting empty";
        if (!loaded.list.items().empty())
            outcome = aside ? fmt::format("set aside in {}, {} left out",
                                          aside->filename().native(), entries_text(loaded.left_out))
                            : fmt::format("{} left out", entries_text(loaded.left_out));
        if (loaded.unreadable)
            log::warn(kTarget, "cannot read recent captures: {}; {}", *loaded.failure, outcome);
        else
            log::warn(kTarget, "recent captures index is invalid ({}); {}", *loaded.failure,
                      outcome);
        if (aside) {
            log::info(kTarget, "the recent captures index was set aside in {}", aside->native());
        } else {
            // Nothing may be deleted while the old index and its pictures are still in place; the
            // entries that read stay listed, so a later save keeps them.
            log::warn(kTarget, "could not set aside the recent captures index: {}", aside.error());
            may_clean = false;
        }
    }
    auto store = std::shared_ptr<RecentStore>(
        new RecentStore(std::move(folder), std::move(loaded.list), std::move(clock)));
    // Not yet shared: the lock is taken only for the form of it.
    {
        std::lock_guard lock(store->list_mutex_);
        // Ids are collected first and removed afterwards, since removing an entry while walking
        // items() would change the sequence being walked.
        std::vector<std::uint32_t> gone;
        for (const auto& item : store->list_.items())
            if (!store->media_exists(item))
                gone.push_back(item.id);
        // Neither these removals nor the evictions by the new limits call remove_files: the sweep
        // below clears pictures and thumbnails whose ids are no longer listed. Without a sweep
        // those files simply stay.
        for (std::uint32_t id : gone)
            (void)store->list_.remove(id);
        (void)store->list_.set_limits(limits, now);
    }
    if (!may_clean)
        return store;
    store->sweep();
    // Writing the index needs the folder. Until a first capture has created it there is nothing to
    // save, and start-up does not create it.
    if (is_folder(store->folder_))
        store->save();
    return store;
}

// Deletes pictures and thumbnails that no entry names, such as a PNG left when the program stopped
// between writing it and saving the index. It must run before the store is shared: insert_image
// writes its picture before listing the id, and a sweep in that gap would delete it.
void RecentStore::sweep() {
    std::error_code code;
    std::filesystem::remove_all(folder_ / kOldThumbnailFolder, code);
    if (code && code != std::errc::no_such_file_or_directory)
        log::warn(kTarget, "could not delete {}: {}", (folder_ / kOldThumbnailFolder).native(),
                  io_error(code));
    std::set<std::uint32_t> listed;
    {
        std::lock_guard lock(list_mutex_);
        for (const auto& item : list_.items())
            listed.insert(item.id);
    }
    // In the thumbnail folder everything without a listed id goes. In the store's own folder only
    // PNG files are considered, which spares index.json, the thumbnail folder and the set-aside
    // folders.
    auto sweep_folder = [&](const std::filesystem::path& folder, bool only_png) {
        std::error_code listing;
        for (std::filesystem::directory_iterator it(folder, listing), end; !listing && it != end;
             it.increment(listing)) {
            const auto& path = it->path();
            std::error_code kind;
            if (only_png && (path.extension() != ".png" || it->is_directory(kind)))
                continue;
            auto id = parse_id(path.stem());
            if (!id || !listed.contains(*id))
                delete_file(path);
        }
    };
    sweep_folder(folder_ / kThumbnailFolder, false);
    sweep_folder(folder_, true);
}

// Takes list_mutex_ itself, so callers release it first. Failures are only logged: the change
// stays in memory and the next successful save writes it.
void RecentStore::save() {
    // Held from reading the list to the final sync. Otherwise two saves could share the temporary
    // file, or an older text could replace a newer one.
    std::lock_guard saving(save_mutex_);
    std::string bytes;
    bytes.reserve(128);
    {
        std::lock_guard lock(list_mutex_);
        if (auto written = json::write_to(bytes, list_); !written) {
            log::warn(kTarget, "could not save the recent captures index: {}",
                      written.error().text());
            return;
        }
    }
    // The new text is written beside the index and renamed over it, so a failure or a stop before
    // the rename leaves the previous index whole. The folder sync then makes the rename itself
    // durable.
    const auto temporary = folder_ / kTempIndexName;
    auto written = write_durably(temporary, files::as_bytes(bytes));
    std::error_code code;
    if (written)
        std::filesystem::rename(temporary, folder_ / kIndexName, code);
    if (written && code)
        written = std::unexpected(io_error(code));
    if (written)
        written = files::sync_folder(folder_);
    if (!written)
        log::warn(kTarget, "could not save the recent captures index: {}", written.error());
}

std::vector<RecentCapture> RecentStore::snapshot() const {
    std::lock_guard lock(list_mutex_);
    return list_.items();
}

std::optional<RecentCapture> RecentStore::get(std::uint32_t id) const {
    std::lock_guard lock(list_mutex_);
    const RecentCapture* found = list_.get(id);
    return found ? std::optional(*found) : std::nullopt;
}

RecentLimits RecentStore::limits() const {
    std::lock_guard lock(list_mutex_);
    return list_.limits();
}

std::filesystem::path RecentStore::png_path(std::uint32_t id) const {
    return folder_ / fmt::format("{}.png", id);
}

IoResult<std::vector<std::uint8_t>> RecentStore::read_png(std::uint32_t id) const {
    return read_file(png_path(id), kPictureLimit);
}

std::filesystem::path RecentStore::thumbnail_path(std::uint32_t id) const {
    return folder_ / kThumbnailFolder / fmt::format("{}.png", id);
}

IoResult<std::vector<std::uint8_t>> RecentStore::read_thumbnail(std::uint32_t id) const {
    return read_file(thumbnail_path(id), kPictureLimit);
}

IoResult<void> RecentStore::create_folder() const {
    std::error_code code;
    std::filesystem::create_directories(folder_, code);
    if (code)
        return std::unexpected(io_error(code));
    return {};
}

// Returns the new id; the id in the passed entry is not used. The list is locked twice, to reserve
// the id and to insert, and left free in between so that readers do not wait for the picture to
// reach the disk. Failing after the reservation deletes the picture and lists nothing.
IoResult<std::uint32_t> RecentStore::insert_image(std::span<const std::uint8_t> png,
                                                  RecentCapture entry) {
    if (auto checked = check_texts(entry); !checked)
        return std::unexpected(checked.error());
    if (auto created = create_folder(); !created)
        return std::unexpected(created.error());
    core::Result<std::uint32_t> id;
    {
        std::lock_guard lock(list_mutex_);
        id = list_.reserve_id();
    }
    if (!id)
        return std::unexpected(IoError(ErrorKind::Other, id.error().text()));
    // On disk before the index can name it.
    auto written = write_durably(png_path(*id), std::as_bytes(png));
    if (!written) {
        delete_file(png_path(*id));
        return std::unexpected(written.error());
    }
    if (auto synced = files::sync_folder(folder_); !synced) {
        delete_file(png_path(*id));
        return std::unexpected(synced.error());
    }
    std::vector<RecentCapture> evicted;
    {
        std::lock_guard lock(list_mutex_);
        evicted = list_.insert(*id, std::move(entry.info), std::move(entry.media), entry.width,
                               entry.height, clock_->now());
    }
    // Adding a capture can push others out of the list. Their files go before the save; if the
    // program stops in between, the next open drops the entries whose content is gone.
    for (const auto& gone : evicted)
        remove_files(gone);
    save();
    return *id;
}

// Nothing is written between reserving the id and inserting, so both happen under one lock. The
// recording stays at its own path and only that path is kept, hence the check up front: open would
// drop an entry whose path is no .movo file.
IoResult<std::uint32_t> RecentStore::insert_video(RecentCapture entry) {
    const auto* video = std::get_if<Video>(&entry.media);
    if (!video || !is_project_file(video->path))
        return std::unexpected(
            IoError(ErrorKind::InvalidInput, "Recent videos must be .movo project files"));
    if (auto checked = check_texts(entry); !checked)
        return std::unexpected(checked.error());
    if (auto created = create_folder(); !created)
        return std::unexpected(created.error());
    std::vector<RecentCapture> evicted;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(list_mutex_);
        auto reserved = list_.reserve_id();
        if (!reserved)
            return std::unexpected(IoError(ErrorKind::Other, reserved.error().text()));
        id = *reserved;
        evicted = list_.insert(id, std::move(entry.info), std::move(entry.media), entry.width,
                               entry.height, clock_->now());
    }
    for (const auto& gone : evicted)
        remove_files(gone);
    save();
    return id;
}

// Runs the change under list_mutex_, so it must not call a store method that takes that lock.
// Success means that the path could be kept; it tells neither whether an entry changed nor whether
// the save reached the disk.
template <typename Change>
IoResult<void> RecentStore::mark(const std::filesystem::path& path, Change change) {
    if (!is_utf8(path))
        return std::unexpected(not_utf8(path));
    bool changed = false;
    {
        std::lock_guard lock(list_mutex_);
        changed = change(list_);
    }
    if (changed)
        save();
    return {};
}

IoResult<void> RecentStore::mark_saved(std::uint32_t id, const std::filesystem::path& path) {
    return mark(path, [&](RecentCaptures& list) { return list.mark_saved(id, path); });
}

IoResult<void> RecentStore::mark_image_project(std::uint32_t id,
                                               const std::filesystem::path& path) {
    // Reports a change each time, so every call with an acceptable path saves the index.
    return mark(path, [&](RecentCaptures& list) {
        list.mark_image_project(id, path);
        return true;
    });
}

// Replaces the stored picture of each image entry that belongs to the project. The index holds no
// picture data, so no save is needed.
void RecentStore::update_preview(const std::filesystem::path& project,
                                 std::span<const std::uint8_t> png) {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(list_mutex_);
        for (const auto& item : list_.items())
            if (const auto* image = std::get_if<Image>(&item.media);
                image && image->project == project)
                ids.push_back(item.id);
    }
    for (std::uint32_t id : ids) {
        auto written = pimo_capture_project_storage::image::write_image_export(png_path(id),
                                                                               std::as_bytes(png));
        if (!written)
            log::warn(kTarget, "image preview: {}", written.error());
        // The thumbnail shows the earlier picture, so it goes even when writing the new one
        // failed.
        delete_file(thumbnail_path(id));
    }
}

// Taking the entry out under the lock decides who owns the clean-up: of two calls with the same
// id, one gets the entry and deletes its files, the other gets nothing.
std::optional<RecentCapture> RecentStore::remove(std::uint32_t id) {
    std::optional<RecentCapture> removed;
    {
        std::lock_guard lock(list_mutex_);
        removed = list_.remove(id);
    }
    if (!removed)
        return std::nullopt;
    remove_files(*removed);
    save();
    return removed;
}

// Removes the first entry with this path. The lock is released before remove, which takes it
// again, so another thread may remove the entry in between; the id is returned only if this call
// removed it.
std::optional<std::uint32_t> RecentStore::forget(const std::filesystem::path& path) {
    std::optional<std::uint32_t> id;
    {
        std::lock_guard lock(list_mutex_);
        for (const auto& item : list_.items())
            if (identifying_file(item) == path) {
                id = item.id;
                break;
            }
    }
    if (id && remove(*id))
        return id;
    return std::nullopt;
}

void RecentStore::forget_path(const std::filesystem::path& path) {
    // Walks a copy, because remove takes the lock and changes the list. Each match is removed and
    // saved on its own.
    for (const auto& item : snapshot())
        if (identifying_file(item) == path)
            (void)remove(item.id);
}

void RecentStore::settle(const std::vector<RecentCapture>& evicted) {
    for (const auto& gone : evicted)
        remove_files(gone);
    if (!evicted.empty() && is_folder(folder_))
        save();
}

bool RecentStore::expire() {
    std::vector<RecentCapture> evicted;
    {
        std::lock_guard lock(list_mutex_);
        evicted = list_.expire(clock_->now());
    }
    settle(evicted);
    return !evicted.empty();
}

// Changes the limits in two steps. If the new limits would drop screenshots with no file of the
// user's on disk and remove_unsaved is false, it returns their number with the limits untouched,
// and the caller can ask and call again. Say a recording, a saved screenshot and a copied one
// would go: unsaved is 1. Called with remove_unsaved true, it stores the limits, drops all three
// and returns unsaved 0 and saved true.
core::Result<LimitsChange> RecentStore::change_limits(
    RecentLimits limits, bool remove_unsaved,
    const std::function<core::Result<void>(RecentLimits)>& persist) {
    std::lock_guard changing(limits_mutex_);
    LimitsChange change;
    // Entries already past the present limits leave first, so the count below covers only what the
    // new limits would drop. This holds even when the call then stops to ask or persist fails.
    change.changed = expire();
    std::vector<RecentCapture> would_go;
    {
        // evicted_by gives pointers into the list, so the entries are copied while the lock is
        // held; the disk checks then run without it.
        std::lock_guard lock(list_mutex_);
        for (const RecentCapture* item : list_.evicted_by(limits, clock_->now()))
            would_go.push_back(*item);
    }
    for (const auto& item : would_go) {
        const auto* image = std::get_if<Image>(&item.media);
        if (!image)
            continue;
        const auto& file = image->project ? image->project : image->saved;
        // The count stops at kIdsRanOut instead of going past it.
        if (!(file && exists_on_disk(*file)) && change.unsaved != core::recent::kIdsRanOut)
            ++change.unsaved;
    }
    if (change.unsaved != 0 && !remove_unsaved)
        return change;
    change.unsaved = 0;
    // The limits are stored before the list is touched. If that fails, the list keeps its old
    // limits and no capture is lost to the new ones.
    if (auto stored = persist(limits); !stored)
        return std::unexpected(stored.error());
    std::vector<RecentCapture> evicted;
    {
        std::lock_guard lock(list_mutex_);
        evicted = list_.set_limits(limits, clock_->now());
    }
    settle(evicted);
    change.saved = true;
    return change;
}

// An image with a project depends on the project file alone. Without one it depends on the store's
// PNG, even if the user's saved copy still exists.
bool RecentStore::media_exists(const RecentCapture& entry) const {
    if (const auto* video = std::get_if<Video>(&entry.media))
        return is_project_file(video->path);
    const auto& image = std::get<Image>(entry.media);
    if (image.project)
        return is_project_file(*image.project);
    return is_plain_file(png_path(entry.id));
}

// Deletes only the store's own files. Recordings, projects and saved images belong to the user and
// stay.
void RecentStore::remove_files(const RecentCapture& entry) const {
    delete_file(thumbnail_path(entry.id));
    if (!entry.media.is_video())
        delete_file(png_path(entry.id));
}

// A file that is already gone is no failure, so clean-up can be repeated. Other errors are logged
// and the caller carries on.
void RecentStore::delete_file(const std::filesystem::path& path) {
    std::error_code code;
    std::filesystem::remove(path, code);
    if (code && code != std::errc::no_such_file_or_directory)
        log::warn(kTarget, "could not delete {}: {}", path.native(), io_error(code));
}

}  // namespace pimo_capture_lib::recent
