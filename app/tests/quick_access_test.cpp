// The app's side of the quick-access cards on temporary folders: the cache prune with a fixed
// clock, and showing a card through the adapter against the fake native library.
#include "app/src/quick_access/store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/src/json/value.hpp"
#include "core/src/log.hpp"
#include "core/tests/support/png_file.hpp"
#include "platform-linux/src/quick_access.hpp"
#include "platform-linux/src/toast.hpp"
#include "platform-linux/tests/support/fake_native.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_lib::quick_access {
namespace {

namespace fs = std::filesystem;
namespace cj = pimo_capture_core::json;
namespace fake = pimo_capture_platform_linux::fake_native;
using namespace std::chrono_literals;
using pimo_capture_core::image::RgbaImage;
using pimo_capture_project_storage::testing_support::TempDir;

// Noon on a fixed day. Tests pass it to prune and also use it to set folder times, so ages are
// exact to the second and do not depend on when the tests run.
const auto kNow = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 12h;

// An entry folder whose files hold `bytes` (sparse) and were last modified `age` before now.
fs::path entry(const fs::path& cache, const std::string& name, std::chrono::seconds age,
               std::uintmax_t bytes = 10) {
    fs::path folder = cache / name;
    fs::create_directories(folder);
    { std::ofstream(folder / "Screenshot.png"); }
    // Growing the empty file sets its length without writing data, so entries of hundreds of MiB
    // cost almost no disk space or time.
    fs::resize_file(folder / "Screenshot.png", bytes);
    // This must come last, because creating the file inside renews the folder's own modification
    // time. A negative age gives a time after kNow.
    fs::last_write_time(folder, fs::file_time_type::clock::from_sys(kNow - age));
    return folder;
}

std::vector<std::string> remaining(const fs::path& cache) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(cache))
        names.push_back(item.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The first two entries fix the limit at one day, inclusive: 86,399 s stays and 86,400 s goes. An
// entry dated after now counts as new.
TEST(ShelfCache, PrunesByAgeButKeepsTheCardsFiles) {
    TempDir dir;
    fs::path cache = dir / "quick-access";
    entry(cache, "day-less-a-second", 86'399s);
    entry(cache, "a-day", 86'400s);
    // At 90,000 s this entry is past the limit, so only its place in the list given to prune can
    // save it.
    auto used = entry(cache, "a-day-in-use", 90'000s);
    entry(cache, "in-the-future", -3'600s);
    { std::ofstream(cache / "stray-file"); }  // only folders are entries
    // The list names files, not entry folders: the folder around a listed file is what must be
    // kept.
    cache::ShelfCache{cache}.prune({used / "Screenshot.png"}, kNow);
    EXPECT_EQ(remaining(cache), (std::vector<std::string>{"a-day-in-use", "day-less-a-second",
                                                          "in-the-future", "stray-file"}));
    cache::ShelfCache{dir / "missing"}.prune({}, kNow);  // nothing to list: nothing happens
}

// Sizes are chosen so that the total crosses the limit at known steps, and ages so that some
// folders may go for size and others may not. All are far younger than a day, so the age rule
// plays no part.
TEST(ShelfCache, OverTheSizeLimitOldEnoughFoldersGoOldestFirst) {
    TempDir dir;
    fs::path cache = dir / "quick-access";
    constexpr std::uintmax_t MiB = 1024 * 1024;
    entry(cache, "oldest", 900s, 300 * MiB);
    entry(cache, "older", 800s, 200 * MiB);
    entry(cache, "old", 700s, 90 * MiB);
    // At 500 s this folder is too recent to be removed for size, while "old" at 700 s is not. The
    // age at which removal begins lies between the two.
    entry(cache, "young", 500s, 100 * MiB);
    // Files in "thumbnail" other than "preview.png" do not count: without that rule the total
    // would still be above the limit after "oldest" goes.
    fs::create_directories(cache / "old" / "thumbnail");
    { std::ofstream(cache / "old" / "thumbnail" / "other.png"); }
    fs::resize_file(cache / "old" / "thumbnail" / "other.png", 400 * MiB);
    // Adding the thumbnail folder renewed the modification time of "old". Without setting it back,
    // the folder would look too young and survive the second prune.
    fs::last_write_time(cache / "old", fs::file_time_type::clock::from_sys(kNow - 700s));
    // The counted sizes are 300 + 200 + 90 + 100 = 690 MiB. Removing "oldest" leaves 390, which is
    // within the limit, so pruning stops there.
    cache::ShelfCache{cache}.prune({}, kNow);
    EXPECT_EQ(remaining(cache), (std::vector<std::string>{"old", "older", "young"}));

    // Still above the limit with only young folders: they stay.
    entry(cache, "young-2", 100s, 400 * MiB);
    // The total is now 390 + 400 = 790 MiB. Removing "older" leaves 590, still too much, and
    // removing "old" leaves 500, all of it in young folders.
    cache::ShelfCache{cache}.prune({}, kNow);
    EXPECT_EQ(remaining(cache).size(), 2u);  // "older" then "old" went; the young ones stay
}

RgbaImage image(std::uint32_t width, std::uint32_t height) {
    // Every byte is 200, alpha included. The buffer has four bytes for each pixel, the size an
    // RGBA image needs, so the result is read without a check.
    return *RgbaImage::create(width, height, std::vector<std::uint8_t>(width * height * 4, 200));
}

cj::Object described(const std::string& json) {
    auto value = cj::Value::parse(json);
    EXPECT_TRUE(value && value->as_object()) << json;
    return value && value->as_object() ? *value->as_object() : cj::Object{};
}

std::string text(const cj::Object& object, std::string_view key) {
    const cj::Value* value = object.find(key);
    return value && value->as_string() ? *value->as_string() : std::string("<none>");
}

// A store over a temporary cache whose ports are the adapter's real calls into the fake native
// library; the main-thread hop runs the work at once.
struct Harness {
    TempDir dir;
    bool accepting = true;
    // When set, on_main returns this text as its error and leaves the work undone.
    std::optional<std::string> refuse_main;
    std::vector<fs::path> opened;
    // Declared last because its initializer reads dir and ports() captures this. It is also
    // destroyed before the folder it works in. The harness must not be copied or moved, as the
    // ports would still point to the old one.
    ShelfStore store{cache::ShelfCache{dir / "cache" / "quick-access"}, ports()};

    // The fake's state lives outside the harness, so cards, toasts and answers left by an earlier
    // test have to be cleared here.
    Harness() { fake::reset(); }

    Ports ports() {
        return {
            .on_main = [this](std::function<void()> work) -> std::optional<std::string> {
                if (refuse_main)
                    return refuse_main;
                // Running the work before returning means that a test can look at the shown cards
                // as soon as show() comes back.
                work();
                return std::nullopt;
            },
            .show_native =
                [](const std::string& description) {
                    return pimo_capture_platform_linux::quick_access::show(description);
                },
            .toast =
                [](const std::string& title, const std::optional<std::string>& detail) {
                    pimo_capture_platform_linux::toast::show_toast(title, detail, true);
                },
            .accepts_work = [this] { return accepting; },
            .open_editor = [this](const fs::path& project) { opened.push_back(project); },
            .display_path = [](const fs::path& path) { return "~/" + path.filename().string(); },
        };
    }

    Capture capture(std::uint32_t width, std::uint32_t height,
                    std::optional<fs::path> project = std::nullopt,
                    std::optional<fs::path> saved = std::nullopt) {
        auto picture = image(width, height);
        // Braced initializers run from left to right, so the PNG is encoded before the picture is
        // moved from. Swapping these two would encode an emptied image.
        return {*picture.encode_png(), std::move(picture), std::move(project),
                CaptureArea{{10, 20, 300, 200}, 42}, std::move(saved)};
    }
};

// Covers a capture saved to a file with a project, one with neither, and one with only a project.
// Each card is checked through its JSON description and through the files it names.
TEST(QuickAccessShow, CardsOfSavedAndCopiedCaptures) {
    Harness h;
    h.store.show(h.capture(1000, 500, fs::path("/p/Demo.movo"), fs::path("/home/u/Shot 1.png")));
    h.store.show(h.capture(200, 100));
    h.store.show(h.capture(20, 10, fs::path("/p/Demo.movo")));
    const auto& shown = fake::state().quick_access_shown;
    ASSERT_EQ(shown.size(), 3u);

    struct Expected {
        std::string file_name, message;
        bool editable;
        std::uint32_t thumbnail_width, thumbnail_height;
    };
    // The file name comes from the saved path, else from the project's name with ".png", else it
    // is "Screenshot.png". A project makes the card editable. Thumbnails only shrink: 1000x500
    // scaled to a width of 384 gives a height of 500 * 0.384 = 192, while 200x100 and 20x10 keep
    // their size.
    const Expected expected[] = {{"Shot 1.png", "Saved", true, 384, 192},
                                 {"Screenshot.png", "Copied to clipboard", false, 200, 100},
                                 {"Demo.png", "Copied to clipboard", true, 20, 10}};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto card = described(shown[i]);
        fs::path file = text(card, "file");
        EXPECT_EQ(file.filename(), expected[i].file_name);
        // Each file sits in its own folder directly under the cache, which is the layout that
        // prune expects.
        EXPECT_EQ(file.parent_path().parent_path(), h.store.cache().folder);
        EXPECT_EQ(file.parent_path().filename().string().size(), 32u) << "16 random bytes in hex";
        EXPECT_EQ(text(card, "message"), expected[i].message);
        EXPECT_EQ(*card.find("editable")->as_bool(), expected[i].editable);
        EXPECT_EQ(*card.find("id")->as_unsigned(), i + 1) << "ids count up from 1";
        EXPECT_EQ(*card.find("display")->as_unsigned(), 42u);
        EXPECT_EQ(text(card, "preview"), (file.parent_path() / "thumbnail/preview.png").string());

        // The preview is read back from disk, so this also proves that the file is complete by the
        // time the card is described to the shelf.
        std::ifstream in(text(card, "preview"), std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto decoded = pimo_capture_core::test_support::decode_png(bytes, nullptr);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, expected[i].thumbnail_width);
        EXPECT_EQ(decoded->height, expected[i].thumbnail_height);
        EXPECT_TRUE(h.store.entry(static_cast<std::uint32_t>(i + 1)));
    }
    // Keys come in alphabetical order, the selection's too.
    EXPECT_NE(shown[1].find(R"("selection":{"height":200.0,"width":300.0,"x":10.0,"y":20.0}})"),
              std::string::npos)
        << shown[1];
    EXPECT_TRUE(fake::state().toasts.empty());
}

// A refused card must not leave the user without feedback. The toast carries the same message as
// the card would, and shows the path only for a saved file.
TEST(QuickAccessShow, ACardNotShownBecomesAToast) {
    Harness h;
    fake::state().quick_access_answer = false;
    h.store.show(h.capture(20, 10, std::nullopt, fs::path("/home/u/Shot.png")));
    h.store.show(h.capture(20, 10));
    // Title and detail are separated by a bar. The second toast has nothing after it, because a
    // capture that was only copied has no path to show.
    EXPECT_EQ(fake::state().toasts, (std::vector<std::string>{"success Saved|~/Shot.png",
                                                              "success Copied to clipboard|"}));
    EXPECT_FALSE(h.store.entry(1));
    // A forgotten card no longer protects its files, so a later prune may remove them.
    EXPECT_TRUE(h.store.live_files().empty());

    // The main thread cannot be reached: the card is forgotten, logged, and the toast queued the
    // same way fails too.
    fake::state().quick_access_answer = true;
    h.refuse_main = "the main loop has ended";
    pimo_capture_core::log::Capture log;
    h.store.show(h.capture(20, 10));
    EXPECT_FALSE(h.store.entry(3));
    // The warning ends with the text returned by on_main, so the reason for the failure is not
    // lost.
    EXPECT_TRUE(log.contains(pimo_capture_core::log::Level::Warn, "pimo_capture_lib::quick_access",
                             "screenshot quick access: the main loop has ended"));
}

TEST(QuickAccessShow, AFileThatCannotBeWrittenBecomesAToast) {
    Harness h;
    // Only the parent is created. Opening the stream does not make directories, and the last part
    // of the path has to be a plain file so that no entry folder can be made under it.
    fs::create_directories(h.store.cache().folder.parent_path());
    { std::ofstream(h.store.cache().folder); }  // a file where the folder should be
    pimo_capture_core::log::Capture log;
    h.store.show(h.capture(20, 10));
    // The failure comes before the native call: no card is described, the toast takes its place
    // and one line is logged.
    EXPECT_TRUE(fake::state().quick_access_shown.empty());
    EXPECT_EQ(fake::state().toasts, (std::vector<std::string>{"success Copied to clipboard|"}));
    EXPECT_EQ(log.messages("pimo_capture_lib::quick_access").size(), 1u);
}

TEST(QuickAccessShow, CardReportsEditAndGo) {
    Harness h;
    h.store.show(h.capture(20, 10, fs::path("/p/Demo.movo")));
    h.store.show(h.capture(20, 10));
    // Taken now, because once the card is reported gone the store no longer has an entry to ask.
    auto folder = h.store.entry(1)->file.parent_path();

    h.store.on_card_action(2, kCardEdit);  // no project: nothing to open
    h.store.on_card_action(1, 1);          // not a code the shelf sends
    // The port reads this flag on each call, so it can change between reports. The same edit
    // report opens the project once the flag is true again, which shows that the flag alone held
    // it back.
    h.accepting = false;
    h.store.on_card_action(1, kCardEdit);  // quitting
    EXPECT_TRUE(h.opened.empty());
    h.accepting = true;
    h.store.on_card_action(1, kCardEdit);
    EXPECT_EQ(h.opened, (std::vector<fs::path>{"/p/Demo.movo"}));
    EXPECT_TRUE(h.store.entry(1)) << "editing keeps the card until the shelf reports it gone";

    h.store.on_card_action(1, kCardGone);
    // A report for an id that was never handed out is ignored.
    h.store.on_card_action(9, kCardGone);
    EXPECT_FALSE(h.store.entry(1));
    EXPECT_TRUE(fs::exists(folder)) << "the folder stays until a prune";
}

}  // namespace
}  // namespace pimo_capture_lib::quick_access
