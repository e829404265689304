// The chunk files of recorded input, the store that writes them and the reader that answers
// times from them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "platform-linux/native/src/recording/RecordedEventReader.hpp"
#include "platform-linux/native/src/recording/RecordedInputChunks.hpp"
#include "platform-linux/native/src/recording/RecordedInputStore.hpp"
#include "platform-linux/native/src/recording/RecordingSources.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = RecordedInputEvent::Kind;

// Fields not named here stay at their defaults, so tests can compare whole events with `==`.
RecordedInputEvent event(std::int64_t timeUs, Kind kind = Kind::click) {
    return RecordedInputEvent{.timeUs = timeUs, .kind = kind};
}

// Waits for everything queued before it: the callback runs on the store's queue after the earlier
// writes, and the future blocks the test until then. It does not close the store. Later writes are
// accepted, and a later call reports the earlier chunks again along with the new ones.
RecordedInputStore::Result finished(RecordedInputStore& store) {
    std::promise<RecordedInputStore::Result> promise;
    auto future = promise.get_future();
    store.finish(
        [&promise](RecordedInputStore::Result result) { promise.set_value(std::move(result)); });
    return future.get();
}

TEST(RecordedEventChunkFile, WritesOnlyPresentKeysAndEscapesSlashes) {
    RecordedInputEvent keys = event(5, Kind::keys);
    keys.keys = std::vector<std::string>{"/"};
    keys.token = 44;
    // A list that is present but empty differs from no list: this event is written with
    // `"keys":[]`, while the pointer event has no `keys` at all. Both must survive the way back.
    RecordedInputEvent empty = event(6, Kind::keys);
    empty.keys = std::vector<std::string>{};
    auto bytes = encodeRecordedEvents({event(1, Kind::pointer), keys, empty});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, R"([{"timeUs":1,"kind":"pointer"},{"timeUs":5,"kind":"keys","keys":["\/"],)"
                      R"("token":44},{"timeUs":6,"kind":"keys","keys":[]}])");
    auto back = decodeRecordedEvents(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(1).keys, std::vector<std::string>{"/"});
    EXPECT_EQ(back->at(2).keys, std::vector<std::string>{});
}

TEST(RecordedEventChunkFile, RoundTripsEveryField) {
    // Each field gets a value, `down` an explicit false, so a field lost on either side, or a
    // false mistaken for absent, breaks the comparison.
    RecordedInputEvent full{.timeUs = 9,
                            .kind = Kind::click,
                            .x = 1.25,
                            .y = -3.5,
                            .cursor = "abc-100-200",
                            .button = 2,
                            .down = false,
                            .keys = std::vector<std::string>{"⌘", "A"},
                            .token = 38,
                            .scale = 2};
    auto bytes = encodeRecordedEvents({full});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decodeRecordedEvents(*bytes), std::vector<RecordedInputEvent>{full});
}

TEST(RecordedEventChunkFile, ANonFiniteNumberFailsTheEncode) {
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        RecordedInputEvent pointer = event(1, Kind::pointer);
        pointer.x = bad;
        // JSON has no infinity or NaN. One bad event fails the whole list, although the event
        // before it could be encoded.
        EXPECT_FALSE(encodeRecordedEvents({event(0), pointer}));
        // With `x` cleared, `scale` is the only reason left for the next encode to fail.
        pointer.x.reset();
        pointer.scale = bad;
        EXPECT_FALSE(encodeRecordedEvents({pointer}));
    }
}

