/*
 * Checks the list of recent captures: its ids, how long and how many entries it keeps, and the
 * JSON index it is stored in. Lists are built either through insert, which applies the retention
 * rules, or by reading index text, which can set up ids and a next id directly. The current time
 * is passed in as a fixed kNow, so no result depends on the clock. Calls that drop entries return
 * them, and the tests compare those as well as what stays.
 */
#include "core/src/recent.hpp"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/json.hpp"

namespace pimo_capture_core::recent {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;

// Noon UTC, which is 13:00+01:00 in Paris on that date. The index texts below spell out this
// instant and must change together with it.
const time::SysTime kNow = sys_days(2025y / March / 14) + 12h;
constexpr auto kDay = 86'400s;

// The zone lookup can fail, so its result is dereferenced; the name given here must be in the time
// zone database.
capture_info::CaptureInfo taken(time::SysTime at) {
    return {std::nullopt, *time::in_zone(at, "Europe/Paris")};
}

// Takes a list of entries or a list of pointers to entries.
std::vector<std::uint32_t> ids(const auto& items) {
    std::vector<std::uint32_t> out;
    for (const auto& item : items) {
        // Decided at compile time, as `->` and `.` do not both compile for one item type. The
        // decay strips the reference and const that would hide a pointer.
        if constexpr (std::is_pointer_v<std::decay_t<decltype(item)>>)
            out.push_back(item->id);
        else
            out.push_back(item.id);
    }
    return out;
}

// A list holding a screenshot (or recording) under each id, all taken at `at`.
RecentCaptures with_ids(std::vector<std::uint32_t> list, bool video = false,
                        time::SysTime at = kNow) {
    RecentCaptures captures;
    const auto info = taken(at);
    const RecentMedia media = video ? RecentMedia(Video{"/r.movo", 1000}) : RecentMedia(Image{});
    // Nothing may be dropped while the list is filled, so `at` must lie within the default seven
    // days of kNow and the list must stay within a thousand ids.
    for (std::uint32_t id : list)
        EXPECT_TRUE(captures.insert(id, info, media, 4, 3, kNow).empty());
    return captures;
}

// An index entry: a screenshot never saved, taken at kNow.
std::string entry(std::uint32_t id) {
    // Doubled braces are how fmt writes a single one. Members stand in the writer's own order
    // without spaces, because one test compares written output with this text.
    return fmt::format(
        R"({{"id":{},"info":{{"app":null,"capturedAt":"2025-03-14T13:00:00+01:00[Europe/Paris]"}},)"
        R"("width":4,"height":3,"media":{{"kind":"image","saved":null,"project":null}}}})",
        id);
}

// Entries are written in the order given, so a test can also supply ids that are not sorted.
std::string index_text(const std::vector<std::uint32_t>& list, std::uint64_t next_id) {
    std::string items;
    for (std::uint32_t id : list)
        items += (items.empty() ? "" : ",") + entry(id);
    return fmt::format(R"({{"items":[{}],"next_id":{}}})", items, next_id);
}

// Uses the plain JSON read, without the id check read_index adds. A text that fails to read
// records a test failure and gives an empty list, so the caller does not dereference an error.
RecentCaptures index_of(const std::vector<std::uint32_t>& list, std::uint64_t next_id) {
    auto read = json::read<RecentCaptures>(index_text(list, next_id));
    EXPECT_TRUE(read) << read.error();
    return read ? *read : RecentCaptures{};
}

// There are two ways to treat a number out of range: normalized() moves it to the nearest bound, 0
// to 1 and 31 to 30, while validate() returns an error meant for the user.
TEST(RecentLimits, NormalizeClampsAndValidateRefusesOutsideOneToThirty) {
    EXPECT_EQ((RecentLimits{0, 31}.normalized()), (RecentLimits{1, 30}));
    EXPECT_EQ((RecentLimits{1, 30}.normalized()), (RecentLimits{1, 30}));
    EXPECT_TRUE((RecentLimits{1, 30}.validate()));
    for (const RecentLimits bad : {RecentLimits{0, 7}, RecentLimits{7, 31}}) {
        EXPECT_EQ(bad.validate().error(),
                  Error::invalid_request("Keep 1\u201330 days of captures in Recent."));
    }
}

// A missing or null member takes the default of 7 and unknown members are skipped. Reading does
// not apply the bounds, so 0 and 99 come through as they are.
TEST(RecentLimits, ReadFromAnObjectOrATwoElementArrayWithoutBounds) {
    struct Case {
        std::string text;
        RecentLimits expected;
    };
    const Case cases[] = {
        {"{}", {7, 7}},
        {R"({"images":3})", {3, 7}},
        {R"({"images":null,"videos":3})", {7, 3}},
        {R"({"images":0,"videos":99,"other":"x"})", {0, 99}},
        {"[null,12]", {7, 12}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::read<RecentLimits>(c.text), c.expected) << c.text;

    struct Failure {
        std::string text;
        std::string error;
    };
    // The array form needs exactly two elements, though either may be null. For a bad number the
    // column is that of its last byte: in {"images":-1} the `-` is byte 11 and the `1` byte 12. A
    // repeated field is reported at the end of its second key.
    const Failure failures[] = {
        {"[3]", "invalid length 1, expected struct Stored with 2 elements at line 1 column 3"},
        {"[1,2,3]", "trailing characters at line 1 column 6"},
        {R"({"images":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"images":2.5})",
         "invalid type: floating point `2.5`, expected u32 at line 1 column 13"},
        {R"({"images":1,"images":2})", "duplicate field `images` at line 1 column 20"},
        {"7", "invalid type: integer `7`, expected struct Stored at line 1 column 1"},
    };
    for (const auto& f : failures)
        EXPECT_EQ(json::read<RecentLimits>(f.text).error().text(), f.error) << f.text;
    EXPECT_EQ(json::write(RecentLimits{}), R"({"images":7,"videos":7})");
}

TEST(RecentCaptures, ReserveIdTakesTheLargerOfNextIdAndOneAboveTheLargestId) {
    struct Case {
        std::vector<std::uint32_t> ids;
        std::uint32_t next_id;
        std::uint32_t expected;
    };
    // An empty list counts as having a largest id of 0, so the first id is 1. With ids 10 and 3, a
    // next id of 4 is too low and gives 11, while 20 is kept.
    const Case cases[] = {{{}, 0, 1}, {{10, 3}, 4, 11}, {{10, 3}, 20, 20}};
    for (const auto& c : cases) {
        auto captures = index_of(c.ids, c.next_id);
        EXPECT_EQ(captures.reserve_id(), c.expected);
        // Reserving moves the next id to one past the id handed out.
        EXPECT_EQ(captures.next_id(), c.expected + 1);
    }
}

TEST(RecentCaptures, IdsNeverRunOutSilently) {
    constexpr std::uint32_t kMax = kIdsRanOut;
    // The last id that leaves the index readable is handed out once; after it, every request is
    // refused and the list keeps its next id.
    auto captures = index_of({}, kMax - 2);
    EXPECT_EQ(captures.reserve_id(), kMax - 2);
    EXPECT_EQ(captures.next_id(), kMax - 1);
    EXPECT_TRUE(captures.is_sound());
    const Error refused = Error::invalid_request("Recent has no capture ids left");
    // Handing out kMax - 1 would move the next id to kMax, and an index like that can no longer be
    // read back.
    EXPECT_EQ(captures.reserve_id().error(), refused);
    EXPECT_EQ(captures.next_id(), kMax - 1);
    // The same limit applies when the next id comes from the list: the largest id kMax - 2 would
    // give kMax - 1.
    EXPECT_EQ(index_of({kMax - 2}, 0).reserve_id().error(), refused);

    // An index whose ids reached the maximum is not sound and is not read.
    for (const auto& [list, next_id] : {std::pair{std::vector<std::uint32_t>{kMax}, 0u},
                                        std::pair{std::vector<std::uint32_t>{}, kMax}}) {
        const std::string text = index_text(list, next_id);
        // The JSON itself still reads; the refusal comes from the soundness check in read_index.
        EXPECT_FALSE(json::read<RecentCaptures>(text)->is_sound()) << text;
        EXPECT_EQ(read_index(text).error().text(), "its ids ran out") << text;
    }
    // The highest id and next id that can still be read, so reserving the last id does not cost
    // the user the list.
    EXPECT_TRUE(read_index(index_text({kMax - 2}, kMax - 1)));
}

// Ids are inserted out of order and come back newest first. A missing id gives a null pointer from
// get and nullopt from remove, and removing twice does no harm.
TEST(RecentCaptures, InsertKeepsDescendingIdsAndLookupsFindTheEntry) {
    auto captures = with_ids({5, 9, 7});
    EXPECT_THAT(ids(captures.items()), ElementsAre(9, 7, 5));
    EXPECT_EQ(captures.get(7)->id, 7u);
    EXPECT_EQ(captures.get(8), nullptr);
    EXPECT_EQ(captures.remove(9)->id, 9u);
    EXPECT_EQ(captures.remove(9), std::nullopt);
    EXPECT_THAT(ids(captures.items()), ElementsAre(7, 5));
}

TEST(RecentCaptures, MarkingChangesOnlyImageEntries) {
    auto captures = with_ids({1});
    captures.insert(2, taken(kNow), Video{"/r.movo", 5}, 4, 3, kNow);
    const RecentCaptures before = captures;
    // Id 2 is a video and id 3 does not exist; mark_saved answers false to both.
    EXPECT_FALSE(captures.mark_saved(2, "/s.png"));
    EXPECT_FALSE(captures.mark_saved(3, "/s.png"));
    // Nothing is returned here, so the comparison with the copy is what shows that the video was
    // left alone.
    captures.mark_image_project(2, "/p.movo");
    EXPECT_EQ(captures, before);

    EXPECT_TRUE(captures.mark_saved(1, "/a.png"));
    // Saving again replaces the first path and still answers true.
    EXPECT_TRUE(captures.mark_saved(1, "/b.png"));
    captures.mark_image_project(1, "/p.movo");
    // Marking the project leaves the saved path in place.
    EXPECT_EQ(captures.get(1)->media, RecentMedia(Image{"/b.png", "/p.movo"}));
}

TEST(RecentCaptures, RetentionAgesEachKindAgainstItsOwnDaysToTheNanosecond) {
    RecentCaptures captures;
    // Seven days is the default limit, which this list still has.
    const auto limit = 7 * kDay;
    // Exactly the limit old is gone; a nanosecond younger stays, and so does a future capture.
    EXPECT_THAT(ids(captures.insert(1, taken(kNow - limit), Image{}, 4, 3, kNow)), ElementsAre(1));
    EXPECT_THAT(captures.insert(2, taken(kNow - limit + 1ns), Image{}, 4, 3, kNow), ElementsAre());
    EXPECT_THAT(captures.insert(3, taken(kNow + kDay), Image{}, 4, 3, kNow), ElementsAre());
    // One nanosecond later entry 2 is exactly seven days old and goes; entry 3, a day in the
    // future, stays.
    EXPECT_THAT(ids(captures.expire(kNow + 1ns)), ElementsAre(2));
    // A capture time at the far end of the clock's range ages without overflow.
    const capture_info::CaptureInfo ancient{std::nullopt,
                                            {sys_days(1680y / January / 1), 0s, "UTC"}};
    // From 1680 to 2025 is about 345 years, more than the 292 or so that a signed 64-bit count of
    // nanoseconds can hold. The entry just inserted is itself returned as dropped.
    EXPECT_THAT(ids(captures.insert(4, ancient, Image{}, 4, 3, kNow)), ElementsAre(4));

    // Shortening one kind's days never evicts the other kind.
    captures = with_ids({1, 2}, false, kNow - 2 * kDay);
    captures.insert(3, taken(kNow - 2 * kDay), Video{"/r.movo", 5}, 4, 3, kNow);
    // At two days old, the video exceeds its new limit of one day, while the images of the same
    // age keep their seven.
    EXPECT_THAT(ids(captures.set_limits({7, 1}, kNow)), ElementsAre(3));
    EXPECT_THAT(ids(captures.set_limits({1, 1}, kNow)), ElementsAre(2, 1));
    EXPECT_EQ(captures.limits(), (RecentLimits{1, 1}));

    // Out-of-range limits are clamped: (0, 0) asks as (1, 1) and changes nothing.
    captures = with_ids({1, 2}, false, kNow - 2 * kDay);
    const RecentCaptures before = captures;
    // evicted_by only answers what set_limits would drop, so a caller can ask before anything is
    // lost.
    EXPECT_THAT(ids(captures.evicted_by({0, 0}, kNow)), ElementsAre(2, 1));
    // 31 is clamped to 30 days, and entries two days old are well within that.
    EXPECT_THAT(ids(captures.evicted_by({31, 31}, kNow)), ElementsAre());
    EXPECT_EQ(captures, before);
    // The limits become (1, 30), so both two-day-old images go.
    EXPECT_THAT(captures.set_limits({0, 99}, kNow), ::testing::SizeIs(2));
    EXPECT_EQ(captures.limits(), (RecentLimits{1, 30}));
}

TEST(RecentCaptures, KeepsTheThousandNewestOfEachKind) {
    std::vector<std::uint32_t> many;
    for (std::uint32_t id = 1; id <= 1000; ++id)
        many.push_back(id);
    auto captures = with_ids(many);
    const auto info = taken(kNow);
    for (std::uint32_t id = 1001; id <= 1500; ++id)
        EXPECT_TRUE(captures.insert(id, info, Video{"/r.movo", 1}, 4, 3, kNow).empty());
    // A thousand images and 500 videos stay together, as the count is kept per kind.
    EXPECT_EQ(captures.items().size(), 1500u);
    // The 1001st image pushes out the image with the lowest id.
    EXPECT_THAT(ids(captures.insert(1501, taken(kNow), Image{}, 4, 3, kNow)), ElementsAre(1));

    // An entry evicted for its age still takes a place among its kind's thousand.
    captures = with_ids(many);
    // Entry 2000 is too old and goes at once, but it is counted first: it and ids 1000 down to 2
    // fill the thousand, so id 1 goes as well. That leaves 999 entries.
    EXPECT_THAT(ids(captures.insert(2000, taken(kNow - 30 * kDay), Image{}, 4, 3, kNow)),
                ElementsAre(2000, 1));
    EXPECT_EQ(captures.items().size(), 999u);
}

TEST(RecentIndex, WritesCompactBytesAndReadsThemBack) {
    // The quarter second is written as ".25", without trailing zeros.
    const auto at = *time::in_zone(kNow + 250ms, "Europe/Paris");
    RecentCaptures captures;
    // The ids are reserved from an empty list, so the image gets 1 and the video 2, and the next
    // id is 3.
    captures.insert(*captures.reserve_id(), {std::nullopt, at}, Image{"/s.png", std::nullopt}, 4, 3,
                    kNow);
    captures.insert(*captures.reserve_id(), {"Safari", at}, Video{"/r.movo", 42000}, 1920, 1080,
                    kNow);
    const std::string expected =
        R"({"items":[{"id":2,"info":{"app":"Safari","capturedAt":"2025-03-14T13:00:00.25+01:00)"
        R"([Europe/Paris]"},"width":1920,"height":1080,"media":{"kind":"video","path":"/r.movo",)"
        R"("durationMs":42000}},{"id":1,"info":{"app":null,"capturedAt":"2025-03-14T13:00:00.25)"
        R"(+01:00[Europe/Paris]"},"width":4,"height":3,"media":{"kind":"image","saved":"/s.png",)"
        R"("project":null}}],"next_id":3})";
    EXPECT_EQ(write_index(captures), expected);
    // The comparison covers the next id as well as the entries, and the limits agree because both
    // lists have the defaults.
    EXPECT_EQ(read_index(expected), captures);
    EXPECT_EQ(write_index(RecentCaptures{}), R"({"items":[],"next_id":0})");

    // The limits are not stored; a missing next_id is 0, so the next id follows the largest.
    captures.set_limits({3, 3}, kNow);
    // The list was set to 3 and 3 days but reads back with 7 and 7, so whoever loads an index has
    // to set the limits again.
    EXPECT_EQ(read_index(*write_index(captures))->limits(), (RecentLimits{7, 7}));
    auto without_next = read_index(R"({"items":[)" + entry(4) + "]}");
    ASSERT_TRUE(without_next) << without_next.error();
    // Reading leaves the next id at 0; reserve_id is what takes the largest id, 4, into account
    // and gives 5.
    EXPECT_EQ(without_next->next_id(), 0u);
    EXPECT_EQ(without_next->reserve_id(), 5u);
}

