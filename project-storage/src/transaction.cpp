/*
 * Makes an in-place save of a document recoverable after an interruption. Before the document is
 * touched, save_in_place copies its old central directory into the workspace and then writes a
 * journal with the old length, the offset of that directory and hashes of the old and new edits.
 * The caller then appends the snapshot and calls forget, or calls recover when the append fails.
 * recover compares the document with the journal and keeps the new state, restores the old one, or
 * sets the journal aside when the document has moved on. The journal's presence is what marks a
 * save as unsettled.
 */
#include "project-storage/src/transaction.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/digest.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage::transaction {

namespace fs = std::filesystem;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_project_storage::transaction";
// The reasons for setting a journal aside go to the log only; callers see an outcome or an error
// instead.
constexpr std::string_view kReplaced = "the project was replaced after an interrupted save";
constexpr std::string_view kSavedElsewhere = "another save was committed after an interrupted one";
constexpr std::string_view kIndexGone = "the saved index of an interrupted save is missing";
constexpr std::size_t kCopyChunk = 128 * 1024;

// Takes digits from the lowest up, each put in front of the last. The do-while makes zero come out
// as "0" instead of an empty string.
std::string decimal(workspace::u128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// Copies `count` bytes of `source` from `from` into `destination` at `to`; fails with `short_text`
// when the source ends first.
IoResult<void> copy_range(int source, std::uint64_t from, int destination, std::uint64_t to,
                          std::uint64_t count, std::string_view short_text) {
    // The buffer is never larger than the range: 300 KiB goes through in chunks of 128, 128 and 44
    // KiB. A zero count gives an empty buffer, and the loop does not run.
    std::vector<std::byte> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyChunk)));
    for (std::uint64_t done = 0; done < count;) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffer.size()));
        auto got = files::read_at(source, std::span(buffer).first(want), from + done);
        if (!got)
            return std::unexpected(got.error());
        if (*got < want)
            return fail_invalid_data(short_text);
        if (auto written =
                files::write_all_at(destination, std::span(buffer).first(want), to + done);
            !written)
            return written;
        done += want;
    }
    return {};
}

// A read error keeps its kind, because recover takes NotFound to mean that no save is pending. A
// journal that exists but does not parse becomes invalid data, so it is not mistaken for a missing
// one.
IoResult<Journal> read_journal(const fs::path& workspace) {
    auto text = workspace::read_record_file(workspace / workspace::kJournalFile);
    if (!text)
        return std::unexpected(text.error());
    auto journal = json::read<Journal>(*text);
    if (!journal)
        return fail_invalid_data(journal.error().text());
    return std::move(*journal);
}

// The outcome is reported only once the journal is gone; if it cannot be removed, the caller gets
// that error instead.
IoResult<Recovery> settle(const fs::path& workspace, Recovery outcome) {
    if (auto forgotten = forget(workspace); !forgotten)
        return std::unexpected(forgotten.error());
    return outcome;
}

// Leaves the document as it stands and moves the journal and the saved index out of the way, so
// the next recover finds nothing pending.
IoResult<Recovery> abandon(const fs::path& workspace, std::string_view reason) {
    if (auto moved = set_aside(workspace, reason); !moved)
        return std::unexpected(moved.error());
    return Recovery::SetAside;
}

// Whether the document still stands exactly where the save found it: its previous edit, its old
// length and its central directory where it began.
bool is_untouched(const archive::OpenedArchive& archive, const Journal& journal,
                  std::uint64_t length) {
    // A directory start that cannot be found counts as touched, which sends recover on to the
    // saved index.
    auto start = archive::central_directory_start(archive);
    return length == journal.length && start && *start == journal.offset;
}

// Writes the saved index back at `offset`, cuts the document to its old length and flushes it.
IoResult<void> roll_back(const fs::path& document, const Journal& journal, int index,
                         std::uint64_t index_length) {
    auto file = files::File::open(document, O_RDWR);
    if (!file)
        return std::unexpected(file.error());
    // The index goes back before the cut. With offset 1000 and length 1200, 200 bytes are written
    // at 1000, then the file is cut at 1200. The journal and the saved index are not changed here,
    // so after a failure at any step the same roll-back can be run again.
    if (auto copied = copy_range(index, 0, file->fd(), journal.offset, index_length,
                                 "Invalid recovery index");
        !copied)
        return copied;
    if (::ftruncate(file->fd(), static_cast<off_t>(journal.length)) != 0)
        return fail_errno();
    if (auto synced = files::full_sync(file->fd()); !synced)
        return synced;
    if (auto closed = file->close(); !closed)
        return closed;
    // The restored document must open and yield its descriptor before the caller deletes the
    // journal and the saved index, the only means of trying again.
    auto reopened = archive::open(document);
    if (!reopened)
        return std::unexpected(reopened.error());
    if (auto descriptor = archive::read_descriptor(*reopened); !descriptor)
        return std::unexpected(descriptor.error());
    return {};
}

}  // namespace

