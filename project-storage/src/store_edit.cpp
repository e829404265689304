// Edit saves: a new edit snapshot appended to the document in place under the save journal, or,
// once the snapshots grow too many or too large, the document rewritten whole from its working
// copy; the working copy follows the saved document.
#include <fmt/format.h>

#include <unordered_set>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/format.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/transaction.hpp"
#include "project-storage/src/workspace.hpp"

namespace pimo_capture_project_storage {

namespace fs = std::filesystem;
namespace json = pimo_capture_core::json;
namespace log = pimo_capture_core::log;

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_project_storage";

std::string snapshot_name(std::uint64_t revision) {
    return fmt::format("edits/{:020}.json", revision);
}

// The in-place snapshot's name: the entry count, or the next number no entry holds yet (a
// foreign archive may already use it).
std::string free_snapshot_name(const std::vector<zip::Entry>& entries) {
    std::unordered_set<std::string_view> names;
    for (const zip::Entry& entry : entries)
        names.insert(entry.name);
    std::uint64_t revision = entries.size();
    while (names.contains(snapshot_name(revision)))
        ++revision;
    return snapshot_name(revision);
}

// Whether the next save rewrites the document whole: too many or too large snapshots, or an
// archive that one more entry would take past what opening accepts.
bool needs_rewrite(const std::vector<zip::Entry>& entries) {
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    for (const zip::Entry& entry : entries) {
        if (entry.name.size() > format::kEditsFolder.size() &&
            entry.name.starts_with(format::kEditsFolder)) {
            ++count;
            // Capped so that sizes a foreign index declares cannot overflow the sum.
            total += std::min(entry.uncompressed_size, kRewriteSnapshotBytes);
        }
    }
    return count >= kRewriteSnapshots || total >= kRewriteSnapshotBytes ||
           entries.size() >= format::kMaxArchiveEntries;
}

IoResult<fs::path> media_folder(const workspace::Workspace& record) {
    if (!record.source.has_parent_path())
        return fail_invalid_data("Missing workspace");
    return record.source.parent_path();
}

// Builds the document anew from its working copy with the one snapshot revision 0, and moves it
// over the document.
IoResult<void> rewrite_whole(const fs::path& document, const workspace::Workspace& record,
                             std::string_view snapshot) {
    auto media = media_folder(record);
    if (!media)
        return std::unexpected(media.error());
    auto rewritten = workspace::sibling_temp_file(document);
    if (!rewritten)
        return std::unexpected(rewritten.error());
    if (auto packed = archive::pack_recording(*media, rewritten->file(),
                                              [](std::uint64_t, std::uint64_t) { return true; });
        !packed)
        return packed;
    if (auto appended = archive::append_edit(rewritten->path(), snapshot_name(0), snapshot);
        !appended)
        return appended;
    if (auto synced = files::full_sync(rewritten->file().fd()); !synced)
        return synced;
    return rewritten->replace(document);
}

// Records the document's fingerprint as it is now.
IoResult<void> record_fingerprint(const fs::path& document, const fs::path& workspace,
                                  workspace::Workspace record) {
    auto fingerprint = workspace::Fingerprint::of(document);
    if (!fingerprint)
        return std::unexpected(fingerprint.error());
    record.fingerprint = *fingerprint;
    return workspace::write_json(workspace / workspace::kRecordFile, record);
}

// Brings the working copy's `edit.json` and the recorded fingerprint in line with the document.
IoResult<void> refresh_workspace(const fs::path& document, const fs::path& workspace,
                                 const workspace::Workspace& record, const json::Value& edit) {
    auto media = media_folder(record);
    if (!media)
        return std::unexpected(media.error());
    fs::path edit_file = *media / format::kEditFile;
    auto written = edit.is_null()
                       ? workspace::remove_file_if_present(edit_file)
                       : files::replace_file_atomically(
                             edit_file, files::as_bytes(transaction::snapshot_bytes(edit)),
                             "Missing metadata folder");
    if (!written)
        return written;
    return record_fingerprint(document, workspace, record);
}

void refresh_after_save(const fs::path& document, const fs::path& workspace,
                        const workspace::Workspace& record, const json::Value& edit) {
    auto refreshed = refresh_workspace(document, workspace, record, edit);
    if (refreshed)
        return;
    log::warn(kLogTarget, "the project was saved, but its workspace could not follow: {}",
              refreshed.error());
    // Without a record the next opening extracts the document again.
    if (auto forgotten = workspace::remove_file_if_present(workspace / workspace::kRecordFile);
        !forgotten)
        log::error(kLogTarget, "cannot forget a stale project workspace: {}", forgotten.error());
}

// Appends the snapshot under the journal; a failed append is settled at once.
IoResult<void> save_in_place(const fs::path& document, const fs::path& workspace,
                             const workspace::Workspace& record, const std::string& name,
                             std::string_view snapshot,
                             const std::optional<archive::WriteFault>& fault) {
    if (auto prepared = transaction::save_in_place(document, workspace, name, snapshot); !prepared)
        return std::unexpected(prepared.error());
    auto appended = archive::append_edit(document, name, snapshot, fault);
    if (!appended) {
        auto recovered = transaction::recover(document, workspace);
        if (!recovered)
            return std::unexpected(recovered.error());
        if (*recovered == transaction::Recovery::Committed)
            return {};
        // Restored to the state the workspace matched: only its time changed. Failing to note
        // that costs the next save a reopening, so the append's error is what is reported.
        if (*recovered != transaction::Recovery::SetAside)
            (void)record_fingerprint(document, workspace, record);
        return std::unexpected(appended.error());
    }
    if (auto forgotten = transaction::forget(workspace); !forgotten)
        log::warn(kLogTarget, "cannot remove a committed save's journal: {}", forgotten.error());
    return {};
}

}  // namespace

