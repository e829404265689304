/*
 * Keeps the Recent list in memory, decides which entries have to go, and converts the list to and
 * from its JSON index. A new entry takes an id from `reserve_id` and is then placed by `insert`,
 * which keeps the ids descending. One retention pass serves `insert`, `set_limits`, `expire` and
 * the dry run `evicted_by`, so a preview and a real eviction agree for the same limits and time.
 * Evicted entries are handed back to the caller, since nothing here touches their files.
 */
#include "core/src/recent.hpp"

#include <algorithm>
#include <chrono>

#include "core/src/json.hpp"

namespace pimo_capture_core::recent {

namespace {

constexpr std::string_view kModule = "pimo_capture_core::recent";

std::uint32_t clamp_days(std::uint32_t days) {
    return std::clamp(days, kMinDays, kMaxDays);
}

// The first entry with `id`.
template <typename Items>
auto find_id(Items& items, std::uint32_t id) {
    // `Items` may be const or not, so `get` and the mutating methods share this search.
    return std::find_if(items.begin(), items.end(),
                        [id](const RecentCapture& item) { return item.id == id; });
}

// Stays at the maximum instead of wrapping to 0, so exhausted ids remain recognisable to
// `reserve_id`.
std::uint32_t saturating_increment(std::uint32_t n) {
    return n == kIdsRanOut ? n : n + 1;
}

// The retention rule: per kind, the 1,000 newest entries by list position that are younger than
// their kind's days. An entry evicted for its age still counts toward its kind's 1,000.
template <typename Visit>
void for_each_evicted(const std::vector<RecentCapture>& items, const RecentLimits& limits,
                      time::SysTime now, Visit visit) {
    using Day = std::chrono::duration<std::int64_t, std::ratio<86'400>>;
    std::uint32_t images = 0;
    std::uint32_t videos = 0;
    // Visits indexes in ascending order, which `expire` relies on when it closes the gaps.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const RecentCapture& item = items[i];
        const bool video = item.media.is_video();
        std::uint32_t& counted = video ? videos : images;
        counted = saturating_increment(counted);
        // Age at least the limit, compared without subtracting a time read from a file from now,
        // which could overflow.
        const auto oldest_kept = now - Day{video ? limits.videos : limits.images};
        // The age limit is inclusive: with 7 days, an entry captured exactly 168 hours before
        // `now` goes, and one captured a second later stays. The count lets the 1,000th entry of a
        // kind stay and evicts the 1,001st.
        if (counted > kMaxPerKind || item.info.captured_at.instant <= oldest_kept)
            visit(i);
    }
}

}  // namespace

RecentLimits RecentLimits::normalized() const {
    return {clamp_days(images), clamp_days(videos)};
}

Result<void> RecentLimits::validate() const {
    // Clamping changes a number only when it is out of range, so 0 (clamped to 1) or 31 (clamped
    // to 30) makes the two differ.
    if (normalized() != *this)
        return std::unexpected(Error::invalid_request(
            fmt::format("Keep {}\u2013{} days of captures in Recent.", kMinDays, kMaxDays)));
    return {};
}

Result<std::uint32_t> RecentCaptures::reserve_id() {
    std::uint32_t candidate = 1;
    // Scans every entry rather than trusting the first, so the result holds for an index read in
    // any order. With ids 9 and 4 and `next_id_` 0, the candidate is 10.
    for (const RecentCapture& item : items_)
        candidate = std::max(candidate, saturating_increment(item.id));
    const std::uint32_t id = std::max(candidate, next_id_);
    // Tested before `next_id_` is changed. The largest id given out is 4,294,967,293, which leaves
    // `next_id_` at 4,294,967,294; the next call is refused.
    if (id >= kIdsRanOut - 1)
        return std::unexpected(Error::invalid_request("Recent has no capture ids left"));
    next_id_ = id + 1;
    return id;
}