// A journal is read back by a later recover, possibly in another run of the program, so these
// field names are an on-disk format.
void json_form(json::Record<Journal>& form) {
    form.type("Journal", "pimo_capture_project_storage::transaction").keep_field_names();
    form.field("offset", &Journal::offset);
    form.field("length", &Journal::length);
    form.field("prefix_hash", &Journal::prefix_hash);
    form.field("revision", &Journal::revision);
    form.field("previous_revision", &Journal::previous_revision);
    form.field("previous_hash", &Journal::previous_hash);
    form.field("desired_hash", &Journal::desired_hash);
}

IoResult<json::Value> parse_edit(std::string_view text) {
    auto value = json::Value::parse(text);
    if (!value)
        return fail_invalid_data(value.error().text());
    return std::move(*value);
}

// Both the stored snapshot and the hashes are made from this one form, so an edit that is parsed
// and written again still compares equal to its recorded hash.
std::string snapshot_bytes(const json::Value& edit) {
    std::string out;
    json::Writer writer(out);
    writer.value(edit);
    return out;
}

// A missing edit hashes as JSON null, so a document without an edit and one whose edit is null
// count as the same state.
IoResult<std::string> edit_hash(std::optional<std::string_view> edit) {
    auto value = parse_edit(edit.value_or("null"));
    if (!value)
        return std::unexpected(value.error());
    return digest::sha256_hex(snapshot_bytes(*value));
}

// Hashes at most `kPrefixBytes` from the start and nothing at or past `offset`, where the append
// rewrites the index. The value therefore stays the same through an interrupted save and
// identifies the document.
IoResult<std::string> prefix_hash(int fd, std::uint64_t offset) {
    std::vector<std::byte> prefix(static_cast<std::size_t>(std::min(offset, kPrefixBytes)));
    auto got = files::read_at(fd, prefix, 0);
    if (!got)
        return std::unexpected(got.error());
    digest::Sha256 hash;
    hash.update(std::span(prefix).first(*got));
    return hash.hex();
}

// Any failure gives nothing instead of an error: after an interrupted append an unreadable
// document is an expected case, which recover answers with the saved index.
std::optional<ArchiveState> archive_state(const archive::OpenedArchive& archive) {
    auto descriptor = archive::read_descriptor(archive);
    if (!descriptor)
        return std::nullopt;
    auto edit = archive::read_current_edit(archive);
    if (!edit)
        return std::nullopt;
    auto hash = edit_hash(*edit);
    if (!hash)
        return std::nullopt;
    return ArchiveState{.revision = descriptor->edit, .hash = std::move(*hash)};
}