TEST(RecordedEventChunkFile, DecodesStrictly) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // `timeUs` and `kind` are required and the kind's name matches with case. Optional fields may
    // be null or absent but must have the right type, so `down` may not be 1, and 1e30 does not
    // fit the button's integer. Unknown keys are skipped.
    const Case cases[] = {
        {R"([])", true},
        {R"([{"timeUs":1,"kind":"release","x":null,"other":[1]}])", true},
        {R"([{"timeUs":1,"kind":"click","button":2,"down":true}])", true},
        {R"([{"timeUs":1,"kind":"Click"}])", false},
        {R"([{"timeUs":1,"kind":"wheel"}])", false},
        {R"([{"timeUs":1.5,"kind":"click"}])", false},
        {R"([{"timeUs":"1","kind":"click"}])", false},
        {R"([{"timeUs":1,"kind":"click","down":1}])", false},
        {R"([{"timeUs":1,"kind":"click","button":1e30}])", false},
        {R"([{"kind":"click"}])", false},
        {R"([{"timeUs":null,"kind":"click"}])", false},
        {R"([{"timeUs":1}])", false},
        {R"([1])", false},
        {R"({"timeUs":1,"kind":"click"})", false},
        {R"([{"timeUs":1,"kind":"keys","keys":[1]}])", false},
        {R"([{"timeUs":1,"kind":"click"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeRecordedEvents(c.json).has_value(), c.decodes) << c.json;
    auto nullX = decodeRecordedEvents(R"([{"timeUs":1,"kind":"pointer","x":null}])");
    ASSERT_TRUE(nullX);
    EXPECT_EQ(nullX->at(0), event(1, Kind::pointer));
}

TEST(RecordedInputStore, WritesChunksInOrderAndKeepsTheFirstWarning) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 0);
    ASSERT_TRUE(store);
    // Folder and file names count from one with four digits: index 0 makes the folder `0001`, and
    // the chunk written with index 1 becomes `0002.json`.
    EXPECT_TRUE(std::filesystem::is_directory(root / "inputs/0001"));
    (*store)->write({event(0), event(10)}, 0, 2'000'000, 0);
    (*store)->write({event(2'000'000)}, 2'000'000, 4'000'000, 1);
    (*store)->fail("first");
    (*store)->fail("second");
    auto result = finished(**store);
    EXPECT_EQ(result.chunks,
              (std::vector<RecordedEventChunk>{{0, 2'000'000, "inputs/0001/0001.json"},
                                               {2'000'000, 4'000'000, "inputs/0001/0002.json"}}));
    // Of several calls to `fail` the first text stays; a failed write behaves differently, as a
    // later test shows.
    EXPECT_EQ(result.warning, "first");
    EXPECT_EQ(read_file(root / "inputs/0001/0002.json"), R"([{"timeUs":2000000,"kind":"click"}])");
}

TEST(RecordedInputStore, FinishWithoutWritesHasNoChunksAndNoWarning) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 3);
    ASSERT_TRUE(store);
    auto result = finished(**store);
    EXPECT_TRUE(result.chunks.empty());
    EXPECT_FALSE(result.warning);
}

TEST(RecordedInputStore, AFailedWriteReplacesTheWarningAndListsNoChunk) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 0);
    ASSERT_TRUE(store);
    (*store)->fail("kept first");
    // An infinite coordinate cannot be encoded, so this write fails before any chunk is listed.
    RecordedInputEvent bad = event(1, Kind::pointer);
    bad.y = std::numeric_limits<double>::infinity();
    (*store)->write({bad}, 0, 2'000'000, 0);
    auto result = finished(**store);
    EXPECT_TRUE(result.chunks.empty());
    // The write's own error has displaced "kept first", though a second `fail` would not have.
    EXPECT_EQ(result.warning, "Unable to encode a non-finite number of an input event in JSON");

    // A folder the file cannot replace: the file system's own text.
    std::filesystem::create_directories(root / "inputs/0001/0002.json/x");
    (*store)->write({event(2)}, 2'000'000, 4'000'000, 1);
    // The second failed write replaces the warning once more, now with a text that names the file.
    result = finished(**store);
    EXPECT_TRUE(result.chunks.empty());
    ASSERT_TRUE(result.warning);
    EXPECT_NE(result.warning->find("0002.json"), std::string::npos) << *result.warning;
}

