/*
 * Decides which entries a project archive may hold and reads and writes its JSON descriptor.
 * `manifest_assets` turns a manifest into the set of paths it names, and `EntryChecks` accepts an
 * entry only if it is in its asset set, is the descriptor or is an edit snapshot. Names from
 * either side pass `check_path`, so one portability rule covers both. `EntryChecks` remembers
 * lowered names and the declared total between calls, so one object belongs to one archive and
 * sees each entry once.
 */
#include "project-storage/src/format.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/src/json.hpp"
#include "project-storage/src/files.hpp"
#include "project-storage/src/text.hpp"
#include "project-storage/src/zip/records.hpp"

namespace pimo_capture_project_storage::format {

namespace json = pimo_capture_core::json;

namespace {

constexpr std::string_view kInvalidPath = "Invalid project path";
constexpr std::string_view kNotPortable = "Project path is not portable";
constexpr std::string_view kInvalidEntry = "Invalid or unsupported archive entry";
constexpr std::string_view kMetadataTooLarge = "Project metadata is too large";

// Windows reserves these names in any letter case and with any extension, so only the part before
// the first dot is compared, in upper case: "con.txt" becomes "CON" and is reserved. COM1 to COM9
// and LPT1 to LPT9 match, but "COM0" and "COM10" do not.
bool is_reserved_device_name(std::string_view component) {
    std::string stem(component.substr(0, component.find('.')));
    for (char& c : stem)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool is_portable_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..")
        return false;
    // Windows drops trailing spaces and dots, so "a." and "a" would end up as the same file there.
    if (component.back() == ' ' || component.back() == '.')
        return false;
    for (std::size_t at = 0; at < component.size();) {
        // The loop has no step of its own: decoding must move `at` forward. Undecodable text,
        // control characters and the characters Windows forbids in names are refused; ':' and '\'
        // are missing from this list because `check_path` has already ruled them out.
        std::optional<char32_t> c = text::next_code_point(component, at);
        if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F) ||
            std::u32string_view(U"<>\"|?*").find(*c) != std::u32string_view::npos)
            return false;
    }
    return !is_reserved_device_name(component);
}

// Reads at most `limit` + 1 bytes through `read_some`, which answers 0 at the end.
template <typename Read>
IoResult<std::string> read_bounded(Read read_some, std::uint64_t limit) {
    std::string bytes;
    std::array<std::byte, 64 * 1024> chunk;
    for (;;) {
        // Room for one byte past the limit tells a full input from one that is too long. With a
        // limit of 10 and 10 bytes held, one more byte is asked for: an answer of 0 accepts the
        // input, while an eleventh byte leaves no room and the next round refuses it.
        std::uint64_t room = limit + 1 - bytes.size();
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), room));
        if (wanted == 0)
            return fail_invalid_data(kMetadataTooLarge);
        auto got = read_some(std::span(chunk).first(wanted));
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            break;
        bytes.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
    if (bytes.size() > limit)
        return fail_invalid_data(kMetadataTooLarge);
    return bytes;
}

IoResult<json::Value> parse_json(std::string_view bytes) {
    auto value = json::Value::parse(bytes);
    if (!value)
        return fail_invalid_data(value.error().text());
    return std::move(*value);
}

// Checks that the bytes are one JSON value, followed by nothing but white space.
IoResult<void> check_json(std::string_view bytes) {
    // Only the verdict is used; the parsed document is dropped, and the callers return the
    // original bytes unchanged.
    auto document = json::Document::parse(bytes, {.max_depth = json::kMaxDepth});
    if (!document)
        return fail_invalid_data(document.error().text());
    return {};
}