std::vector<RecentCapture> RecentCaptures::insert(std::uint32_t id, capture_info::CaptureInfo info,
                                                  RecentMedia media, std::uint32_t width,
                                                  std::uint32_t height, time::SysTime now) {
    // Finds the first smaller id: 8 goes between 9 and 7. An equal id would land behind the
    // existing one, and lookups would keep finding the earlier entry.
    const auto at = std::find_if(items_.begin(), items_.end(),
                                 [id](const RecentCapture& item) { return item.id < id; });
    items_.insert(at, RecentCapture{id, std::move(info), width, height, std::move(media)});
    return expire(now);
}

std::optional<RecentCapture> RecentCaptures::remove(std::uint32_t id) {
    const auto found = find_id(items_, id);
    if (found == items_.end())
        return std::nullopt;
    // Moved out before `erase`, which shifts the later entries over this slot.
    RecentCapture removed = std::move(*found);
    items_.erase(found);
    return removed;
}

// The pointer is into the list, so any call that adds or removes entries can invalidate it.
const RecentCapture* RecentCaptures::get(std::uint32_t id) const {
    const auto found = find_id(items_, id);
    return found == items_.end() ? nullptr : &*found;
}

Image* RecentCaptures::image(std::uint32_t id) {
    const auto found = find_id(items_, id);
    // `get_if` gives null for a recording, so callers see an unknown id and the wrong kind alike.
    return found == items_.end() ? nullptr : std::get_if<Image>(&found->media);
}

bool RecentCaptures::mark_saved(std::uint32_t id, std::filesystem::path path) {
    Image* found = image(id);
    if (!found)
        return false;
    found->saved = std::move(path);
    return true;
}

void RecentCaptures::mark_image_project(std::uint32_t id, std::filesystem::path path) {
    if (Image* found = image(id))
        found->project = std::move(path);
}

std::vector<RecentCapture> RecentCaptures::set_limits(RecentLimits limits, time::SysTime now) {
    // Clamped before storing, so the retention pass subtracts at most 30 days from `now`.
    limits_ = limits.normalized();
    return expire(now);
}

std::vector<RecentCapture> RecentCaptures::expire(time::SysTime now) {
    std::vector<std::size_t> evict;
    // Only collects indexes; moving entries during the pass would spoil the media and times it
    // still has to read.
    for_each_evicted(items_, limits_, now, [&](std::size_t i) { evict.push_back(i); });
    std::vector<RecentCapture> evicted;
    evicted.reserve(evict.size());
    for (std::size_t i : evict)
        evicted.push_back(std::move(items_[i]));
    // The kept entries close up in their order.
    std::size_t kept = 0;
    // `next` walks the ascending eviction list beside `i`. With five entries and evictions 1 and
    // 3, entries 0, 2 and 4 end up at 0, 1 and 2.
    for (std::size_t i = 0, next = 0; i < items_.size(); ++i) {
        if (next < evict.size() && evict[next] == i) {
            ++next;
            continue;
        }
        // Skips moving an entry onto itself while nothing before it has been evicted.
        if (kept != i)
            items_[kept] = std::move(items_[i]);
        ++kept;
    }
    // Drops the moved-from tail.
    items_.resize(kept);
    return evicted;
}

std::vector<const RecentCapture*> RecentCaptures::evicted_by(RecentLimits limits,
                                                             time::SysTime now) const {
    std::vector<const RecentCapture*> evicted;
    // The pointers refer to entries still in the list, so use them before the list changes.
    for_each_evicted(items_, limits.normalized(), now,
                     [&](std::size_t i) { evicted.push_back(&items_[i]); });
    return evicted;
}

bool RecentCaptures::is_sound() const {
    return next_id_ != kIdsRanOut &&
           std::none_of(items_.begin(), items_.end(),
                        [](const RecentCapture& item) { return item.id == kIdsRanOut; });
}

std::expected<std::string, json::WriteError> write_index(const RecentCaptures& captures) {
    return json::write(captures);
}

