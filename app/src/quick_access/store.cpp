/*
 * Takes a finished capture from a worker thread to a card on the main thread. `show` writes the
 * PNG and thumbnail, records the card under a new id, prunes the cache and queues `show_card`;
 * `on_card_action` later uses the id to open the project or forget the card. A record exists
 * before its card can appear and is erased when showing fails or the card goes; until then `show`
 * keeps its folder out of the prune. The mutex covers only short accesses to the records and the
 * opener and is released before any callback runs.
 */
#include "app/src/quick_access/store.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/src/json/utf8.hpp"
#include "core/src/json/writer.hpp"
#include "core/src/log.hpp"
#include "project-storage/src/image.hpp"

namespace pimo_capture_lib::quick_access {

namespace fs = std::filesystem;
namespace log = pimo_capture_core::log;
namespace cj = pimo_capture_core::json;

namespace {

constexpr std::string_view kTarget = "pimo_capture_lib::quick_access";

// The saved file's name comes first, then the project's with its extension changed: "shots/a.proj"
// gives "a.png".
fs::path card_file_name(const Capture& capture) {
    if (capture.saved)
        return capture.saved->filename();
    if (capture.project)
        return fs::path(*capture.project).replace_extension("png").filename();
    return "Screenshot.png";
}

// Writes the thumbnail beside the card's PNG; an error text when it cannot.
std::optional<std::string> write_thumbnail(const Capture& capture, const fs::path& file) {
    auto encoded = capture.image.shrink_to(kThumbnailSide).encode_png();
    if (!encoded)
        return encoded.error().display();
    // "thumbnail/preview.png" is spelled again in `show` and in the cache's size count, so the
    // three must change together. Lying inside the entry folder, it is removed with it.
    fs::path folder = file.parent_path() / "thumbnail";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return error.message();
    auto written = pimo_capture_project_storage::image::write_image_export(
        folder / "preview.png", std::as_bytes(std::span(*encoded)));
    if (!written)
        return written.error().message();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> card_description(std::uint32_t id, const Capture& capture,
                                            const fs::path& file, const fs::path& preview) {
    // JSON text must be UTF-8, while a Linux path may hold other bytes, so both paths are checked
    // before anything is written.
    if (!cj::utf8::is_valid(file.native()) || !cj::utf8::is_valid(preview.native()))
        return std::nullopt;
    const auto& area = capture.area.selection;
    std::string out =
        fmt::format("{{\"display\":{},\"editable\":{},\"file\":", capture.area.display,
                    capture.project ? "true" : "false");
    cj::append_string(out, file.native());
    out += fmt::format(",\"id\":{},\"message\":", id);
    cj::append_string(out, capture.saved ? "Saved" : "Copied to clipboard");
    out += ",\"preview\":";
    cj::append_string(out, preview.native());
    out += ",\"selection\":{\"height\":";
    cj::append_double(out, area.height);
    out += ",\"width\":";
    cj::append_double(out, area.width);
    out += ",\"x\":";
    cj::append_double(out, area.x);
    out += ",\"y\":";
    cj::append_double(out, area.y);
    // Appended as plain text, not through `fmt`, so these are two real braces: one ends the
    // selection, one the whole object.
    out += "}}";
    return out;
}

ToastText ShelfStore::toast_for(const Capture& capture) const {
    if (capture.saved)
        return {"Saved", ports_.display_path(*capture.saved)};
    return {"Copied to clipboard", std::nullopt};
}

// Hops to the main thread, where toasts have to be shown. When that fails too, only the log tells
// of it.
void ShelfStore::fall_back(const ToastText& toast) {
    auto failed = ports_.on_main([this, toast] { ports_.toast(toast.title, toast.detail); });
    if (failed)
        log::error(kTarget, "failed to show a toast: {}", *failed);
}

void ShelfStore::show(const Capture& capture) {
    auto toast = toast_for(capture);
    auto fail = [&](const std::string& why) {
        log::warn(kTarget, "screenshot quick access: {}", why);
        fall_back(toast);
    };
    auto file = export_png(cache_, capture.png, card_file_name(capture));
    if (!file)
        return fail(file.error().message());
    if (auto failed = write_thumbnail(capture, *file))
        return fail(*failed);
    // The atomic counter gives captures shown from several workers different ids; a card that
    // fails later leaves a gap.
    std::uint32_t id = next_id_.fetch_add(1);
    auto description =
        card_description(id, capture, *file, file->parent_path() / "thumbnail" / "preview.png");
    if (!description)
        return fail("the cache path is not UTF-8");
    {
        // Recorded before the prune, so that `live_files` includes this card, and before the card
        // is queued, so that an early report finds it.
        std::lock_guard lock(mutex_);
        cards_[id] = {*file, capture.project};
    }
    cache_.prune(live_files(), std::chrono::system_clock::now());
    // The queued call keeps a shared store alive: one dropped meanwhile must not be reached.
    auto scheduled =
        ports_.on_main([this, owner = weak_from_this().lock(), description = *description, id,
                        toast] { show_card(description, id, toast); });
    // Nothing was queued, so no report will come to remove the record; erasing it here lets a
    // later prune take the files.
    if (scheduled) {
        {
            std::lock_guard lock(mutex_);
            cards_.erase(id);
        }
        fail(*scheduled);
    }
}

void ShelfStore::show_card(const std::string& description, std::uint32_t id,
                           const ToastText& toast) {
    // Called without the mutex, because a report made during the call would lock it in
    // `on_card_action`.
    if (ports_.show_native(description))
        return;
    {
        std::lock_guard lock(mutex_);
        cards_.erase(id);
    }
    // Already on the main thread, so the toast needs no hop through `fall_back`.
    ports_.toast(toast.title, toast.detail);
}

void ShelfStore::on_card_action(std::uint32_t id, std::uint32_t action) {
    if (action == kCardGone) {
        std::lock_guard lock(mutex_);
        cards_.erase(id);
        return;
    }
    // Edits are refused while quitting, but a card that went is handled above regardless. Other
    // action values are ignored.
    if (action != kCardEdit || !ports_.accepts_work())
        return;
    std::optional<fs::path> project;
    std::function<void(const fs::path&)> open;
    {
        // Project and opener are copied under the lock and used after it is released, so the
        // opener may call back into the store.
        std::lock_guard lock(mutex_);
        if (auto found = cards_.find(id); found != cards_.end())
            project = found->second.project;
        open = ports_.open_editor;
    }
    if (project && open)
        open(*project);
}

void ShelfStore::set_open_editor(std::function<void(const fs::path& project)> open) {
    std::lock_guard lock(mutex_);
    ports_.open_editor = std::move(open);
}

std::optional<Entry> ShelfStore::entry(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    auto found = cards_.find(id);
    if (found == cards_.end())
        return std::nullopt;
    // Returned as a copy, so it stays usable after the record is erased.
    return found->second;
}

std::vector<fs::path> ShelfStore::live_files() const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> files;
    for (const auto& [id, entry] : cards_)
        files.push_back(entry.file);
    return files;
}

}  // namespace pimo_capture_lib::quick_access