// Only reads the document; the append itself is the caller's next step, and must wait until this
// has succeeded.
IoResult<void> save_in_place(const fs::path& document, const fs::path& workspace,
                             std::string_view name, std::string_view snapshot) {
    auto archive = archive::open(document);
    if (!archive)
        return std::unexpected(archive.error());
    auto offset = archive::central_directory_start(*archive);
    if (!offset)
        return std::unexpected(offset.error());
    auto descriptor = archive::read_descriptor(*archive);
    if (!descriptor)
        return std::unexpected(descriptor.error());
    auto current = archive::read_current_edit(*archive);
    if (!current)
        return std::unexpected(current.error());
    auto previous_hash = edit_hash(*current);
    if (!previous_hash)
        return std::unexpected(previous_hash.error());

    auto file = files::File::open(document, O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    auto length = file->size();
    if (!length)
        return std::unexpected(length.error());
    // A length at or below the offset gives zero here instead of wrapping round to a huge unsigned
    // value.
    std::uint64_t index_length = *length > *offset ? *length - *offset : 0;
    if (index_length > kMaxPreviousIndex)
        return fail_invalid_data("Archive index exceeds the recovery limit");
    auto prefix = prefix_hash(file->fd(), *offset);
    if (!prefix)
        return std::unexpected(prefix.error());
    // The snapshot is parsed for its hash, so text that is not JSON is refused before anything is
    // written to the workspace.
    auto desired_hash = edit_hash(snapshot);
    if (!desired_hash)
        return std::unexpected(desired_hash.error());

    // The temporary file is created in the workspace itself, so that moving it to its final name
    // is a rename within one folder.
    auto index = files::TempFile::create_in(workspace, 0600);
    if (!index)
        return std::unexpected(index.error());
    if (auto copied = copy_range(file->fd(), *offset, index->file().fd(), 0, index_length,
                                 "Archive size differs from its index");
        !copied)
        return copied;
    // The contents must be on disk before the rename, or a crash could leave the final name on an
    // incomplete index.
    if (auto synced = files::full_sync(index->file().fd()); !synced)
        return synced;
    // Both renames flush the workspace folder, so the journal is on disk before the document
    // is touched.
    if (auto placed = index->replace(workspace / workspace::kPreviousIndexFile); !placed)
        return placed;

    Journal journal{
        .offset = *offset,
        .length = *length,
        .prefix_hash = std::move(*prefix),
        .revision = std::string(name),
        .previous_revision = descriptor->edit,
        .previous_hash = std::move(*previous_hash),
        .desired_hash = std::move(*desired_hash),
    };
    auto text = json::write(journal);
    if (!text)
        return fail_invalid_data(text.error().text());
    // The journal comes last because recover acts on it alone. An interruption before this point
    // leaves at most a stray index, which reads as Clean and is replaced by the next save.
    return workspace::write_json(workspace / workspace::kJournalFile, *text);
}

// Checks run from cheap to costly: is a save pending, is this still the same document, which edit
// does it hold, and only then is anything written to it. The caller should hold the workspace, as
// save_edit does, so that no other save runs in between.
IoResult<Recovery> recover(const fs::path& document, const fs::path& workspace) {
    auto journal = read_journal(workspace);
    if (!journal) {
        if (journal.error().kind() == ErrorKind::NotFound)
            return Recovery::Clean;
        return std::unexpected(journal.error());
    }

    // Read-only until a roll-back is due, so that a document that cannot be written (a read-only
    // file or volume) still opens when it was never touched.
    auto file = files::File::open(document, O_RDONLY);
    if (!file)
        return std::unexpected(file.error());
    auto length = file->size();
    if (!length)
        return std::unexpected(length.error());
    // A document shorter than the journaled offset has lost bytes the append does not touch, so it
    // cannot be the one that was being saved.
    if (*length < journal->offset)
        return abandon(workspace, kReplaced);
    auto prefix = prefix_hash(file->fd(), journal->offset);
    if (!prefix)
        return std::unexpected(prefix.error());
    if (*prefix != journal->prefix_hash)
        return abandon(workspace, kReplaced);

    std::optional<ArchiveState> state;
    // Failing to open is not an error here: a half-written index can cause it, and `state` then
    // stays empty so that the roll-back is tried.
    if (auto archive = archive::open(document)) {
        state = archive_state(*archive);
        if (state) {
            // Both the snapshot name and the hash must match, so another edit stored under the
            // same name is not taken for this save.
            if (state->revision == journal->revision && state->hash == journal->desired_hash)
                return settle(workspace, Recovery::Committed);
            // The document is readable but holds neither the new edit nor the old one. Rolling
            // back would destroy a save made since, so the journal gives way.
            if (state->revision != journal->previous_revision ||
                state->hash != journal->previous_hash)
                return abandon(workspace, kSavedElsewhere);
            // The old edit can still be current although the file has changed: journaled at 1200
            // bytes and now 1500, it is not untouched and goes on to the roll-back.
            if (is_untouched(*archive, *journal, *length))
                return settle(workspace, Recovery::Untouched);
        }
    }

    auto index = files::File::open(workspace / workspace::kPreviousIndexFile, O_RDONLY);
    if (!index) {
        // Without the old index nothing can be restored: a document that still reads as before
        // the save is left as it is; anything else keeps failing until someone looks at it.
        if (index.error().kind() != ErrorKind::NotFound)
            return std::unexpected(index.error());
        if (state)
            return settle(workspace, Recovery::Untouched);
        if (auto moved = set_aside(workspace, kIndexGone); !moved)
            return std::unexpected(moved.error());
        return std::unexpected(index.error());
    }
    auto index_length = index->size();
    if (!index_length)
        return std::unexpected(index_length.error());
    // The saved index has to fill exactly the gap between offset and old length: 1000 and 1200
    // demand 200 bytes. The first test keeps the subtraction from wrapping.
    if (journal->length < journal->offset || *index_length != journal->length - journal->offset)
        return fail_invalid_data("Invalid recovery index");
    // On failure the journal stays in place, so the next recover starts the roll-back over.
    if (auto restored = roll_back(document, *journal, index->fd(), *index_length); !restored)
        return std::unexpected(restored.error());
    return settle(workspace, Recovery::RolledBack);
}

IoResult<void> set_aside(const fs::path& workspace, std::string_view reason) {
    fs::path folder = workspace / workspace::kAbandonedFolder;
    std::error_code made;
    fs::create_directories(folder, made);
    if (made)
        return std::unexpected(IoError::from_errno(made.value()));
    // One stamp names both files, which keeps a journal and its index recognisable as a pair among
    // earlier ones.
    std::string stamp = decimal(workspace::now_ns());
    fs::path journal = workspace / workspace::kJournalFile;
    if (::rename(journal.c_str(), (folder / (stamp + ".json")).c_str()) != 0)
        return fail_errno();
    fs::path index = workspace / workspace::kPreviousIndexFile;
    // The index may already be missing, as when recover sets a journal aside for that very reason;
    // the journal itself must exist.
    if (::rename(index.c_str(), (folder / (stamp + ".bin")).c_str()) != 0 && errno != ENOENT)
        return fail_errno();
    log::warn(kLogTarget, "set aside an interrupted save's recovery: {}", reason);
    return {};
}

IoResult<void> forget(const fs::path& workspace) {
    fs::path journal = workspace / workspace::kJournalFile;
    // The journal goes first: if interrupted here, a stray index is left that recover ignores. The
    // other order could leave a journal without the index a roll-back needs. A missing journal is
    // an error, a missing index is not.
    if (::unlink(journal.c_str()) != 0)
        return fail_errno();
    return workspace::remove_file_if_present(workspace / workspace::kPreviousIndexFile);
}

}  // namespace pimo_capture_project_storage::transaction