std::expected<RecentCaptures, json::ReadError> read_index(std::string_view bytes) {
    auto captures = json::read<RecentCaptures>(bytes);
    // A failed read skips this check and passes its own error on.
    if (captures && !captures->is_sound())
        return std::unexpected(json::ReadError("its ids ran out"));
    return captures;
}

// ---- JSON forms ----

namespace {

// The limits as they are read: either number may be missing.
struct Stored {
    // Optional, so that a missing number can be told from a written 0.
    std::optional<std::uint32_t> images;
    std::optional<std::uint32_t> videos;
};

void json_form(json::Record<Stored>& form) {
    form.type("Stored", kModule);
    form.field("images", &Stored::images);
    form.field("videos", &Stored::videos);
}

}  // namespace

void json_form(json::Record<RecentLimits>& form) {
    form.type("RecentLimits", kModule,
              "How many days Recent keeps each kind of capture (24 hours each). Independent, so\n"
              "recordings never displace unsaved screenshots.");
    form.field("images", &RecentLimits::images);
    form.field("videos", &RecentLimits::videos);
}

void json_form(json::Variant<RecentMedia>& form) {
    form.type("RecentMedia", kModule);
    auto& image = form.alternative<Image>("Image");
    image.field("saved", &Image::saved);
    // An image entry without this key still reads, with no project.
    image.field("project", &Image::project).default_when_missing();
    auto& video = form.alternative<Video>("Video");
    video.field("path", &Video::path);
    video.field("duration_ms", &Video::duration_ms);
}

void json_form(json::Enum<RecentAction>& form) {
    form.type("RecentAction", kModule, "What can be done with a capture.");
    form.variant(RecentAction::Copy, "Copy");
    form.variant(RecentAction::Open, "Open");
    form.variant(RecentAction::Reveal, "Reveal");
    form.variant(RecentAction::Save, "Save")
        .doc("Saves a screenshot that was only copied, into the save folder.");
    form.variant(RecentAction::Remove, "Remove")
        .doc("Takes it off the list; the user's file stays.");
    form.variant(RecentAction::Trash, "Trash")
        .doc("Moves a recording or an image project to the Trash and takes it off the list.");
    form.variant(RecentAction::Edit, "Edit").doc("Opens an image or recording in its editor.");
}

void json_form(json::Record<RecentCapture>& form) {
    form.type("RecentCapture", kModule);
    form.field("id", &RecentCapture::id);
    form.field("info", &RecentCapture::info);
    form.field("width", &RecentCapture::width);
    form.field("height", &RecentCapture::height);
    form.field("media", &RecentCapture::media);
}

void json_form(json::Record<RecentCaptures>& form) {
    form.type("RecentCaptures", kModule);
    // The limits have no field here, so after reading an index any others must be applied through
    // `set_limits`.
    form.field("items", &RecentCaptures::items_);
    // When the key is missing, `reserve_id` still works from the largest id in the list.
    form.field("next_id", &RecentCaptures::next_id_).key("next_id").default_when_missing();
}

}  // namespace pimo_capture_core::recent

namespace pimo_capture_core::json {

void Codec<recent::RecentLimits>::write(Writer& w, const recent::RecentLimits& limits) {
    // Uses the table of `RecentLimits` itself; `Stored` serves reading only.
    detail::write_record(w, detail::record_table<recent::RecentLimits>(), &limits);
}

bool Codec<recent::RecentLimits>::read(Reader& r, Node n, recent::RecentLimits& out) {
    recent::Stored stored;
    if (!Codec<recent::Stored>::read(r, n, stored))
        return false;
    // Reached only after a successful read, so a failure leaves `out` untouched. {"images": 3}
    // gives 3 and 7; {"images": 90} stays 90 until `normalized` clamps it.
    out = {stored.images.value_or(recent::kDefaultDays),
           stored.videos.value_or(recent::kDefaultDays)};
    return true;
}

TypeRef Codec<recent::RecentLimits>::type() {
    return TypeRef::named(detail::record_table<recent::RecentLimits>().name,
                          &describe<recent::RecentLimits>);
}

}  // namespace pimo_capture_core::json
