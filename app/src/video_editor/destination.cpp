/*
 * Picks and checks the path an edited video is written to. One side proposes: `edited_path_in`
 * builds a name from the source and lets `free_file_name` number it until nothing is in the way.
 * The other side decides: `check` accepts a destination only in a folder from `known_folders`,
 * which joins the session's picks in `ChosenFolders` with two more. Both sides look at names
 * through `look_at`, so they agree on what is taken. Only `ChosenFolders` keeps state, under its
 * mutex.
 */
#include "app/src/video_editor/destination.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "core/src/json/utf8.hpp"
#include "core/src/video_edit.hpp"
#include "project-storage/src/files.hpp"

namespace pimo_capture_lib::video_editor::destination {

namespace {

namespace fs = std::filesystem;
namespace files = pimo_capture_project_storage::files;

// `Failed` is kept apart from `Taken` because the name search must stop on it, while `is_taken`
// counts both as taken.
enum class Look { Free, Taken, Failed };

// lstat: a link is an entry of its own, whatever it points at.
Look look_at(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return Look::Taken;
    // Only ENOENT proves that the name is free; a refused permission, for example, gives `Failed`.
    return errno == ENOENT ? Look::Free : Look::Failed;
}

// The bytes as UTF-8, each byte that starts no well-formed sequence replaced with U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    auto p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto end = p + bytes.size();
    while (p < end) {
        // ASCII is one byte and skips the decoder; a length of 0 marks a byte that starts no valid
        // sequence. Just that byte is replaced, so reading resumes at the next one: "a\xFF"
        // followed by "b" keeps both letters.
        std::size_t n = *p < 0x80 ? 1 : pimo_capture_core::json::utf8::sequence_length(p, end);
        if (n == 0) {
            text += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        text.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return text;
}

// Uses `stat`, unlike `look_at`, so a link to a folder counts as a folder.
bool is_existing_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool has_mp4_extension(const fs::path& path) {
    const auto extension = path.extension().native();
    // A file named just ".mp4" has an empty extension in std::filesystem and fails the size test;
    // "a.MP4" passes because A to Z are lowered by adding 32.
    return extension.size() == 4 &&
           std::equal(extension.begin(), extension.end(), ".mp4",
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

core::Error refuse(std::string_view text) {
    return core::Error::invalid_request(std::string(text));
}

}  // namespace

void ChosenFolders::add(EditorSessionId session, fs::path folder) {
    std::lock_guard lock(mutex_);
    // Entries of the same session stay, so several folders picked in turn remain allowed.
    std::erase_if(entries_, [&](const auto& entry) { return entry.first != session; });
    entries_.emplace_back(session, std::move(folder));
}

std::vector<fs::path> ChosenFolders::of(EditorSessionId session) const {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> folders;
    for (const auto& [owner, folder] : entries_)
        if (owner == session)
            folders.push_back(folder);
    return folders;
}

core::Result<fs::path> source(const core::video_edit::VideoEditService& video,
                              EditorSessionId session) {
    auto path = video.source(session);
    if (!path)
        return std::unexpected(core::Error::session_ended());
    return std::move(*path);
}

bool is_taken(const fs::path& path) {
    return look_at(path) != Look::Free;
}

std::string free_file_name(std::string_view stem, std::string_view extension,
                           const fs::path& folder) {
    std::string name = fmt::format("{}.{}", stem, extension);
    // Numbering starts at 2: with "a.mp4" and "a (2).mp4" present, the third look finds "a
    // (3).mp4".
    for (std::uint64_t n = 2;; ++n) {
        const auto look = look_at(folder / name);
        if (look != Look::Taken)
            return name;
        name = fmt::format("{} ({}).{}", stem, n, extension);
    }
}

fs::path edited_path_in(const fs::path& source, const std::optional<fs::path>& folder) {
    fs::path target;
    if (folder && folder->is_absolute() && is_existing_folder(*folder))
        target = *folder;
    else
        target = source.has_parent_path() ? source.parent_path() : fs::path(".");
    auto stem = lossy_utf8(source.stem().native());
    // "clip (edited)" is cut to "clip" before the suffix is added, so it does not become "clip
    // (edited) (edited)".
    if (stem.ends_with(kEditedSuffix))
        stem.resize(stem.size() - kEditedSuffix.size());
    stem += kEditedSuffix;
    return target / free_file_name(stem, "mp4", target);
}

bool is_known_folder(std::span<const fs::path> allowed, const fs::path& canonical_parent) {
    return std::ranges::any_of(allowed, [&](const fs::path& folder) {
        // Compared in canonical form, so a folder picked through a link still matches its real
        // path.
        auto canonical = files::resolve_path(folder);
        return canonical && canonical->native() == canonical_parent.native();
    });
}

std::vector<fs::path> known_folders(std::vector<fs::path> picked, const fs::path& source,
                                    const std::optional<fs::path>& remembered) {
    if (source.has_parent_path())
        picked.push_back(source.parent_path());
    if (remembered)
        picked.push_back(*remembered);
    return picked;
}

core::Result<void> check(const fs::path& destination, const fs::path& source,
                         std::span<const fs::path> allowed) {
    if (!destination.is_absolute() || !has_mp4_extension(destination))
        return std::unexpected(refuse(kNotMp4));
    // The source is compared by name first, so it is refused even when its file is already gone.
    if (destination == source || is_taken(destination))
        return std::unexpected(refuse(kTaken));
    const auto parent = destination.parent_path();
    if (parent.empty() || !is_existing_folder(parent))
        return std::unexpected(refuse(kFolderGone));
    auto canonical = files::resolve_path(parent);
    if (!canonical || !is_known_folder(allowed, *canonical))
        return std::unexpected(refuse(kUnknownFolder));
    return {};
}

}  // namespace pimo_capture_lib::video_editor::destination