IoResult<void> DocumentStore::save_edit(const fs::path& document,
                                        std::optional<std::string_view> edit,
                                        std::optional<archive::WriteFault> fault) {
    if (edit && edit->size() > format::kEditLimit)
        return fail_invalid_data("Project edit is too large");
    json::Value value;
    if (edit) {
        auto parsed = transaction::parse_edit(*edit);
        if (!parsed)
            return std::unexpected(parsed.error());
        value = std::move(*parsed);
    }

    auto guard = lock();
    auto held = workspace::hold_workspace(root_, document, workspace::DocumentLock::Take);
    if (!held)
        return std::unexpected(held.error());
    const fs::path& workspace_folder = held->folder;
    if (auto recovered = transaction::recover(document, workspace_folder); !recovered)
        return std::unexpected(recovered.error());

    auto record = workspace::read_workspace(workspace_folder);
    if (!record)
        return fail_invalid_data("Reopen the project to keep saving it");
    auto fingerprint = workspace::Fingerprint::of(document);
    if (!fingerprint)
        return std::unexpected(fingerprint.error());
    if (*fingerprint != record->fingerprint)
        return fail_invalid_data("Project changed outside Pimo; reopen it before saving");

    std::string name;
    bool is_rewrite = false;
    {
        auto archive = archive::open(document);
        if (!archive)
            return std::unexpected(archive.error());
        auto current = archive::read_current_edit(*archive);
        if (!current)
            return std::unexpected(current.error());
        auto current_value = transaction::parse_edit(current->value_or("null"));
        if (!current_value)
            return std::unexpected(current_value.error());
        if (*current_value == value)
            return {};
        name = free_snapshot_name(archive->entries());
        is_rewrite = needs_rewrite(archive->entries());
    }

    std::string snapshot = transaction::snapshot_bytes(value);
    if (is_rewrite) {
        if (auto rewritten = rewrite_whole(document, *record, snapshot); !rewritten)
            return rewritten;
    } else if (auto saved =
                   save_in_place(document, workspace_folder, *record, name, snapshot, fault);
               !saved) {
        return saved;
    }
    refresh_after_save(document, workspace_folder, *record, value);
    return {};
}

}  // namespace pimo_capture_project_storage
