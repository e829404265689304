/*
 * Gives a document a private folder named by the hash of its resolved path, and guards and
 * maintains what lies in it. An operation enters through hold_workspace, which finds or creates
 * the folder, locks it and then optionally locks the document. A finished extraction is made
 * current by writing a record that names its manifest; readers and the sweep find the extraction
 * through that record. The sweep visits the same folders under the same lock, removing old ones
 * whole and trimming the rest. State shared between calls lives on disk, so the locks are what
 * keeps operations apart.
 */
#include "project-storage/src/workspace.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/digest.hpp"

namespace pimo_capture_project_storage::workspace {

namespace fs = std::filesystem;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;

void FileLock::unlock() {
    if (file_.is_open())
        ::flock(file_.fd(), LOCK_UN);
}

// The lock held so far is released explicitly before its file is replaced; a defaulted assignment
// would skip unlock().
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        unlock();
        file_ = std::move(other.file_);
    }
    return *this;
}

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_project_storage";

// The key text: the document's canonical path, or for a document not there yet its canonical
// folder joined with its name.
IoResult<fs::path> key_path(const fs::path& document) {
    // Any stat failure, not just a missing file, leads to the folder route below.
    struct stat info;
    if (::stat(document.c_str(), &info) == 0)
        return files::resolve_path(document);
    auto folder = files::parent_folder(document, "Missing project folder");
    if (!folder)
        return std::unexpected(folder.error());
    // These names would not join to a child of the folder: "/a/b/" has an empty file name, and
    // ".." would lead out of it.
    fs::path name = document.filename();
    if (name.empty() || name == "." || name == "..")
        return fail_invalid_data("Missing project name");
    // The folder must exist, as just the last component may be missing. Once a regular file is
    // created under that name, its own resolved path is the same text, so the key does not change.
    auto resolved = files::resolve_path(*folder);
    if (!resolved)
        return std::unexpected(resolved.error());
    return *resolved / name;
}

