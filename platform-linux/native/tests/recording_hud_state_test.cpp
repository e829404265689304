/*
 * Checks the recording HUD's plain logic without opening a window: decoding a JSON state, ordering
 * updates, deriving the bar's contents from a state, and computing panel and ring rectangles. The
 * groups follow the path a state takes, from text through decoding and ordering to what is shown
 * and where. Most checks are tables of input and expected result, so a new rule usually means a
 * new row. The tests share only the two builders, stateJson and model, and no mutable state, so
 * they can run in any order.
 */
#include "platform-linux/native/src/panels/RecordingHUDState.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform-linux/native/src/recording/RecordingRunner.hpp"

namespace pimo_capture_native {
namespace {

// snapshotExtra is pasted straight after the elapsedMs number, so a non-empty one must begin with
// its own comma. The comma before rest is already in the template, so rest must hold at least one
// member or the JSON ends in a stray comma.
std::string stateJson(std::string_view snapshotExtra, std::string_view rest = R"("countdown":0)") {
    return fmt::format(
        R"({{"snapshot":{{"revision":2,"id":7,"phase":"recording","elapsedMs":65432{}}},{}}})",
        snapshotExtra, rest);
}

TEST(RecordingHUDStateReader, AcceptsTheWireFormAndRefusesAnythingLoose) {
    // The unknown key "later" must be ignored, and bounds may be fractional (x is 1.5), whereas
    // elapsedMs must be whole.
    auto full = decodeRecordingHUDState(
        R"({"snapshot":{"revision":2,"id":7,"phase":"failed","elapsedMs":1,"path":"/v/A.movo",)"
        R"("error":"gone"},"countdown":3,"bounds":{"x":1.5,"y":2,"width":640,"height":360},)"
        R"("later":true})");
    ASSERT_TRUE(full);
    // Snapshot takes the id before the revision, the reverse of the JSON above: 7 is the id, 2 the
    // revision.
    EXPECT_EQ(full->snapshot,
              (RecordingHUDState::Snapshot{7, 2, "failed", 1, "/v/A.movo", "gone"}));
    EXPECT_EQ(full->countdown, 3u);
    EXPECT_EQ(full->bounds, (RecordingHUDState::Bounds{1.5, 2, 640, 360}));

    struct Case {
        std::string json;
        bool accepted;
    };
    // A null path, error or bounds counts as absent, but a null or missing phase is refused.
    // Numbers must fit 32 unsigned bits: 4294967295 passes as a countdown, 4294967296 fails as
    // elapsedMs. Bounds lacking a height make the whole state fail.
    const Case cases[] = {
        {stateJson(""), true},
        {stateJson(R"(,"path":null,"error":null)", R"("countdown":0,"bounds":null)"), true},
        {stateJson(R"(,"unknown":[1])"), true},
        {stateJson("", R"("countdown":4294967295)"), true},
        {R"({"snapshot":{"revision":1,"id":1,"phase":"idle","elapsedMs":1.5},"countdown":0})",
         false},
        {R"({"snapshot":{"revision":1,"id":1,"phase":"idle","elapsedMs":-1},"countdown":0})",
         false},
        {R"({"snapshot":{"revision":1,"id":1,"phase":"idle","elapsedMs":4294967296},"countdown":0})",
         false},
        {R"({"snapshot":{"revision":1,"id":1,"phase":null,"elapsedMs":0},"countdown":0})", false},
        {R"({"snapshot":{"revision":1,"id":1,"elapsedMs":0},"countdown":0})", false},
        {R"({"snapshot":{"revision":1,"id":1,"phase":"idle","elapsedMs":0}})", false},
        {stateJson(R"(,"path":3)"), false},
        {stateJson("", R"("countdown":0,"bounds":{"x":1,"y":2,"width":3})"), false},
        {stateJson("", R"("countdown":0,"bounds":[])"), false},
        {"{", false},
        {"[]", false},
    };
    for (const auto& [json, accepted] : cases)
        EXPECT_EQ(decodeRecordingHUDState(json).has_value(), accepted) << json;
    // Ill-formed UTF-8 inside a text is replaced, not refused.
    auto lossy = decodeRecordingHUDState(stateJson(",\"error\":\"bad \xff byte\""));
    ASSERT_TRUE(lossy);
    // The three bytes EF BF BD are U+FFFD, the replacement character, standing in for the single
    // byte FF.
    EXPECT_EQ(lossy->snapshot.error, "bad \xef\xbf\xbd byte");
}

TEST(RecordingHUDOrder, NewerRecordingOrHigherRevisionOnly) {
    // One order object serves all the calls, and an accepted pair becomes the mark for the next,
    // so these lines can't be rearranged. The id is compared first: (6, 99) loses to (7, 50)
    // despite its higher revision, and (8, 0) wins despite its lower one.
    RecordingUpdateOrder order;
    EXPECT_FALSE(order.accept(0, 0)) << "the initial pair";
    EXPECT_TRUE(order.accept(0, 1));
    EXPECT_TRUE(order.accept(7, 50));
    EXPECT_FALSE(order.accept(7, 50)) << "a repeat";
    EXPECT_FALSE(order.accept(6, 99)) << "an older recording";
    EXPECT_TRUE(order.accept(8, 0)) << "a new recording at revision 0";
}

// The default 65432 ms reads as 01:05. An empty cameraOff means the camera's state is not known,
// which differs from false, a camera known to be on.
RecordingHUDModel model(std::string phase, std::uint32_t countdown = 0,
                        std::uint32_t elapsedMs = 65432, std::optional<bool> cameraOff = {},
                        bool cameraSlot = false) {
    RecordingHUDState state;
    state.snapshot = {7, 1, std::move(phase), elapsedMs, std::nullopt, std::nullopt};
    state.countdown = countdown;
    return {state, cameraOff, cameraSlot};
}

TEST(RecordingHUDBarRules, StatusLabelsAndEnablingByPhase) {
    using K = RecordingHUDBar::StatusKind;
    using T = RecordingHUDBar::Tone;
    struct Case {
        RecordingHUDModel model;
        K status;
        std::string text;
        std::string accessible;
        T tone;
        bool active;
        bool resume;
    };
    // Time is cut down to whole seconds, so 999 ms shows 00:00, and minutes run past 59 without an
    // hours field: 6000000 ms is 100:00. A countdown that has reached 0 reads like "starting". The
    // flags active and resume vary separately: paused sets both, resuming only resume.
    const Case cases[] = {
        {model("countdown", 3), K::countdown, "3", "Recording starts in 3 seconds", T::red, false,
         false},
        {model("countdown", 1), K::countdown, "1", "Recording starts in 1 second", T::red, false,
         false},
        {model("countdown", 0, 0), K::time, "00:00", "Starting recording", T::secondary, false,
         false},
        {model("starting", 0, 0), K::time, "00:00", "Starting recording", T::secondary, false,
         false},
        {model("recording"), K::time, "01:05", "01:05", T::primary, true, false},
        {model("recording", 0, 999), K::time, "00:00", "00:00", T::primary, true, false},
        {model("recording", 0, 3600000), K::time, "60:00", "60:00", T::primary, true, false},
        {model("recording", 0, 6000000), K::time, "100:00", "100:00", T::primary, true, false},
        {model("pausing"), K::time, "01:05", "Pausing 01:05", T::secondary, false, false},
        {model("paused"), K::time, "01:05", "Paused 01:05", T::secondary, true, true},
        {model("resuming"), K::time, "01:05", "Resuming 01:05", T::secondary, false, true},
        {model("finalizing"), K::saving, "Saving…", "Saving…", T::primary, false, false},
    };
    for (const auto& c : cases) {
        auto bar = describeBar(c.model);
        const auto& phase = c.model.state->snapshot.phase;
        EXPECT_EQ(bar.status, c.status) << phase;
        EXPECT_EQ(bar.statusText, c.text) << phase;
        EXPECT_EQ(bar.statusAccessible, c.accessible) << phase;
        EXPECT_EQ(bar.tone, c.tone) << phase;
        EXPECT_EQ(bar.active, c.active) << phase;
        EXPECT_EQ(bar.resume, c.resume) << phase;
        EXPECT_FALSE(bar.failed);
    }
    // The camera: enabled only while active and known.
    auto unknown = describeBar(model("recording", 0, 0, std::nullopt, true));
    EXPECT_TRUE(unknown.camera);
    EXPECT_FALSE(unknown.cameraEnabled);
    auto off = describeBar(model("recording", 0, 0, true, true));
    EXPECT_TRUE(off.cameraOff && off.cameraEnabled);
    // The camera's state is known here, so the phase alone disables the button.
    EXPECT_FALSE(describeBar(model("starting", 0, 0, false, true)).cameraEnabled);
    // Only layout changes rebuild the bar: a tick of the time does not.
    EXPECT_TRUE(describeBar(model("recording", 0, 1000))
                    .sameLayout(describeBar(model("recording", 0, 2000))));
    // Both models carry the same elapsed time, so the difference comes from the phase.
    EXPECT_FALSE(describeBar(model("recording")).sameLayout(describeBar(model("paused"))));
}

TEST(RecordingHUDGeometry, PlacementAndResizesKeepCentreAndBottom) {
    // Centred across, (1440 - 202) / 2 = 619; 40 above the bottom, 900 - 40 - 52 = 808.
    EXPECT_EQ(newPanelFrame({0, 0, 1440, 900}), (HUDFrame{619, 808, 202, 52}));
    EXPECT_EQ(resizedKeepingCentreAndBottom({619, 808, 202, 52}, 242, 52),
              (HUDFrame{599, 808, 242, 52}));
    // The centre stays at 619 + 101 = 720, giving x = 720 - 210 = 510, and the bottom at 808 + 52
    // = 860, giving y = 860 - 84 = 776.
    EXPECT_EQ(resizedKeepingCentreAndBottom({619, 808, 202, 52}, 420, 84),
              (HUDFrame{510, 776, 420, 84}));
    // The first flag outranks the second: when both are set, the size is the card's, not the wider
    // bar's.
    EXPECT_EQ(targetSize(true, true), (std::pair{420.0, 84.0}));
    EXPECT_EQ(targetSize(false, true), (std::pair{242.0, 52.0}));
    EXPECT_EQ(targetSize(false, false), (std::pair{202.0, 52.0}));
}

TEST(RecordingHUDGeometry, TheRingLiesOutsideTheBoundsWhereTheScreenHasRoom) {
    const std::vector<HUDFrame> screens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    using Ring = std::array<HUDFrame, 4>;
    struct Case {
        HUDFrame bounds;
        Ring ring;  // top, bottom, left, right
    };
    // Top and bottom strips include the corners, so left and right ones are only as tall as the
    // bounds. In the first row the top is 640 + 2 + 2 = 644 wide, starting at 98. In the last, the
    // left strip moves inside, so the top starts at 1920 and grows only on the right, to 302.
    const Case cases[] = {
        {{100, 200, 640, 360},
         Ring{HUDFrame{98, 198, 644, 2}, {98, 560, 644, 2}, {98, 200, 2, 360}, {740, 200, 2, 360}}},
        // A whole display: inside on every side, not on the monitor beside it.
        {{0, 0, 1920, 1080},
         Ring{HUDFrame{0, 0, 1920, 2}, {0, 1078, 1920, 2}, {0, 0, 2, 1080}, {1918, 0, 2, 1080}}},
        // Touching the right monitor's left and bottom edges only.
        {{1920, 500, 300, 524},
         Ring{HUDFrame{1920, 498, 302, 2},
              {1920, 1022, 302, 2},
              {1920, 500, 2, 524},
              {2220, 500, 2, 524}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ringFrames(c.bounds, screens, 2), c.ring) << c.bounds.x << "," << c.bounds.y;
    // Without screens every strip goes outside.
    EXPECT_EQ(ringFrames({0, 0, 10, 10}, {}, 2)[0], (HUDFrame{-2, -2, 14, 2}));
}

}  // namespace
}  // namespace pimo_capture_native
