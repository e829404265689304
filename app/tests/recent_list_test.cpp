// The Recent list's texts and actions: tables of the display texts, and the actions and flags
// of entries whose files are or are not on disk.
#include "app/src/recent/list.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/tests/support/recent_fixtures.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::recent {
namespace {

using namespace std::chrono_literals;
using namespace recent_fixtures;
using core::recent::Image;
using core::recent::RecentAction;
namespace fs = std::filesystem;

// Sets `TZ` for the life of the test and puts the old value back.
class ZoneScope {
  public:
    // The old value is copied into a string before `setenv` runs, because a later `setenv` may
    // change or free the memory behind the pointer that `getenv` returned.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
    }
    ~ZoneScope() {
        // An unset `TZ` and an empty one mean different things to the C library, so a variable
        // that was not there before is removed again and not set to an empty string.
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

  private:
    std::optional<std::string> old_;
};

// `sys_days` counts in UTC, so the result does not depend on `TZ`. The tests turn it into zone
// time later, through `core::time::local`.
core::time::SysTime utc(int year, unsigned month, unsigned day, int hour, int minute = 0) {
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) +
           std::chrono::minutes(minute);
}

TEST(RecentListTexts, WhenComparesTheCaptureDateInItsOwnZoneWithTodayInTheSystemZone) {
    // Set before the first call of `core::time::local`, since the expected texts take today's date
    // from New York and not from the zone of the machine that runs the test.
    ZoneScope zone("America/New_York");
    struct Case {
        core::time::SysTime now;  // New York is UTC-5 in winter, UTC-4 in summer
        const char* captured;
        const char* expected;
    };
    // The year is written only when it differs from today's: on 1 January 2026, 30 December reads
    // "Dec 30, 2025", while 31 December is still "Yesterday" across the year's end. The March rows
    // cover both a common year and a leap year. A capture dated after today gets the plain date,
    // as "Jul 3" does on 2 July.
    const Case cases[] = {
        {utc(2026, 3, 5, 15), "2026-03-05T09:05:00+00:00[UTC]", "Today at 09:05"},
        {utc(2026, 3, 5, 15), "2026-03-04T23:59:59+00:00[UTC]", "Yesterday at 23:59"},
        // 00:30 UTC on 6 March is still 5 March in New York.
        {utc(2026, 3, 6, 0, 30), "2026-03-05T00:00:00+00:00[UTC]", "Today at 00:00"},
        {utc(2026, 3, 1, 15), "2026-02-28T18:40:00+00:00[UTC]", "Yesterday at 18:40"},
        {utc(2026, 3, 1, 15), "2026-02-27T18:40:00+00:00[UTC]", "Feb 27 at 18:40"},
        {utc(2024, 3, 1, 15), "2024-02-29T07:00:00+00:00[UTC]", "Yesterday at 07:00"},
        {utc(2024, 3, 1, 15), "2024-02-28T07:00:00+00:00[UTC]", "Feb 28 at 07:00"},
        {utc(2026, 1, 1, 15), "2025-12-31T23:00:00+00:00[UTC]", "Yesterday at 23:00"},
        {utc(2026, 1, 1, 15), "2025-12-30T18:40:00+00:00[UTC]", "Dec 30, 2025 at 18:40"},
        {utc(2026, 5, 10, 15), "2024-03-05T09:03:00+00:00[UTC]", "Mar 5, 2024 at 09:03"},
        // The capture's own zone names its date and time: 23:30 in Tokyo is the next day there.
        {utc(2026, 7, 2, 15), "2026-07-02T23:30:00+09:00[Asia/Tokyo]", "Today at 23:30"},
        {utc(2026, 7, 2, 15), "2026-07-03T08:00:00+09:00[Asia/Tokyo]", "Jul 3 at 08:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captured);
        auto captured = core::time::parse_rfc9557(c.captured);
        ASSERT_TRUE(captured);
        // Only `now` is converted to the system zone. The capture goes in with the zone it was
        // parsed with, which is why the Tokyo rows keep their own clock time.
        EXPECT_EQ(when_text(*captured, core::time::local(c.now).civil()), c.expected);
    }
}

TEST(RecentListTexts, DurationAroundTheHour) {
    // Milliseconds are cut off, not rounded: 3'599'999 stays "59:59". Minutes get a leading zero
    // only once there are hours. The last row is the largest 32-bit value: 4'294'967 whole seconds
    // are 1193 hours and 167 seconds, so "1193:02:47".
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "0:00"},
        {999, "0:00"},
        {42'000, "0:42"},
        {725'000, "12:05"},
        {3'599'999, "59:59"},
        {3'600'000, "1:00:00"},
        {3'723'000, "1:02:03"},
        {4'294'967'295, "1193:02:47"},
    };
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(duration_text(ms), expected) << ms;
}

TEST(RecentListTexts, FileSizeAtTheBoundsAndOnExactHalves) {
    // Units are decimal and nothing reads below "1 KB". The unit is chosen from the bytes before
    // rounding, so 999'999 gives "1000 KB" and not "1.0 MB". Exact halves go to the even digit:
    // 2'500 becomes 2 and 3'500 becomes 4. The same holds for tenths, judged on the exact decimal
    // value: 1'150'000 must give 1.2, although the double nearest to 1.15 lies just below it and
    // would print as 1.1.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "1 KB"},
        {400, "1 KB"},
        {1'499, "1 KB"},
        {1'500, "2 KB"},
        {2'500, "2 KB"},
        {3'500, "4 KB"},
        {999'499, "999 KB"},
        {999'500, "1000 KB"},
        {999'999, "1000 KB"},
        {1'000'000, "1.0 MB"},
        {1'150'000, "1.2 MB"},
        {1'250'000, "1.2 MB"},
        {1'250'001, "1.3 MB"},
        {999'999'999, "1000.0 MB"},
        {1'000'000'000, "1.0 GB"},
        {2'500'000'000, "2.5 GB"},
        {2'450'000'000, "2.4 GB"},
        {2'550'000'000, "2.6 GB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(file_size_text(bytes), expected) << bytes;
}

TEST(RecentListItems, FlagsAndActionsFollowWhatIsOnDisk) {
    ZoneScope zone("UTC");
    Folder folder;
    auto store = open_store(folder);
    const auto project = folder.path() / "edit.movo";
    const auto saved = folder.path() / "shot.png";
    const auto recording_path = folder.path() / "take.movo";
    write_text(project, "p");
    write_text(saved, std::string(2'500, 'x'));
    write_text(recording_path, std::string(1'000'000, 'x'));

    const auto copied = *store->insert_image(tiny_png(), screenshot());
    const auto saved_id = *store->insert_image(tiny_png(), screenshot());
    ASSERT_TRUE(store->mark_saved(saved_id, saved));
    // `mark_saved` accepts a path where no file exists. This entry therefore has a saved path but
    // no saved file, and is expected to count as unsaved again.
    const auto saved_gone = *store->insert_image(tiny_png(), screenshot());
    ASSERT_TRUE(store->mark_saved(saved_gone, folder.path() / "deleted.png"));
    const auto picture_gone = *store->insert_image(tiny_png(), screenshot());
    // Without the store's own picture, and with no project either, the entry has nothing left to
    // show and must be listed as missing.
    fs::remove(store->png_path(picture_gone));
    const auto with_project = *store->insert_image(tiny_png(), screenshot());
    ASSERT_TRUE(store->mark_image_project(with_project, project));
    const auto video = *store->insert_video(recording(recording_path, 42'000));
    const auto video_gone = *store->insert_video(recording(recording_path, 1'000));

    auto listed = items(*store, kNow);
    ASSERT_EQ(listed.size(), 7u);
    // Both recordings name the same file, so the whole list is read while it exists, and only
    // entry 0 is worked out again without it. The other six keep their earlier results.
    fs::remove(recording_path);
    // The moved recording shows only once its file is gone.
    listed[0] = item(*store, *store->get(video_gone), core::time::local(kNow).civil());
    write_text(recording_path, std::string(1'000'000, 'x'));

    using enum RecentAction;
    struct Expected {
        std::uint32_t id;
        bool unsaved;
        bool missing;
        std::optional<std::string> file_size;
        std::vector<RecentAction> actions;
    };
    // Newest first, the reverse of the inserts above. A missing entry can only be removed. Save is
    // offered while the picture exists only in the store, Reveal once the user has a file of it,
    // and Trash only for entries with a project. The size is that of the user's file, so the 2'500
    // bytes of `saved` read "2 KB" and a picture without such a file has none.
    const Expected expected[] = {
        {video_gone, false, true, std::nullopt, {Remove}},
        {video, false, false, "1.0 MB", {Copy, Edit, Open, Reveal, Remove, Trash}},
        {with_project, false, false, "1 KB", {Copy, Edit, Open, Reveal, Remove, Trash}},
        {picture_gone, true, true, std::nullopt, {Remove}},
        {saved_gone, true, false, std::nullopt, {Copy, Edit, Open, Save, Remove}},
        {saved_id, false, false, "2 KB", {Copy, Edit, Open, Reveal, Remove}},
        {copied, true, false, std::nullopt, {Copy, Edit, Open, Save, Remove}},
    };
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listed[i].id, expected[i].id);
        EXPECT_EQ(listed[i].unsaved, expected[i].unsaved);
        EXPECT_EQ(listed[i].missing, expected[i].missing);
        EXPECT_EQ(listed[i].file_size, expected[i].file_size);
        EXPECT_EQ(listed[i].actions, expected[i].actions);
    }
    EXPECT_EQ(listed[1].title, "Recording");
    EXPECT_EQ(listed[1].duration, "0:42");
    EXPECT_EQ(listed[6].title, "Screenshot");
    EXPECT_EQ(listed[6].duration, std::nullopt);
    EXPECT_EQ(listed[6].when, "Today at 11:00");
}

TEST(RecentListItems, TheViewIsWrittenWithTheKeysThePageReads) {
    // The fields are filled by position, so a change in the order of `RecentItem` members must be
    // followed here.
    RecentListView view{{RecentItem{7,
                                    false,
                                    "Files",
                                    "Today at 09:05",
                                    std::nullopt,
                                    "4 \u00D7 3",
                                    "2 KB",
                                    false,
                                    false,
                                    {RecentAction::Copy, RecentAction::Remove}}},
                        {3, 30}};
    // The whole text is compared, so the order of keys counts too. An absent duration is written
    // as `null` and not left out, `file_size` becomes `fileSize`, and the multiplication sign
    // stays plain UTF-8 instead of an escape.
    EXPECT_EQ(
        *core::json::write(view),
        R"({"captures":[{"id":7,"video":false,"title":"Files","when":"Today at 09:05",)"
        R"("duration":null,"dimensions":"4 × 3","fileSize":"2 KB","unsaved":false,)"
        R"("missing":false,"actions":["copy","remove"]}],"limits":{"images":3,"videos":30}})");
}

}  // namespace
}  // namespace pimo_capture_lib::recent
