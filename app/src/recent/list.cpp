/*
 * Turns stored captures into the rows the page shows: texts for time, length and size, flags for
 * unsaved and missing content, and the actions that apply. `list_view` expires old captures first,
 * then `items` builds a row from each one in the store's snapshot. Files are examined on disk for
 * each row, so the answer reflects the moment of the call and may be out of date soon after.
 * `content` names what a capture depends on, while `target` names the file to open or reveal.
 */
#include "app/src/recent/list.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>

#include "core/src/json.hpp"

namespace pimo_capture_lib::recent {

namespace json = pimo_capture_core::json;
using core::recent::Image;
using core::recent::RecentAction;
using core::recent::RecentCapture;
using core::recent::Video;

namespace {

constexpr std::string_view kModule = "pimo_capture_lib::recent_list";

// "Exists" as the list means it: the file system answers the path's metadata.
std::optional<std::uint64_t> size_on_disk(const std::filesystem::path& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    // `st_size` is a signed type; the cast gives the unsigned count that the size text works with.
    return static_cast<std::uint64_t>(status.st_size);
}

bool is_on_disk(const std::filesystem::path& path) {
    return size_on_disk(path).has_value();
}

// `value / unit` rounded to a whole number, an exact half to the even one.
std::uint64_t divide_half_even(std::uint64_t value, std::uint64_t unit) {
    const std::uint64_t quotient = value / unit;
    // Doubling the rest compares it with half a unit without fractions. For 2,500 / 1,000 the rest
    // is exactly half and 2 is even, so the result is 2; 3,500 / 1,000 gives 4. The units used
    // here are far too small for the doubling to overflow.
    const std::uint64_t twice_rest = (value % unit) * 2;
    if (twice_rest > unit || (twice_rest == unit && quotient % 2 == 1))
        return quotient + 1;
    return quotient;
}

std::chrono::year_month_day date_of(const core::time::Civil& civil) {
    return std::chrono::year(civil.year) / std::chrono::month(civil.month) /
           std::chrono::day(civil.day);
}

}  // namespace

std::string_view action_name(RecentAction action) {
    static constexpr std::array<std::string_view, 7> kNames = {"Copy",   "Open",  "Reveal", "Save",
                                                               "Remove", "Trash", "Edit"};
    // The enumerator's number is the index, so the names must stay in the order of `RecentAction`,
    // and a new action needs a name and a larger array. There is no bounds check.
    return kNames[static_cast<std::size_t>(action)];
}

std::optional<std::filesystem::path> users_file(const RecentCapture& capture) {
    return recent::identifying_file(capture);
}

std::filesystem::path content(const recent::RecentStore& store, const RecentCapture& capture) {
    if (const auto* video = std::get_if<Video>(&capture.media))
        return video->path;
    const auto& image = std::get<Image>(capture.media);
    // A saved copy is not considered: for an image without a project, the store's PNG is the
    // content even after the user has saved it.
    return image.project ? *image.project : store.png_path(capture.id);
}

std::filesystem::path target(const recent::RecentStore& store, const RecentCapture& capture) {
    auto file = users_file(capture);
    // The user's own file comes first, and the store's PNG stands in when the capture has none.
    return file ? *file : store.png_path(capture.id);
}

std::vector<RecentAction> actions(const recent::RecentStore& store, const RecentCapture& capture) {
    using enum RecentAction;
    const auto* image = std::get_if<Image>(&capture.media);
    // A video or project has its content in the user's own file, so there is nothing to save, and
    // `Trash` is offered to move that file.
    if (!image || image->project) {
        if (!is_on_disk(content(store, capture)))
            return {Remove};
        return {Copy, Edit, Open, Reveal, Remove, Trash};
    }
    if (!is_on_disk(store.png_path(capture.id)))
        return {Remove};
    // `Save` and `Reveal` exclude each other: with no saved file on disk there is nothing to
    // reveal, and once there is one, saving again is not offered. `Trash` is left out for plain
    // screenshots, which `perform` relies on.
    if (!image->saved || !is_on_disk(*image->saved))
        return {Copy, Edit, Open, Save, Remove};
    return {Copy, Edit, Open, Reveal, Remove};
}

std::string when_text(const core::time::ZonedTime& captured_at, const core::time::Civil& today) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto taken = captured_at.civil();
    const auto taken_date = date_of(taken);
    const auto today_date = date_of(today);
    // The subtraction goes through `sys_days` so that it crosses month and year ends: the day
    // before 1 March is 28 or 29 February.
    const auto yesterday =
        std::chrono::year_month_day(std::chrono::sys_days(today_date) - std::chrono::days(1));
    // Yesterday is tested before the year, so on 1 January a capture from 31 December still reads
    // `Yesterday`. Otherwise the year is shown only when it differs from today's. Months count
    // from 1, hence the `- 1` into the names.
    std::string day;
    if (taken_date == today_date)
        day = "Today";
    else if (taken_date == yesterday)
        day = "Yesterday";
    else if (taken.year == today.year)
        day = fmt::format("{} {}", kMonths[taken.month - 1], taken.day);
    else
        day = fmt::format("{} {}, {}", kMonths[taken.month - 1], taken.day, taken.year);
    return fmt::format("{} at {:02}:{:02}", day, taken.hour, taken.minute);
}