TEST(RecordedInputStore, DropsAChunkWhileFourWritesAreOutstanding) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 0);
    ASSERT_TRUE(store);
    // Hold the queue so that writes stay outstanding.
    std::promise<void> release;
    // A shared future can be copied into the callback, which may then wait on it from the store's
    // queue.
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> holding;
    (*store)->finish([gate, &holding](RecordedInputStore::Result) {
        // Signals that the callback is running, then blocks the queue until the test opens the
        // gate.
        holding.set_value();
        gate.wait();
    });
    // Without this wait the queue might finish some writes before it is held, and the count of
    // outstanding ones would depend on timing.
    holding.get_future().wait();
    // Writes 0 to 3 fill the four places; write 4 finds none free and is dropped, so `0005.json`
    // never appears.
    for (std::int64_t n = 0; n < 5; ++n)
        (*store)->write({event(n * 2'000'000)}, n * 2'000'000, (n + 1) * 2'000'000, n);
    release.set_value();
    auto result = finished(**store);
    EXPECT_EQ(result.chunks.size(), 4u);
    EXPECT_EQ(result.warning, "Input event storage could not keep up");
    EXPECT_FALSE(std::filesystem::exists(root / "inputs/0001/0005.json"));
    // Drained: accepted again.
    (*store)->write({event(10'000'000)}, 10'000'000, 12'000'000, 5);
    // Four chunks from before and the new one. The dropped write freed no name: the file name
    // follows the index passed in, not the number of chunks stored.
    EXPECT_EQ(finished(**store).chunks.size(), 5u);
}

TEST(RecordedInputStore, CreationFailsWhereTheFolderCannotBeMade) {
    TempDir root;
    // A plain file stands where the `inputs` folder would have to go.
    write_file(root / "inputs", "a file");
    EXPECT_FALSE(RecordedInputStore::create(root.path(), 0));
}

// A package with chunk files written as given.
struct ChunkPackage {
    TempDir root;
    std::vector<RecordedEventChunk> chunks;

    // The bytes are written unchecked, so a test can store malformed or oversized files. The path
    // follows from the number of chunks so far: the first is `0001.json`.
    void add(std::int64_t startUs, std::int64_t endUs, const std::string& bytes) {
        const std::string path = fmt::format("inputs/0001/{:04d}.json", chunks.size() + 1);
        std::filesystem::create_directories(root / "inputs/0001");
        write_file(root / path, bytes);
        chunks.push_back({startUs, endUs, path});
    }
    // The reader gets the list as it stands now; add every chunk before calling this.
    std::shared_ptr<RecordedEventReader> reader() const {
        auto made = RecordedEventReader::create(root.path(), chunks);
        EXPECT_TRUE(made) << made.error().message;
        return made ? *made : nullptr;
    }
};

// Only for events that can be encoded: the result is dereferenced without a check.
std::string eventsJson(const std::vector<RecordedInputEvent>& events) {
    return *encodeRecordedEvents(events);
}

TEST(RecordedEventReader, ChecksTheChunkList) {
    TempDir root;
    // Turns the outcome into text, empty for success. None of the files named below exist, so
    // creation checks the list alone and leaves the files to `events`.
    auto make = [&](std::vector<RecordedEventChunk> chunks) {
        auto reader = RecordedEventReader::create(root.path(), chunks);
        return reader ? std::string() : reader.error().message;
    };
    EXPECT_EQ(make({}), "");
    EXPECT_EQ(make({{0, 2'000'000, "inputs/0001/0001.json"},
                    {2'000'000, 4'000'000, "inputs/0001/0002.json"}}),
              "");
    // The second chunk starts one microsecond before the first ends. Touching chunks are accepted
    // above, and overlapping ones are refused.
    EXPECT_EQ(make({{0, 2'000'000, "a.json"}, {1'999'999, 4'000'000, "b.json"}}),
              "Invalid input chunk timeline");
    EXPECT_EQ(make({{5, 5, "a.json"}}), "Invalid input chunk timeline");
    EXPECT_EQ(make({{0, 5, "../a.json"}}), "Invalid recording asset path");

    std::vector<RecordedEventChunk> many;
    // The limit itself, 100,000 chunks, is accepted and one more is refused. Repeating the same
    // path is no error.
    for (std::int64_t n = 0; n < 100'000; ++n)
        many.push_back({n, n + 1, "a.json"});
    EXPECT_EQ(make(many), "");
    many.push_back({100'000, 100'001, "a.json"});
    EXPECT_EQ(make(many), "Too many input chunks");
}

TEST(RecordedEventReader, AnswersTheCoveringChunk) {
    ChunkPackage package;
    package.add(0, 2'000'000, eventsJson({event(0)}));
    package.add(3'000'000, 5'000'000, eventsJson({event(1), event(3'000'000)}));
    auto reader = package.reader();
    ASSERT_TRUE(reader);
    struct Case {
        std::int64_t timeUs;
        std::size_t count;
    };
    // A chunk covers its start but not its end. At 2,000,000 the first chunk is over and the
    // second has not begun, so the answer is an empty list rather than an error. The second chunk
    // answers with both its events, the one at 1 µs included, which lies before its start.
    for (const Case c : {Case{-1, 0}, Case{0, 1}, Case{1'999'999, 1}, Case{2'000'000, 0},
                         Case{3'000'000, 2}, Case{4'999'999, 2}, Case{5'000'000, 0}}) {
        auto events = reader->events(c.timeUs);
        ASSERT_TRUE(events) << c.timeUs;
        EXPECT_EQ(events->size(), c.count) << c.timeUs;
    }
    auto empty = RecordedEventReader::create(package.root.path(), {});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)->events(0)->size(), 0u);
}

