/*
 * Maps segment and chunk numbers to paths inside a project package and carries the manifest
 * between memory and disk. On saving, the record is searched for cursor numbers that JSON cannot
 * hold, encoded through the json_form functions at the end and put in place of the old file.
 * Loading is the stricter side: file size, decoding, project checks and layer settings follow one
 * another, and the first failure ends it. Saving runs none of those load checks, so a manifest
 * that saves may still be refused when it is loaded.
 */
#include "platform-linux/native/src/recording/RecordingProject.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/src/json.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "pimo_capture_native";
constexpr std::string_view kInvalidSize = "Invalid recording project size";
constexpr std::string_view kUnsupported = "Unsupported or incomplete recording project";

// Inclusive: a manifest of 16,777,216 bytes still loads, one byte more does not.
constexpr std::int64_t kMaxManifestBytes = 16 * 1024 * 1024;
constexpr std::int64_t kMaxDimension = 16'384;
constexpr std::size_t kMaxSegments = 10'000;
// The largest millisecond count an unsigned 32-bit number holds, in microseconds.
constexpr std::int64_t kMaxDurationUs = 4'294'967'295'000;

std::string number(std::int64_t index) {
    return fmt::format("{:04d}", index + 1);
}

// The name of the last component, ignoring separators after it ("X.movo/" names "X.movo").
std::string lastComponent(const fs::path& location) {
    std::string text = location.string();
    // The filename() of a path that ends in a separator is empty, so the separators have to go
    // first. The size test stops the loop at "/" itself, whose file name is then empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text).filename().string();
}

bool passesProjectChecks(const RecordingProjectManifest& manifest) {
    // Both limits are inclusive: a side of 16,384 passes and one of 16,385 does not.
    if (manifest.version != 1 || manifest.width < 1 || manifest.height < 1 ||
        manifest.width > kMaxDimension || manifest.height > kMaxDimension)
        return false;
    if (manifest.segments.empty() || manifest.segments.size() > kMaxSegments)
        return false;
    // Each duration is bounded before the sum is taken. With at most 10,000 segments of
    // 4,294,967,295,000 each, the total stays near 4.3e16, far below the 64-bit limit, so the sum
    // below is exact and not saturated.
    const bool durationsFit =
        std::ranges::all_of(manifest.segments, [](const RecordedSegment& segment) {
            return segment.durationUs > 0 && segment.durationUs <= kMaxDurationUs;
        });
    // The whole recording is held to the same limit as one segment: two segments of
    // 2,500,000,000,000 pass one by one, but their sum of 5,000,000,000,000 is refused.
    return durationsFit && manifest.durationUs() <= kMaxDurationUs;
}

// Our writer prints a non-finite number as null: the save must fail before that.
std::optional<std::string> nonFiniteCursorValue(const RecordingProjectManifest& manifest) {
    for (const auto& [id, asset] : manifest.cursors) {
        // The keys are paired with the values only for the message. The first bad value ends the
        // search, in the order of the cursor ids and then of this list.
        const std::pair<std::string_view, double> values[] = {{"width", asset.width},
                                                              {"height", asset.height},
                                                              {"hotspotX", asset.hotspotX},
                                                              {"hotspotY", asset.hotspotY}};
        for (const auto& [key, value] : values) {
            if (!std::isfinite(value))
                return fmt::format("Unable to encode the non-finite {} of cursor \"{}\" in JSON",
                                   key, id);
        }
    }
    return std::nullopt;
}

}  // namespace

namespace RecordingProjectLayout {

bool isPackage(const fs::path& location) {
    // The extension includes its dot, and a name that is nothing but ".movo" has none by the rules
    // of std::filesystem, so such a folder is not a package.
    std::string extension = fs::path(lastComponent(location)).extension().string();
    if (extension.empty())
        return false;
    // Only the ASCII letters are changed, so the answer does not depend on the locale: "X.MOVO/"
    // becomes ".movo" here and matches.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    // Drops the dot. The text is not empty at this point, so substr(1) stays in range; "X." leaves
    // an empty text, which does not match.
    return std::string_view(extension).substr(1) == fileExtension;
}

std::string screen(std::int64_t segment) {
    return "sources/" + number(segment) + "/screen.mp4";
}

// Gives the path whether or not the segment has a camera movie; a caller has to look for the file
// itself.
std::string camera(std::int64_t segment) {
    return "sources/" + number(segment) + "/camera.mp4";
}

std::string events(std::int64_t segment) {
    return "inputs/" + number(segment);
}

// Both numbers count from 0: segment 1, chunk 0 gives "inputs/0002/0001.json".
std::string chunk(std::int64_t segment, std::int64_t chunk) {
    return events(segment) + "/" + number(chunk) + ".json";
}

std::expected<void, RecordingError> prepareSegment(std::int64_t segment, const fs::path& root) {
    const std::string folders[] = {"sources/" + number(segment), events(segment),
                                   std::string(cursorDirectory)};
    for (const std::string& folder : folders) {
        std::error_code error;
        // Missing parents are created as well, `root` included. The error_code form reports a
        // failure as a value instead of throwing.
        fs::create_directories(root / folder, error);
        if (error)
            return std::unexpected(systemError(root / folder, error.value()));
    }
    return {};
}

}  // namespace RecordingProjectLayout