std::string duration_text(std::uint32_t duration_ms) {
    // Whole-number division drops the part of a second: 42,900 ms reads `0:42`. From one hour on,
    // the minutes get two digits, so 3,725,000 ms reads `1:02:05`.
    const std::uint32_t hours = duration_ms / 3'600'000;
    const std::uint32_t minutes = duration_ms / 60'000 % 60;
    const std::uint32_t seconds = duration_ms / 1'000 % 60;
    if (duration_ms < 3'600'000)
        return fmt::format("{}:{:02}", minutes, seconds);
    return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
}

std::string file_size_text(std::uint64_t bytes) {
    // Units are decimal, with 1 KB being 1,000 bytes. The lower bound of 1 keeps small and empty
    // files from reading `0 KB`.
    if (bytes <= 999'999)
        return fmt::format("{} KB", std::max<std::uint64_t>(divide_half_even(bytes, 1'000), 1));
    // Tenths of the unit, rounded as the text shows them.
    const bool giga = bytes > 999'999'999;
    // Working in tenths keeps the arithmetic in whole numbers: 1,350,000 bytes are 13.5 tenths of
    // a megabyte, rounded to the even 14 and shown as `1.4 MB`.
    const std::uint64_t tenths = divide_half_even(bytes, giga ? 100'000'000 : 100'000);
    return fmt::format("{}.{} {}", tenths / 10, tenths % 10, giga ? "GB" : "MB");
}

RecentItem item(const recent::RecentStore& store, const RecentCapture& capture,
                const core::time::Civil& today) {
    const bool video = capture.media.is_video();
    RecentItem item;
    item.id = capture.id;
    item.video = video;
    item.title = capture.info.app ? *capture.info.app : video ? "Recording" : "Screenshot";
    item.when = when_text(capture.info.captured_at, today);
    if (const auto* recording = std::get_if<Video>(&capture.media))
        item.duration = duration_text(recording->duration_ms);
    item.dimensions = fmt::format("{} \u00D7 {}", capture.width, capture.height);
    const auto file = users_file(capture);
    // Empty both when the capture has no file of the user's and when that file is no longer on
    // disk, so the two cases look the same below.
    const auto size = file ? size_on_disk(*file) : std::nullopt;
    if (size)
        item.file_size = file_size_text(*size);
    // An image whose saved file was deleted counts as unsaved again, because its size could not be
    // read.
    item.unsaved = !video && !size;
    item.missing = !is_on_disk(content(store, capture));
    item.actions = actions(store, capture);
    return item;
}

std::vector<RecentItem> items(const recent::RecentStore& store, core::time::SysTime now) {
    // Today's date is read once for the whole list.
    const auto today = core::time::local(now).civil();
    std::vector<RecentItem> listed;
    // The loop runs over the store's snapshot and keeps its order; no sorting is done here.
    for (const auto& capture : store.snapshot())
        listed.push_back(item(store, capture, today));
    return listed;
}

RecentListView list_view(recent::RecentStore& store, core::time::SysTime now) {
    (void)store.expire();
    RecentListView view;
    view.captures = items(store, now);
    view.limits = store.limits();
    return view;
}

void json_form(json::Record<RecentItem>& form) {
    form.type("RecentItem", kModule, "One capture, as the list shows it.");
    form.field("id", &RecentItem::id);
    form.field("video", &RecentItem::video);
    form.field("title", &RecentItem::title)
        .doc("The app it shows, or what it is: `Safari`, `Screenshot`, `Recording`.");
    form.field("when", &RecentItem::when).doc("`Today at 14:25`.");
    form.field("duration", &RecentItem::duration).doc("A recording's length, `0:42`.");
    form.field("dimensions", &RecentItem::dimensions);
    form.field("file_size", &RecentItem::file_size)
        .doc("The size of the user's file; none for a screenshot never saved.");
    form.field("unsaved", &RecentItem::unsaved)
        .doc(
            "A screenshot that was only copied lives only in this list: removing it deletes "
            "it,\nso the page asks first.");
    form.field("missing", &RecentItem::missing)
        .doc("The content is gone (moved or deleted): only removing it is offered.");
    form.field("actions", &RecentItem::actions)
        .doc("What applies to it, in the order the page shows them.");
}

void json_form(json::Record<RecentListView>& form) {
    form.type("RecentListView", kModule,
              "The list, and how long it keeps captures: the page says so, since older ones "
              "leave it.");
    form.field("captures", &RecentListView::captures);
    form.field("limits", &RecentListView::limits).doc("How many days each kind is kept.");
}

}  // namespace pimo_capture_lib::recent
