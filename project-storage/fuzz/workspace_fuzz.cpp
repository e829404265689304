// Feeds arbitrary bytes as what a document's workspace holds when the document is next opened: the
// save journal `transaction.json`, the old index `previous-index.bin`, the record `workspace.json`
// and the document itself, in that order (see `pimo_fuzz::parts`; an empty part is a missing file).
// A journal that reads gets its empty hashes filled in from the document, so that recovery gets
// past them. Recovery settles every journal it reports on, leaves the document as it was unless it
// rolls it back to a length that opens, and keeps a journal it sets aside; opening then never
// crashes.
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fuzz/scratch.hpp"
#include "core/src/json.hpp"
#include "project-storage/src/archive.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/store.hpp"
#include "project-storage/src/transaction.hpp"
#include "project-storage/src/workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = pimo_capture_core::json;
namespace storage = pimo_capture_project_storage;
namespace transaction = storage::transaction;
namespace workspace = storage::workspace;
using pimo_fuzz::check;

// The journal's text, with an empty prefix or previous hash replaced by the document's own.
std::string journal_text(std::string_view bytes, const fs::path& document) {
    auto journal = json::read<transaction::Journal>(bytes);
    if (!journal)
        return std::string(bytes);
    if (journal->prefix_hash.empty()) {
        if (auto file = storage::files::File::open(document, O_RDONLY))
            if (auto hash = transaction::prefix_hash(file->fd(), journal->offset))
                journal->prefix_hash = *hash;
    }
    if (journal->previous_hash.empty()) {
        if (auto archive = storage::archive::open(document))
            if (auto state = transaction::archive_state(*archive))
                journal->previous_hash = state->hash;
    }
    return json::write(*journal).value();
}

// The record's text, naming the document's own fingerprint when it names none.
std::string record_text(std::string_view bytes, const fs::path& document) {
    auto record = json::read<workspace::Workspace>(bytes);
    if (!record || record->fingerprint != workspace::Fingerprint{})
        return std::string(bytes);
    record->fingerprint = workspace::Fingerprint::of(document).value();
    return workspace::to_json(*record).value_or(std::string(bytes));
}

// Whether a file of `abandoned` holds exactly `bytes`.
bool is_kept_in(const fs::path& abandoned, std::string_view bytes) {
    std::error_code listed;
    for (const auto& entry : fs::directory_iterator(abandoned, listed))
        if (pimo_fuzz::read_file(entry.path()) == bytes)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pimo_fuzz::quiet_log();
    const auto files = pimo_fuzz::parts(pimo_fuzz::text_of(data, size), 4);
    const fs::path root = pimo_fuzz::fresh_folder("store");
    const fs::path document = pimo_fuzz::fresh_folder("documents") / "input.movo";
    pimo_fuzz::write_file(document, files[3]);
    const fs::path folder = workspace::workspace_dir(root, document).value();

    std::optional<std::string> journal;
    if (!files[0].empty()) {
        journal = journal_text(files[0], document);
        pimo_fuzz::write_file(folder / workspace::kJournalFile, *journal);
    }
    if (!files[1].empty())
        pimo_fuzz::write_file(folder / workspace::kPreviousIndexFile, files[1]);
    if (!files[2].empty())
        pimo_fuzz::write_file(folder / workspace::kRecordFile, record_text(files[2], document));

    const auto recovered = transaction::recover(document, folder);
    if (recovered) {
        check(!fs::exists(folder / workspace::kJournalFile));
        const auto after = pimo_fuzz::read_file(document);
        if (*recovered == transaction::Recovery::RolledBack) {
            const auto read = json::read<transaction::Journal>(*journal);
            check(after->size() == read->length);
            check(storage::archive::open(document).has_value());
        } else {
            check(after == files[3]);
        }
        if (*recovered == transaction::Recovery::SetAside)
            check(is_kept_in(folder / workspace::kAbandonedFolder, *journal));
    }

    storage::DocumentStore store(root);
    if (auto edit = store.load_edit(document); edit && *edit)
        check(json::Value::parse(**edit).has_value());
    return 0;
}