TEST(RecentIndex, ReadsMediaByTheirTagAnywhereInTheObject) {
    struct Case {
        std::string media;
        RecentMedia expected;
    };
    // The tag may come last, so the other members have to be held until the kind is known. In the
    // array form the tag comes first, and a missing last element reads as not set.
    const Case cases[] = {
        {R"({"kind":"image"})", Image{}},
        {R"({"saved":null,"kind":"image","project":null})", Image{}},
        {R"({"project":"/p.movo","other":1,"kind":"image"})", Image{std::nullopt, "/p.movo"}},
        {R"(["image","/s.png"])", Image{"/s.png", std::nullopt}},
        {R"({"durationMs":7,"path":"/r.movo","kind":"video"})", Video{"/r.movo", 7}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::read<RecentMedia>(c.media), c.expected) << c.media;

    // This must match the media text in entry() exactly. It is searched for below, and replacing
    // at a position that was not found would throw.
    const std::string image = R"("media":{"kind":"image","saved":null,"project":null})";
    struct Failure {
        std::string text;
        std::string error;
    };
    // The tag is case-sensitive. 4294967296 is 2^32, one more than a u32 can hold, and is refused
    // rather than wrapped to 0.
    const Failure failures[] = {
        {R"({"kind":"Image"})", "unknown variant `Image`, expected `image` or `video`"},
        {R"({"kind":"video","path":"/r.movo"})", "missing field `durationMs`"},
        {R"({"kind":"video","path":"/r","durationMs":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"kind":"image","kind":"image"})", "duplicate field `kind`"},
        {R"({"saved":null})", "missing field `kind`"},
        {"7", "invalid type: integer `7`, expected internally tagged enum RecentMedia"},
    };
    for (const auto& f : failures) {
        // Just the beginning is compared, which leaves out the position at the end of the text.
        EXPECT_THAT(json::read<RecentMedia>(f.text).error().text(), ::testing::StartsWith(f.error))
            << f.text;
        // One bad entry makes the whole index unreadable.
        EXPECT_FALSE(read_index(index_text({1}, 2).replace(index_text({1}, 2).find(image),
                                                           image.size(), R"("media":)" + f.text)))
            << f.text;
    }
}

TEST(RecentIndex, EntriesNeedEveryMemberAndAZonedCaptureTime) {
    const std::string good = entry(1);
    // Replaces the first match in a good entry and wraps the result as an index without a next id.
    // `from` must occur in the entry; an empty one matches at the start, so with("", "") gives the
    // entry unchanged.
    const auto with = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return R"({"items":[)" + text + "]}";
    };
    // message() gives the fault without a position, so it can be compared whole.
    EXPECT_EQ(read_index(with(R"("width":4,)", "")).error().message(), "missing field `width`");
    EXPECT_EQ(read_index(R"({"next_id":3})").error().message(), "missing field `items`");
    EXPECT_THAT(read_index("[]").error().message(), ::testing::HasSubstr("struct RecentCaptures"));
    EXPECT_THAT(read_index(R"({"items":[7]})").error().message(),
                ::testing::HasSubstr("struct RecentCapture"));
    // "app" absent and null read alike.
    EXPECT_EQ(read_index(with(R"("app":null,)", "")), read_index(with("", "")));

    // The time must name its zone, one the database knows, with the offset in force there.
    const std::string zoneless =
        "invalid value: string \"2025-03-14T13:00:00+01:00\", expected an "
        "RFC 9557 date and time with its time zone";
    // The offset +01:00 alone is not enough, as it does not say which zone's rules apply.
    EXPECT_EQ(read_index(with("[Europe/Paris]", "")).error().message(), zoneless);
    // Each fails for its own reason: a zone that does not exist, a real zone and a fixed offset
    // that both contradict +01:00, and an annotation that names no zone.
    for (std::string_view zone : {"[Mars/Olympus]", "[Asia/Tokyo]", "[+02:00]", "[u-ca=iso8601]"})
        EXPECT_FALSE(read_index(with("[Europe/Paris]", zone))) << zone;
    // A fixed offset counts as a zone when it agrees with the offset of the time.
    EXPECT_TRUE(read_index(with("[Europe/Paris]", "[+01:00]")));
    // A fraction reads back to the same instant and zone and is written in the same text.
    const std::string fraction = with("13:00:00+", "13:00:00.123456+");
    EXPECT_EQ(read_index(fraction)->items()[0].info.captured_at.instant, kNow + 123456us);
    // The text from `with` ends in the index's closing brace. That is cut off to add the next id,
    // which the writer puts in even when it is 0.
    EXPECT_EQ(write_index(*read_index(fraction)),
              fraction.substr(0, fraction.size() - 1) + R"(,"next_id":0})");
}