TEST(RecordedEventReader, RefusesChunkFilesThatFailTheChecks) {
    const std::int64_t end = 2'000'000;
    // One event with `count` labels of `bytes` bytes each, for probing the two label limits
    // separately.
    auto withKeys = [](std::size_t count, std::size_t bytes) {
        RecordedInputEvent keys = event(1, Kind::keys);
        keys.keys = std::vector<std::string>(count, std::string(bytes, 'k'));
        return std::vector<RecordedInputEvent>{keys};
    };
    auto withX = [](double x) {
        RecordedInputEvent pointer = event(1, Kind::pointer);
        pointer.x = x;
        return std::vector<RecordedInputEvent>{pointer};
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // empty: read
    };
    std::vector<RecordedInputEvent> most(8'192, event(5));
    std::vector<RecordedInputEvent> tooMany(8'193, event(5));
    // Spaces after the array are valid JSON, so padding reaches exactly 1,048,576 bytes without
    // changing the events. One more space then fails on size alone.
    std::string padded = eventsJson({event(1)});
    padded += std::string(1'048'576 - padded.size(), ' ');
    // Most limits come as a pair, the last value accepted and the first refused. Times may repeat
    // but not go back, and must stay below the chunk's end. The coordinate limit is exclusive and
    // applies to the magnitude: 999,999.5 passes and -1,000,000 does not. A "?" accepts any error
    // text.
    const Case cases[] = {
        {"empty file", "", "Invalid input chunk size"},
        {"exactly the limit", padded, ""},
        {"one byte over", padded + " ", "Invalid input chunk size"},
        {"8192 events", eventsJson(most), ""},
        {"8193 events", eventsJson(tooMany), "Invalid input events"},
        {"at the end", eventsJson({event(end)}), "Invalid input events"},
        {"before the start", eventsJson({event(0)}), ""},
        {"negative", R"([{"timeUs":-1,"kind":"click"}])", "Invalid input events"},
        {"equal times", eventsJson({event(3), event(3)}), ""},
        {"time goes back", eventsJson({event(3), event(2)}), "Invalid input events"},
        {"16 labels", eventsJson(withKeys(16, 1)), ""},
        {"17 labels", eventsJson(withKeys(17, 1)), "Invalid input events"},
        {"256-byte label", eventsJson(withKeys(1, 256)), ""},
        {"257-byte label", eventsJson(withKeys(1, 257)), "Invalid input events"},
        {"x below the limit", eventsJson(withX(999'999.5)), ""},
        {"x at the limit", eventsJson(withX(-1'000'000)), "Invalid input events"},
        {"unknown kind", R"([{"timeUs":1,"kind":"wheel"}])", "?"},
    };
    for (const Case& c : cases) {
        ChunkPackage package;
        // The chunk starts after some of its events: history is allowed before the start.
        package.add(1'000, end, c.bytes);
        // Creating the reader succeeds even for a bad file; the refusal comes when the chunk is
        // read.
        auto events = package.reader()->events(1'000);
        if (c.error.empty())
            EXPECT_TRUE(events) << c.name << ": " << events.error().message;
        else if (c.error == "?")
            EXPECT_FALSE(events) << c.name;
        else
            EXPECT_EQ(events ? std::string() : events.error().message, c.error) << c.name;
    }
}

TEST(RecordedEventReader, KeepsTheThreeChunksReadLast) {
    ChunkPackage package;
    for (std::int64_t n = 0; n < 4; ++n)
        package.add(n * 10, n * 10 + 10, eventsJson({event(n * 10)}));
    auto reader = package.reader();
    // Loads chunks 0, 1 and 2, which fills the cache in that order.
    for (std::int64_t t : {0, 10, 20})
        ASSERT_TRUE(reader->events(t));
    // Cached chunks answer with their files gone; a hit on chunk 0 does not move it.
    std::filesystem::remove(package.root / package.chunks[0].path);
    // Time 5 lies in chunk 0, whose file is gone, so the answer can only come from the cache.
    EXPECT_TRUE(reader->events(5));
    // Loading chunk 3 pushes out chunk 0, the earliest loaded, even though it was used a moment
    // ago. The next read of chunk 0 needs its file and fails.
    EXPECT_TRUE(reader->events(30));
    EXPECT_FALSE(reader->events(0));
    EXPECT_TRUE(reader->events(10));
    // A failed read caches nothing: the file is tried again.
    write_file(package.root / package.chunks[0].path, eventsJson({event(1)}));
    EXPECT_TRUE(reader->events(0));
}

TEST(RecordedEventReader, IsTheEventReaderFactoryOfRecordingSources) {
    // The assignment is itself a check: it compiles only while `create` fits the factory type.
    const RecordedEventReaderFactory make = &RecordedEventReader::create;
    TempDir root;
    auto reader = make(root.path(), {});
    ASSERT_TRUE(reader);
    EXPECT_TRUE(*reader);
}

TEST(RecordedEventReader, ReadsWhatTheStoreWrote) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 1);
    ASSERT_TRUE(store);
    (*store)->write({event(1), event(2'000'001)}, 2'000'000, 4'000'000, 1);
    auto result = finished(**store);
    auto reader = RecordedEventReader::create(root.path(), result.chunks);
    ASSERT_TRUE(reader);
    // The event at 1 µs precedes the chunk's start at 2,000,000; the reader takes such history
    // just as the store wrote it.
    EXPECT_EQ((*reader)->events(2'000'000), (std::vector{event(1), event(2'000'001)}));
}

// The events of every chunk the store wrote, chunk by chunk.
std::vector<std::vector<RecordedInputEvent>> writtenChunks(const TempDir& root,
                                                           RecordedInputStore& store) {
    // Calling `finished` first makes sure the queued files are on disk before they are read. A
    // file that does not decode ends the test through the exception `value` throws.
    std::vector<std::vector<RecordedInputEvent>> all;
    for (const RecordedEventChunk& chunk : finished(store).chunks)
        all.push_back(decodeRecordedEvents(read_file(root / chunk.path)).value());
    return all;
}

TEST(RecordedInputChunks, CarryClicksKeysAndTheLastPointerIntoLaterChunks) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 0);
    ASSERT_TRUE(store);
    RecordedInputChunks chunks(**store);
    chunks.append(event(100, Kind::pointer));
    chunks.append(event(200, Kind::click));
    // Appended after the click at 200 but earlier in time; the chunk must come out sorted, or the
    // reader would refuse it.
    chunks.append(event(150, Kind::keys));
    chunks.flush(1'999'999);
    chunks.flush(1'999'999);  // not after the start: nothing
    chunks.append(event(2'500'000, Kind::release));
    chunks.flush(4'000'000);
    chunks.flush(7'000'000);
    // Events older than 5 s before a chunk's end are not carried past it.
    chunks.flush(9'000'000);
    auto written = writtenChunks(root, **store);
    ASSERT_EQ(written.size(), 4u);
    const std::vector early{event(100, Kind::pointer), event(150, Kind::keys),
                            event(200, Kind::click)};
    EXPECT_EQ(written[0], early);
    auto all = early;
    all.push_back(event(2'500'000, Kind::release));
    EXPECT_EQ(written[1], all);
    // Nothing was appended between 4,000,000 and 7,000,000, so the third chunk consists of carried
    // events alone.
    EXPECT_EQ(written[2], all);
    // After the chunk ending at 7,000,000 the cut lies at 7,000,000 - 5,000,000 = 2,000,000. The
    // keys and the click fall away and the release stays. The pointer event at 100 is older still
    // but is kept, because the last known pointer is carried whatever its age.
    EXPECT_EQ(written[3],
              (std::vector{event(100, Kind::pointer), event(2'500'000, Kind::release)}));
    EXPECT_FALSE(finished(**store).warning);
}

TEST(RecordedInputChunks, CapTheIntervalAndTheHistory) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 0);
    ASSERT_TRUE(store);
    RecordedInputChunks chunks(**store);
    chunks.append(event(0, Kind::pointer));
    for (std::int64_t n = 0; n < 600; ++n)
        chunks.append(event(1'000 + n));
    chunks.flush(2'000'000);
    chunks.flush(4'000'000);
    auto written = writtenChunks(root, **store);
    ASSERT_EQ(written.size(), 2u);
    // The pointer event and all 600 clicks: the history cap does not limit a chunk's own events.
    EXPECT_EQ(written[0].size(), 601u);
    // The newest 512 history events, the last pointer event in front.
    ASSERT_EQ(written[1].size(), 513u);
    EXPECT_EQ(written[1][0], event(0, Kind::pointer));
    // Of 600 clicks the newest 512 are carried, so the first 600 - 512 = 88 are dropped and the
    // oldest left is the one at 1,088.
    EXPECT_EQ(written[1][1], event(1'000 + 88));
    EXPECT_EQ(finished(**store).warning, "Input history overflow");

    TempDir other;
    auto full = RecordedInputStore::create(other.path(), 0);
    RecordedInputChunks interval(**full);
    // One more than the 2,048 events an interval holds, so the event at 2,048 is not stored in the
    // chunk.
    for (std::int64_t n = 0; n < 2'049; ++n)
        interval.append(event(n, Kind::pointer));
    // The dropped event still is the last pointer event.
    EXPECT_EQ(interval.lastPointer(), event(2'048, Kind::pointer));
    interval.flush(10'000);
    interval.append(event(10'000));  // counted anew after a flush
    interval.flush(20'000);
    auto counts = writtenChunks(other, **full);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].size(), 2'048u);
    // The last pointer event and the new click. Earlier pointer events are not carried as history,
    // and an event exactly at a flush's end belongs to the next chunk.
    EXPECT_EQ(counts[1].size(), 2u);
    EXPECT_EQ(finished(**full).warning, "Too many input events in one interval");
}

TEST(RecordedInputChunks, TheFinalChunkHoldsNoEventAtOrAfterItsEnd) {
    TempDir root;
    auto store = RecordedInputStore::create(root.path(), 0);
    ASSERT_TRUE(store);
    RecordedInputChunks chunks(**store);
    chunks.append(event(10, Kind::pointer));
    chunks.append(event(500));
    chunks.append(event(501));
    // The end is exclusive, so the click at 501 is left out and the one at 500 stays. Were it
    // kept, the reader would refuse the file, since events must lie before their chunk's end.
    chunks.finish(501);
    auto result = finished(**store);
    ASSERT_EQ(result.chunks.size(), 1u);
    EXPECT_EQ(result.chunks[0].endUs, 501);
    auto reader = RecordedEventReader::create(root.path(), result.chunks);
    EXPECT_EQ((*reader)->events(0), (std::vector{event(10, Kind::pointer), event(500)}));
}

}  // namespace
}  // namespace pimo_capture_native