// The three keys, each once; a missing `edit` is null and any other key is an error.
bool read_descriptor_fields(json::Reader& r, json::Node root, Descriptor& out) {
    if (root.kind() != json::Kind::Object)
        return r.invalid_type(root, "struct Descriptor");
    if (!r.enter(root))
        return false;
    bool has_format = false;
    bool has_version = false;
    bool has_edit = false;
    for (json::MemberNode member : root.members()) {
        std::string_view key = member.key.string();
        // The pointer does two jobs: it finds the flag that catches a repeated key, and below it
        // tells which field the value is read into. Null means the key is unknown.
        bool* seen = key == "format"    ? &has_format
                     : key == "version" ? &has_version
                     : key == "edit"    ? &has_edit
                                        : nullptr;
        if (seen == nullptr)
            return r.fail("unknown field `" + std::string(key) + "`, expected " +
                              json::expected_names({"format", "version", "edit"}),
                          member.key);
        if (*seen)
            return r.duplicate_field(member.key, key);
        *seen = true;
        bool is_read = seen == &has_format    ? r.read(member.value, out.format)
                       : seen == &has_version ? r.read(member.value, out.version)
                                              : r.read(member.value, out.edit);
        if (!is_read)
            return false;
    }
    r.leave();
    // Only `format` and `version` are required. `has_edit` serves the duplicate test alone, since
    // a descriptor may leave `edit` out.
    if (!has_format)
        return r.missing_field(root, "format");
    if (!has_version)
        return r.missing_field(root, "version");
    return true;
}

// Adds one path that a recording manifest names to the set.
IoResult<void> collect_asset(const json::Value* value, AssetSet& assets) {
    // Callers pass the result of `find` directly, so an absent member and a value that is not a
    // string end in the same error.
    const std::string* path = value == nullptr ? nullptr : value->as_string();
    if (path == nullptr)
        return fail_invalid_data("Missing recording asset path");
    if (auto checked = check_path(*path); !checked)
        return checked;
    // These paths belong to the document itself, so a manifest may not claim them as media.
    if (*path == kDescriptorEntry || *path == kManifestEntry || *path == kEditFile ||
        path->starts_with(kEditsFolder))
        return fail_invalid_data("Asset uses a reserved document path");
    assets.insert(*path);
    return {};
}

IoResult<AssetSet> image_assets(const json::Value& manifest) {
    // The manifest does not list itself, yet its own entry must be in the set to pass
    // `EntryChecks`.
    AssetSet assets{std::string(kManifestEntry)};
    for (std::string_view key : {"source", "preview"}) {
        const json::Value* value = manifest.find(key);
        const std::string* path = value == nullptr ? nullptr : value->as_string();
        if (path == nullptr)
            return fail_invalid_data("Missing image asset");
        if (auto checked = check_path(*path); !checked)
            return std::unexpected(checked.error());
        // Both tests are case-sensitive: "sources/a.png" passes and "sources/a.PNG" does not.
        if (!path->starts_with("sources/") || !path->ends_with(".png"))
            return fail_invalid_data("Invalid image asset path");
        assets.insert(*path);
    }
    return assets;
}

IoResult<AssetSet> recording_assets(const json::Value& manifest) {
    const json::Value* segments = manifest.find("segments");
    const json::Value::Array* list = segments == nullptr ? nullptr : segments->as_array();
    // An absent list, a value of another type, an empty list and one longer than `kMaxSegments`
    // all give the same error.
    if (list == nullptr || list->empty() || list->size() > kMaxSegments)
        return fail_invalid_data("Recording has no valid segments");

    AssetSet assets{std::string(kManifestEntry)};
    for (const json::Value& segment : *list) {
        if (auto added = collect_asset(segment.find("screen"), assets); !added)
            return std::unexpected(added.error());
        // An absent or null camera means the segment has none; any other value must be a valid
        // path.
        if (const json::Value* camera = segment.find("camera"); camera && !camera->is_null()) {
            if (auto added = collect_asset(camera, assets); !added)
                return std::unexpected(added.error());
        }
        const json::Value* chunks = segment.find("chunks");
        // Chunks that are absent or not an array are skipped, but once there is an array, each of
        // its items must name a valid path.
        if (const json::Value::Array* chunk_list = chunks ? chunks->as_array() : nullptr) {
            for (const json::Value& chunk : *chunk_list) {
                if (auto added = collect_asset(chunk.find("path"), assets); !added)
                    return std::unexpected(added.error());
            }
        }
    }
    const json::Value* cursors = manifest.find("cursors");
    if (const json::Object* cursor_map = cursors ? cursors->as_object() : nullptr) {
        // Objects keep their members in ascending key order.
        for (const json::Member& cursor : *cursor_map) {
            if (auto added = collect_asset(cursor.value.find("path"), assets); !added)
                return std::unexpected(added.error());
        }
    }
    // The manifest's own entry counts towards this limit too.
    if (assets.size() > kMaxAssets)
        return fail_invalid_data("Too many recording assets");
    return assets;
}

