// The Recent list: the screenshots and recordings made lately, how long each kind is kept, and
// what can be done with an entry. A plain in-memory list; the Recent store owns its files, its
// lock and its index, `index.json`, which `read_index` and `write_index` convert.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/capture_info.hpp"
#include "core/src/error.hpp"
#include "core/src/json/codec.hpp"
#include "core/src/json/fwd.hpp"
#include "core/src/time.hpp"

namespace pimo_capture_core::recent {

inline constexpr std::uint32_t kMinDays = 1;
inline constexpr std::uint32_t kMaxDays = 30;
inline constexpr std::uint32_t kDefaultDays = 7;
// The most entries of each kind the list keeps, newest ids first.
inline constexpr std::uint32_t kMaxPerKind = 1000;
// An id or `next_id` that reached this value means the ids ran out.
inline constexpr std::uint32_t kIdsRanOut = std::numeric_limits<std::uint32_t>::max();

/// How many days Recent keeps each kind of capture (24 hours each). Independent, so
/// recordings never displace unsaved screenshots.
struct RecentLimits {
    std::uint32_t images = kDefaultDays;
    std::uint32_t videos = kDefaultDays;

    // Each number clamped into 1 … 30.
    RecentLimits normalized() const;
    // "Keep 1–30 days of captures in Recent." unless both numbers are in 1 … 30.
    Result<void> validate() const;

    bool operator==(const RecentLimits&) const = default;
};

// A screenshot; its pixels are the store's "<id>.png", which the entry does not name.
struct Image {
    // The file the user saved it to; none when it was only copied.
    std::optional<std::filesystem::path> saved;
    // The editable image project made from it.
    std::optional<std::filesystem::path> project;
    bool operator==(const Image&) const = default;
};

// A recording.
struct Video {
    // The recording project.
    std::filesystem::path path;
    std::uint32_t duration_ms = 0;
    bool operator==(const Video&) const = default;
};

struct RecentMedia : std::variant<Image, Video> {
    using variant::variant;
    bool is_video() const { return std::holds_alternative<Video>(*this); }
};

/// What can be done with a capture.
enum class RecentAction : std::uint8_t {
    Copy,
    Open,
    Reveal,
    /// Saves a screenshot that was only copied, into the save folder.
    Save,
    /// Takes it off the list; the user's file stays.
    Remove,
    /// Moves a recording or an image project to the Trash and takes it off the list.
    Trash,
    /// Opens an image or recording in its editor.
    Edit,
};

struct RecentCapture {
    std::uint32_t id = 0;
    // `captured_at` is what the retention rule ages.
    capture_info::CaptureInfo info;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    RecentMedia media;
    bool operator==(const RecentCapture&) const = default;
};

// The list, newest id first. Not synchronised: the Recent store calls it under its own mutex.
class RecentCaptures {
  public:
    // No items, the limits 7 and 7, `next_id` 0.
    RecentCaptures() = default;

    const std::vector<RecentCapture>& items() const { return items_; }
    const RecentLimits& limits() const { return limits_; }
    std::uint32_t next_id() const { return next_id_; }

    // The id for a new entry: the larger of `next_id` and one more than the largest id (1 for
    // an empty list); `next_id` becomes one more. An id that would leave an id or `next_id` at
    // 4,294,967,295 is refused with "Recent has no capture ids left" and nothing changes, so an
    // id is never handed out twice and the index stays readable.
    Result<std::uint32_t> reserve_id();

    // Places the entry in descending id order, then applies the retention rule at `now` (the
    // new entry may be among the evicted). Returns the evicted entries in list order.
    std::vector<RecentCapture> insert(std::uint32_t id, capture_info::CaptureInfo info,
                                      RecentMedia media, std::uint32_t width, std::uint32_t height,
                                      time::SysTime now);

    // The first entry with `id`, taken out of the list.
    std::optional<RecentCapture> remove(std::uint32_t id);
    // The first entry with `id`.
    const RecentCapture* get(std::uint32_t id) const;

    // An image entry's `saved` path becomes `path`; false for a recording or an unknown id.
    bool mark_saved(std::uint32_t id, std::filesystem::path path);
    // An image entry's `project` path becomes `path`; otherwise nothing changes.
    void mark_image_project(std::uint32_t id, std::filesystem::path path);

    // Stores `limits` normalized and applies the retention rule at `now`.
    std::vector<RecentCapture> set_limits(RecentLimits limits, time::SysTime now);
    // Applies the retention rule at `now` with the stored limits.
    std::vector<RecentCapture> expire(time::SysTime now);
    // What `limits` (normalized) would evict at `now`, in list order; the list is unchanged.
    std::vector<const RecentCapture*> evicted_by(RecentLimits limits, time::SysTime now) const;

    // False when `next_id` or any id is 4,294,967,295: the ids ran out.
    bool is_sound() const;

    bool operator==(const RecentCaptures&) const = default;

    // JSON form: {"items": [...], "next_id": N}; the limits are not written and read as 7 and 7.
    friend void json_form(json::Record<RecentCaptures>& form);

  private:
    // The media of the first entry with `id` when it is an image.
    Image* image(std::uint32_t id);

    std::vector<RecentCapture> items_;
    RecentLimits limits_;
    std::uint32_t next_id_ = 0;
};

// The Recent index as compact bytes; a path that is not UTF-8 fails the whole write.
std::expected<std::string, json::WriteError> write_index(const RecentCaptures& captures);
// Reads `index.json` (limits 7 and 7). An index whose ids ran out (see `is_sound`) is refused
// with the error "its ids ran out".
std::expected<RecentCaptures, json::ReadError> read_index(std::string_view bytes);

// JSON forms. The limits are written {"images", "videos"} and read leniently (see the codec
// below); the media are tagged by "kind" ("image", "video"); an action is its camelCase name.
void json_form(json::Record<RecentLimits>& form);
void json_form(json::Variant<RecentMedia>& form);
void json_form(json::Enum<RecentAction>& form);
void json_form(json::Record<RecentCapture>& form);

}  // namespace pimo_capture_core::recent

// The limits are read through a record of two optional numbers, from an object (a missing key or
// null is absent) or an array of exactly two numbers or nulls; an absent number is 7 and no bound
// is applied. They are written and described as declared.
template <>
struct pimo_capture_core::json::Codec<pimo_capture_core::recent::RecentLimits> {
    using RecentLimits = pimo_capture_core::recent::RecentLimits;
    static void write(Writer& w, const RecentLimits& limits);
    static bool read(Reader& r, Node n, RecentLimits& out);
    static TypeRef type();
};
