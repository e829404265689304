// The saved edits of a video that is not a project archive: which file they belong to, the size
// and modification time it had when they were saved, and the video editor page's own document.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/src/json/codec.hpp"
#include "core/src/json/fwd.hpp"

namespace pimo_capture_core::video_projects {

struct Saved {
    // The video the edits belong to, as the editor session names it.
    std::filesystem::path source;
    // The video file's size in bytes when the edits were saved.
    std::uint64_t size = 0;
    // Its modification time then, in whole milliseconds since 1970-01-01T00:00:00Z.
    json::u128 modified_ms = 0;
    // The video editor page's project document, held parsed: it is written back with its object
    // keys in byte order and without the page's whitespace.
    json::Value project;
    bool operator==(const Saved&) const = default;
};

// Written compact as {"source", "size", "modifiedMs", "project"} (`json::write`), read from the
// file's text (`json::read`) with all four required.
void json_form(json::Record<Saved>& form);

}  // namespace pimo_capture_core::video_projects