TEST(RecentAction, ReadsItsNameOrAOneKeyObject) {
    EXPECT_EQ(json::read<RecentAction>(R"("copy")"), RecentAction::Copy);
    EXPECT_EQ(json::read<RecentAction>(R"({"copy":null})"), RecentAction::Copy);
    // The object form takes null as its value and needs its one key, and names are matched with
    // their case.
    for (const char* bad : {R"({"copy":1})", "{}", R"("Copy")"})
        EXPECT_FALSE(json::read<RecentAction>(bad)) << bad;
    EXPECT_EQ(json::write(RecentAction::Trash), R"("trash")");

    // The description carries the module path and doc texts along with the type, so rewording
    // those docs means changing these lines too.
    const auto& action = json::describe<RecentAction>();
    EXPECT_EQ(action.module, "pimo_capture_core::recent");
    EXPECT_EQ(action.doc, "What can be done with a capture.");
    // Looked up by position: a variant added or moved before the fifth would make this compare
    // another one's text.
    EXPECT_EQ(action.variants.at(4).doc, "Takes it off the list; the user's file stays.");
    EXPECT_EQ(json::describe<RecentLimits>().doc,
              "How many days Recent keeps each kind of capture (24 hours each). Independent, so\n"
              "recordings never displace unsaved screenshots.");
}

}  // namespace
}  // namespace pimo_capture_core::recent