bool is_version_one(const json::Value& manifest) {
    const json::Value* version = manifest.find("version");
    const std::uint64_t* number = version == nullptr ? nullptr : version->as_unsigned();
    return number != nullptr && *number == 1;
}

}  // namespace

// First come the rules for the path as a whole, then each component is tested by itself. Paths are
// relative and use '/' as the separator.
IoResult<void> check_path(std::string_view path) {
    // The explicit length of 3 keeps the NUL in the set; built from the bare literal, the view
    // would stop before it and let a NUL through.
    if (path.empty() || path.size() > kMaxPathBytes ||
        path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos ||
        !text::is_valid_utf8(path))
        return fail_invalid_data(kInvalidPath);
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        // For "a/b" the components are "a" and, from position 2, "b"; with no further slash the
        // count is huge and `substr` cuts it to the end. A leading, doubled or trailing slash
        // yields an empty component, so "/a", "a//b" and "a/" are refused.
        if (!is_portable_component(path.substr(start, slash - start)))
            return fail_invalid_data(kNotPortable);
        if (slash == std::string_view::npos)
            return {};
        start = slash + 1;
    }
}

// Looks only at the start and end of the name; whether it is a valid path is for `check_path`,
// which `check_edit_reference` and `EntryChecks` run first.
bool is_edit_snapshot(std::string_view name) {
    return name.starts_with(kEditsFolder) && name.ends_with(".json");
}

IoResult<AssetSet> manifest_assets(std::string_view manifest) {
    auto value = parse_json(manifest);
    if (!value)
        return std::unexpected(value.error());
    // The version is settled before anything else is interpreted, so another version is refused
    // whatever its kind.
    if (!is_version_one(*value))
        return fail_invalid_data("Unsupported recording manifest");
    const json::Value* kind = value->find("kind");
    if (kind != nullptr && kind->as_string() != nullptr && *kind->as_string() == "image")
        return image_assets(*value);
    // An absent or null kind is treated as "video"; any other string or type is refused.
    if (kind != nullptr && !kind->is_null() &&
        (kind->as_string() == nullptr || *kind->as_string() != "video"))
        return fail_invalid_data("Unsupported project media kind");
    return recording_assets(*value);
}

// Answers false for text that does not parse and checks neither version nor paths, so true does
// not mean that `manifest_assets` will accept the manifest.
bool is_image_manifest(std::string_view manifest) {
    auto value = json::Value::parse(manifest);
    if (!value)
        return false;
    const json::Value* kind = value->find("kind");
    return kind != nullptr && kind->as_string() != nullptr && *kind->as_string() == "image";
}

IoResult<void> check_edit_reference(std::string_view name) {
    if (auto checked = check_path(name); !checked)
        return checked;
    if (!is_edit_snapshot(name))
        return fail_invalid_data("Invalid edit snapshot reference");
    return {};
}

Descriptor Descriptor::create(std::optional<std::string> edit) {
    Descriptor descriptor;
    descriptor.edit = std::move(edit);
    return descriptor;
}

IoResult<Descriptor> Descriptor::parse(std::string_view bytes) {
    auto document = json::Document::parse(bytes, {.max_depth = json::kMaxDepth});
    if (!document)
        return fail_invalid_data(document.error().text());
    json::Reader reader(*document, json::Source::Text);
    Descriptor descriptor;
    if (!read_descriptor_fields(reader, document->root(), descriptor))
        return fail_invalid_data(reader.take_error().text());
    // Tested after the strict field read, so a document with an unknown key reports that key, not
    // its version.
    if (descriptor.format != "pimo-capture" || descriptor.version != 1)
        return fail_invalid_data("Unsupported MOVO document version");
    if (descriptor.edit) {
        if (auto checked = check_edit_reference(*descriptor.edit); !checked)
            return std::unexpected(checked.error());
    }
    return descriptor;
}