// Takes over the open file; on failure it is closed on return. flock conflicts between separate
// opens even inside one process, so locking the same file twice fails here rather than nesting.
IoResult<FileLock> lock_file(files::File file) {
    int result;
    do {
        // LOCK_NB makes a held lock an immediate error; a signal is no verdict on the lock, so
        // EINTR tries again.
        result = ::flock(file.fd(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        std::string_view cause = errno == EWOULDBLOCK
                                     ? "lock acquisition failed because the operation would block"
                                     : "lock acquisition failed due to I/O error";
        return std::unexpected(
            IoError(ErrorKind::WouldBlock, "Project is in use: " + std::string(cause)));
    }
    return FileLock(std::move(file));
}

// lstat does not follow links, so a symbolic link to a folder gives false.
bool is_real_folder(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// None for a failed stat or a time before 1970, which would wrap to a huge value in the unsigned
// type. 2 s and 5 ns give 2,000,000,005.
std::optional<u128> modified_ns(const fs::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0)
        return std::nullopt;
    return u128(info.st_mtim.tv_sec) * 1'000'000'000 + u128(info.st_mtim.tv_nsec);
}

// Removes every folder of a workspace but the extraction in use and the set-aside journals.
void clean(const fs::path& workspace) {
    // The manifest is two levels below its extraction: from `.tmpAb12Cd/media.movo/manifest.json`
    // two parent steps give `.tmpAb12Cd`. Without a readable record nothing counts as in use, and
    // every extraction goes. The comparison below is by path text, so the record and the caller
    // must spell the workspace alike.
    std::optional<fs::path> in_use;
    if (auto record = read_workspace(workspace))
        in_use = record->source.parent_path().parent_path();
    std::error_code listed;
    fs::directory_iterator items(workspace, listed);
    if (listed)
        return;
    for (const fs::directory_entry& item : items) {
        const fs::path& path = item.path();
        if (!is_real_folder(path) || path.filename() == kAbandonedFolder ||
            (in_use && path == *in_use))
            continue;
        // A folder that cannot be removed is logged and the loop goes on to the next.
        std::error_code removed;
        fs::remove_all(path, removed);
        if (removed)
            log::warn(kLogTarget, "cannot remove an old project workspace: {}",
                      IoError::from_errno(removed.value()));
    }
}

void sweep_one(const fs::path& entry, u128 now) {
    std::error_code ignored;
    if (fs::exists(entry / kJournalFile, ignored))
        return;
    // A workspace is never a symbolic link; following one could empty a folder elsewhere.
    if (!is_real_folder(entry))
        return;
    // Held until return, so it covers both the removal and the cleaning.
    auto lock = lock_workspace(entry);
    if (!lock)
        return;
    // The age is that of the record, not of the folder. Testing `*modified < now` first keeps the
    // unsigned subtraction from wrapping for a record dated in the future. Eight days, 691,200 s,
    // exceeds the limit of 604,800 s; exactly seven days does not. A workspace without a record is
    // cleaned but kept.
    auto modified = modified_ns(entry / kRecordFile);
    if (modified && *modified < now && now - *modified > kMaxAgeNs) {
        fs::remove_all(entry, ignored);
        return;
    }
    clean(entry);
}

}  // namespace

void json_form(json::Record<Fingerprint>& form) {
    form.type("Fingerprint", "pimo_capture_project_storage").keep_field_names();
    form.field("size", &Fingerprint::size);
    form.field("modified_ns", &Fingerprint::modified_ns);
}

void json_form(json::Record<Workspace>& form) {
    form.type("Workspace", "pimo_capture_project_storage").keep_field_names();
    form.field("document", &Workspace::document);
    form.field("source", &Workspace::source);
    form.field("fingerprint", &Workspace::fingerprint);
}

IoResult<Fingerprint> Fingerprint::of(const fs::path& document) {
    struct stat info;
    if (::stat(document.c_str(), &info) != 0)
        return fail_errno();
    if (info.st_mtim.tv_sec < 0)
        return fail_invalid_data("modification time is before the Unix epoch");
    return Fingerprint{
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified_ns = u128(info.st_mtim.tv_sec) * 1'000'000'000 + u128(info.st_mtim.tv_nsec),
    };
}

IoResult<std::string> to_json(const Workspace& record) {
    auto text = json::write(record);
    if (!text)
        return fail_invalid_data(text.error().text());
    return std::move(*text);
}

// Hashes the path's bytes as given, so callers must resolve it first: two spellings would yield
// two workspaces.
std::string workspace_key(const fs::path& canonical) {
    return digest::sha256_hex(canonical.native());
}

IoResult<fs::path> workspace_dir(const fs::path& root, const fs::path& document) {
    auto key = key_path(document);
    if (!key)
        return std::unexpected(key.error());
    fs::path folder = root / kDocumentsFolder / workspace_key(*key);
    std::error_code made;
    fs::create_directories(folder, made);
    if (made)
        return std::unexpected(IoError::from_errno(made.value()));
    return folder;
}

IoResult<FileLock> lock_workspace(const fs::path& workspace) {
    auto file = files::File::open(workspace / kLockFile, O_RDWR | O_CREAT, 0666);
    if (!file)
        return std::unexpected(file.error());
    return lock_file(std::move(*file));
}

// Opened without O_CREAT, so a missing document is an error and is not created. The lock belongs
// to the file opened here, not to the path: a file later renamed over it is not locked.
IoResult<FileLock> lock_document(const fs::path& document) {
    auto file = files::File::open(document, O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    return lock_file(std::move(*file));
}

IoResult<HeldWorkspace> hold_workspace(const fs::path& root, const fs::path& document,
                                       DocumentLock document_lock) {
    auto folder = workspace_dir(root, document);
    if (!folder)
        return std::unexpected(folder.error());
    auto workspace_lock = lock_workspace(*folder);
    if (!workspace_lock)
        return std::unexpected(workspace_lock.error());
    // From here an early return releases the workspace lock through `held`. Members are destroyed
    // in reverse order, so the document lock goes before the workspace lock.
    HeldWorkspace held{.folder = std::move(*folder), .workspace_lock = std::move(*workspace_lock)};
    if (document_lock == DocumentLock::Take) {
        auto locked = lock_document(document);
        if (!locked)
            return std::unexpected(locked.error());
        held.document_lock.emplace(std::move(*locked));
    }
    return held;
}

IoResult<std::string> read_record_file(const fs::path& path) {
    // A record names a few paths and numbers.
    constexpr std::uint64_t kRecordLimit = 1024 * 1024;
    return files::read_stored_file(path, kRecordLimit);
}

std::optional<Workspace> read_workspace(const fs::path& workspace) {
    auto text = read_record_file(workspace / kRecordFile);
    if (!text)
        return std::nullopt;
    auto record = json::read<Workspace>(*text);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

// The document must exist, since its fingerprint is taken first. Rewriting the record also
// restarts the age that sweep_one measures.
IoResult<void> record_workspace(const fs::path& document, const fs::path& manifest,
                                const fs::path& workspace) {
    auto fingerprint = Fingerprint::of(document);
    if (!fingerprint)
        return std::unexpected(fingerprint.error());
    return write_json(
        workspace / kRecordFile,
        Workspace{.document = document, .source = manifest, .fingerprint = *fingerprint});
}

IoResult<void> write_json(const fs::path& target, std::string_view text) {
    return files::replace_file_atomically(target, files::as_bytes(text), "Missing metadata folder");
}

IoResult<void> write_json(const fs::path& target, const Workspace& record) {
    // Converted before the target is touched, so a record that cannot be written as JSON leaves
    // the previous one in place.
    auto text = to_json(record);
    if (!text)
        return std::unexpected(text.error());
    return write_json(target, *text);
}

IoResult<ExtractionFolder> ExtractionFolder::create_in(const fs::path& workspace) {
    auto folder = files::create_temp_folder(workspace, ".tmp");
    if (!folder)
        return std::unexpected(folder.error());
    return ExtractionFolder(std::move(*folder));
}

// Errors cannot be reported from here; a folder left behind is not named by the record, so a later
// sweep can remove it.
ExtractionFolder::~ExtractionFolder() {
    if (!is_kept_) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

ExtractionFolder::ExtractionFolder(ExtractionFolder&& other) noexcept
    : path_(std::move(other.path_)), is_kept_(other.is_kept_) {
    // Ownership moves with the path: without this the source's destructor could delete the folder
    // the new object now holds.
    other.is_kept_ = true;
}

IoResult<files::TempFile> sibling_temp_file(const fs::path& document) {
    auto folder = files::parent_folder(document, "Missing output folder");
    if (!folder)
        return std::unexpected(folder.error());
    auto temp = files::TempFile::create_in(*folder, 0666);
    if (!temp)
        return std::unexpected(temp.error());
    // Masking with 07777 drops the file type bits: mode 0100640 becomes 0640. With no existing
    // document the temporary file keeps the mode it was created with.
    struct stat existing;
    if (::stat(document.c_str(), &existing) == 0 &&
        ::fchmod(temp->file().fd(), existing.st_mode & 07777) != 0)
        return fail_errno();
    return temp;
}

void remove_empty_dir(const fs::path& folder) {
    // rmdir itself refuses a folder with contents, so no separate emptiness check is needed that
    // another process could outrun. Systems may report that refusal as ENOTEMPTY or EEXIST.
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST)
        return;
    log::warn(kLogTarget, "cannot remove {}: {}", folder.string(), IoError::from_errno(errno));
}

IoResult<void> remove_file_if_present(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return fail_errno();
    return {};
}

// The real-time clock counts from the same epoch as file modification times, which the sweep
// compares it with; a monotonic clock would not.
u128 now_ns() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return u128(now.tv_sec) * 1'000'000'000 + u128(now.tv_nsec);
}

// syncfs writes out the whole file system through one descriptor, so an extraction's files need
// not be opened and flushed singly.
IoResult<void> flush_file_system(const fs::path& folder) {
    auto dir = files::File::open(folder, O_RDONLY | O_DIRECTORY);
    if (!dir)
        return std::unexpected(dir.error());
    if (::syncfs(dir->fd()) != 0)
        return fail_errno();
    return {};
}

void sweep(const fs::path& root, u128 now) {
    std::error_code listed;
    fs::directory_iterator entries(root / kDocumentsFolder, listed);
    if (listed)
        return;
    // Advanced by hand because `++` throws on a read error, while increment() reports it and ends
    // the sweep quietly. One `now` serves all entries, so they are judged against the same moment.
    for (auto it = entries; it != fs::directory_iterator();) {
        sweep_one(it->path(), now);
        std::error_code next;
        it.increment(next);
        if (next)
            return;
    }
}

}  // namespace pimo_capture_project_storage::workspace