std::int64_t RecordingProjectManifest::durationUs() const {
    std::int64_t total = 0;
    for (const RecordedSegment& segment : segments) {
        // Only a record built in memory can pass 64 bits: it saturates instead of wrapping.
        if (__builtin_add_overflow(total, segment.durationUs, &total))
            return segment.durationUs > 0 ? std::numeric_limits<std::int64_t>::max()
                                          : std::numeric_limits<std::int64_t>::min();
    }
    return total;
}

// The complete text exists before the file is touched, so a failed encoding leaves the earlier
// manifest as it was.
std::expected<void, RecordingError> RecordingProjectManifest::save(const fs::path& root) const {
    if (auto problem = nonFiniteCursorValue(*this))
        return std::unexpected(RecordingError(std::move(*problem)));
    auto text = cj::write(*this, cj::Layout::Indented, {.spaced_colon = true});
    if (!text)
        return std::unexpected(RecordingError(std::string(text.error().text())));
    return replaceFile(root, fileName, *text);
}

bool RecordingProjectManifest::isProject(const fs::path& location) {
    // The manifest's name must match exactly, while the package's extension may be in either case:
    // "X.MOVO/manifest.json" is a project, "X.movo/Manifest.json" is not.
    return location.filename() == fileName &&
           RecordingProjectLayout::isPackage(location.parent_path());
}

std::expected<RecordingProjectManifest, RecordingError> RecordingProjectManifest::load(
    const fs::path& location) {
    // Not blocking on a FIFO put in the manifest's place; it then fails the size check.
    FileDescriptor fd(::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::unexpected(systemError(location, errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return std::unexpected(systemError(location, errno));
    // Only a regular file reports a size; any other kind counts as 0.
    const std::int64_t size = S_ISREG(status.st_mode) ? status.st_size : 0;
    // An empty file and anything that is not a regular file end here with the same message as one
    // that is too large.
    if (size < 1 || size > kMaxManifestBytes)
        return std::unexpected(RecordingError(std::string(kInvalidSize)));
    auto text = readWhole(fd.get(), location);
    if (!text)
        return std::unexpected(std::move(text.error()));
    // A file that grew after the size check is held to the same limit.
    if (text->size() > static_cast<std::size_t>(kMaxManifestBytes))
        return std::unexpected(RecordingError(std::string(kInvalidSize)));
    auto manifest = cj::read<RecordingProjectManifest>(*text);
    if (!manifest)
        return std::unexpected(RecordingError(manifest.error().text()));
    // Decoding only proves the form of the JSON; ranges and counts are checked here, before anyone
    // can use the values.
    if (!passesProjectChecks(*manifest))
        return std::unexpected(RecordingError(std::string(kUnsupported)));
    if (auto valid = manifest->defaults.validate(); !valid)
        return std::unexpected(std::move(valid.error()));
    return std::move(*manifest);
}

// Fields are declared in the sorted order of their keys: the manifest is written sorted.
void json_form(cj::Record<RecordedEventChunk>& form) {
    using C = RecordedEventChunk;
    form.type("RecordedEventChunk", kModule).keep_field_names();
    form.field("endUs", &C::endUs);
    form.field("path", &C::path);
    form.field("startUs", &C::startUs);
}

void json_form(cj::Record<RecordedSegment>& form) {
    using S = RecordedSegment;
    form.type("RecordedSegment", kModule).keep_field_names();
    // A segment without a camera movie is written with neither of the two camera keys.
    form.field("camera", &S::camera).omit_when_absent();
    form.field("cameraOffsetUs", &S::cameraOffsetUs).omit_when_absent();
    form.field("chunks", &S::chunks);
    form.field("durationUs", &S::durationUs);
    form.field("screen", &S::screen);
    form.field("screenOffsetUs", &S::screenOffsetUs);
}

void json_form(cj::Record<RecordedCursorAsset>& form) {
    using A = RecordedCursorAsset;
    form.type("RecordedCursorAsset", kModule).keep_field_names();
    form.field("height", &A::height);
    form.field("hotspotX", &A::hotspotX);
    form.field("hotspotY", &A::hotspotY);
    form.field("path", &A::path);
    form.field("width", &A::width);
}

// The nested records are written through their own forms. A member of the struct needs a line
// here, at its sorted place, to be part of the manifest.
void json_form(cj::Record<RecordingProjectManifest>& form) {
    using M = RecordingProjectManifest;
    form.type("RecordingProjectManifest", kModule).keep_field_names();
    form.field("cursors", &M::cursors);
    form.field("defaults", &M::defaults);
    form.field("height", &M::height);
    form.field("keyboardCaptured", &M::keyboardCaptured);
    form.field("name", &M::name);
    form.field("segments", &M::segments);
    form.field("version", &M::version);
    form.field("warnings", &M::warnings);
    form.field("width", &M::width);
}

}  // namespace pimo_capture_native