std::string Descriptor::json() const {
    std::string out;
    json::Writer writer(out);
    writer.begin_object();
    writer.key("format");
    writer.string(format);
    writer.key("version");
    writer.number(std::uint64_t{version});
    writer.key("edit");
    // The key is written even without an edit, so the output has the same three keys in the same
    // order each time.
    if (edit)
        writer.string(*edit);
    else
        writer.null();
    writer.end_object();
    return out;
}

IoResult<std::string> read_json_entry(zip::EntryReader& entry, std::uint64_t limit) {
    // The limit counts the bytes actually delivered by the entry, not the size its header
    // declares.
    auto bytes = read_bounded([&](std::span<std::byte> out) { return entry.read(out); }, limit);
    if (!bytes)
        return bytes;
    if (auto checked = check_json(*bytes); !checked)
        return std::unexpected(checked.error());
    return bytes;
}

IoResult<std::string> read_json_file(int fd, std::uint64_t limit) {
    // Reads from the descriptor's current position and moves it; the descriptor stays open and
    // remains the caller's.
    auto bytes =
        read_bounded([&](std::span<std::byte> out) { return files::read_some(fd, out); }, limit);
    if (!bytes)
        return bytes;
    if (auto checked = check_json(*bytes); !checked)
        return std::unexpected(checked.error());
    return bytes;
}

// Refuses at the first broken rule. The lowered name is recorded before the later tests run, so an
// entry refused by one of those would fail as a duplicate if checked again.
IoResult<void> EntryChecks::check(const zip::Entry& entry) {
    using namespace zip::records;
    const std::string& name = entry.name;
    if (auto checked = check_path(name); !checked)
        return checked;
    bool is_descriptor = name == kDescriptorEntry;
    bool is_snapshot = is_edit_snapshot(name);
    if (!assets_.contains(name) && !is_descriptor && !is_snapshot)
        return fail_invalid_data("Unexpected project entry");

    bool is_stored =
        entry.method == kMethodStored && entry.compressed_size == entry.uncompressed_size;
    // Only the descriptor and edit snapshots may be deflated; other entries must be stored, with
    // equal sizes.
    bool is_deflated_metadata = entry.method == kMethodDeflate && (is_descriptor || is_snapshot);
    if (!is_stored && !is_deflated_metadata)
        return fail_invalid_data(kInvalidEntry);
    // Names that differ only in case would overwrite each other on a case-insensitive disk.
    if (!lowered_names_.insert(text::to_lower(name)).second)
        return fail_invalid_data(kInvalidEntry);
    if (name.ends_with('/') || name.ends_with('\\') || entry.is_encrypted())
        return fail_invalid_data(kInvalidEntry);
    std::uint32_t attributes = entry.external_attributes;
    if (attributes != 0) {
        if (entry.host() == kHostUnix || entry.host() == kHostMacOs) {
            // Unix hosts keep the file mode in the upper 16 bits, and the mask leaves its type.
            // 0x81A40000 gives mode 0100644, type 0100000, a regular file, and passes; a link
            // (0120000) or a folder (0040000) is refused. Type 0 means none was recorded and
            // passes.
            std::uint32_t type = (attributes >> 16) & 0170000;
            if (type != 0 && type != 0100000)
                return fail_invalid_data(kInvalidEntry);
        } else if (entry.host() == kHostDos && (attributes & 0x10) != 0) {
            // 0x10 is the DOS attribute for a directory.
            return fail_invalid_data(kInvalidEntry);
        }
    }

    // Applies to any entry ending in ".json", listed assets included.
    if (name.ends_with(".json") && entry.uncompressed_size > kManifestLimit)
        return fail_invalid_data(kMetadataTooLarge);
    // The total never passes the limit, so the subtraction cannot wrap.
    if (entry.uncompressed_size > expansion_limit_ - declared_total_)
        return fail_invalid_data("Archive expands beyond the project limit");
    declared_total_ += entry.uncompressed_size;
    return {};
}

}  // namespace pimo_capture_project_storage::format
