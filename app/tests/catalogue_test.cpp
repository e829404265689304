// The typed command list against the catalogue's 81 rows (tests/fixtures/command_catalogue.txt),
// the windows' grants against the catalogue, and the event list.
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/ipc/typed_description.hpp"

namespace pimo_capture_lib::ipc {
namespace {

namespace core = pimo_capture_core;
namespace json = pimo_capture_core::json;

// Both the fixture's lines and the declared commands are brought to this textual form, so a
// mismatch shows as two readable strings.
struct Row {
    std::uint32_t number = 0;
    std::string name;
    std::string kind;       // "sync" or "async"
    std::string arguments;  // "key:type,key:type"
    std::string result;     // "none", "T", "fallible T"
};

// Each line holds five fields split at '|', in the order of Row's members, with no trimming of
// spaces. A first field that isn't a number makes stoul throw. A file that can't be opened gives
// no rows, which the row count in the first test catches.
std::vector<Row> catalogue_rows() {
    std::ifstream file(PIMO_CATALOGUE_FIXTURE);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Row row;
        std::string number;
        std::getline(fields, number, '|');
        row.number = static_cast<std::uint32_t>(std::stoul(number));
        std::getline(fields, row.name, '|');
        std::getline(fields, row.kind, '|');
        std::getline(fields, row.arguments, '|');
        std::getline(fields, row.result, '|');
        rows.push_back(row);
    }
    return rows;
}

// Works from the outside in: an optional list of a type named T becomes "list<T>?", and a list of
// optional T becomes "list<T?>". A wrapper without its argument throws from at().
std::string written(const json::TypeRef& type) {
    switch (type.kind) {
        case json::TypeRef::Kind::Optional:
            return written(type.arguments.at(0)) + "?";
        case json::TypeRef::Kind::List:
            return "list<" + written(type.arguments.at(0)) + ">";
        default:
            return type.name;
    }
}

Row row_of(const CommandRecord& command) {
    Row row{command.number, command.name, command.is_async ? "async" : "sync", "", ""};
    for (const auto& argument : command.arguments) {
        if (!row.arguments.empty())
            row.arguments += ",";
        row.arguments += argument.key + ":" + written(argument.type);
    }
    // A command that declares a result without a value reads "nothing", or "fallible nothing" if
    // it can fail; "none" is kept for one that declares no result at all.
    const std::string value = command.value ? written(*command.value) : "nothing";
    if (!command.declares_result)
        row.result = "none";
    else
        row.result = command.is_fallible ? "fallible " + value : value;
    return row;
}

TEST(CatalogueTest, EveryDeclaredCommandMatchesItsRow) {
    const auto rows = catalogue_rows();
    ASSERT_EQ(rows.size(), 81u);
    std::size_t sync = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Numbers start at 0 and have no gaps, which lets the loop below use a command's number as
        // its index into the rows.
        EXPECT_EQ(rows[i].number, i);
        sync += rows[i].kind == "sync";
    }
    EXPECT_EQ(sync, 39u);

    const auto description = typed_description();
    ASSERT_FALSE(description.commands.fault());
    for (const CommandRecord* command : description.commands.records()) {
        // This one is an assertion because the next line indexes with the number; the field checks
        // after it carry on, so one run reports every difference.
        ASSERT_LT(command->number, rows.size()) << command->name;
        const Row& expected = rows[command->number];
        const Row actual = row_of(*command);
        EXPECT_EQ(actual.name, expected.name);
        EXPECT_EQ(actual.kind, expected.kind) << expected.name;
        EXPECT_EQ(actual.arguments, expected.arguments) << expected.name;
        EXPECT_EQ(actual.result, expected.result) << expected.name;
    }
    // The Recent limits' flag is declared in snake_case and sent in camelCase.
    EXPECT_EQ(detail::argument_key("remove_unsaved"), "removeUnsaved");
}

TEST(CatalogueTest, WindowsAreGrantedExactlyTheCatalogueWithTheirCounts) {
    std::set<std::string> names;
    for (const Row& row : catalogue_rows())
        names.insert(row.name);

    // For each window label, the number of catalogue commands and then of framework commands it is
    // granted.
    const std::map<std::string_view, std::pair<std::size_t, std::size_t>> counts = {
        {"main", {7, 4}},       {"overlay-*", {23, 4}},    {"settings", {41, 4}},
        {"share", {6, 4}},      {"image-editor", {11, 6}}, {"video-editor", {21, 6}},
        {"onboarding", {1, 3}},
    };
    std::map<std::string_view, std::size_t> windows_per_command;
    std::set<std::string_view> keys;
    // With equal sizes, and at() throwing for a label that isn't in the table, a window can't be
    // added without its counts.
    ASSERT_EQ(window_capabilities().size(), counts.size());
    for (const auto& capability : window_capabilities()) {
        EXPECT_EQ(capability.commands.size(), counts.at(capability.window).first)
            << capability.window;
        EXPECT_EQ(capability.framework_commands.size(), counts.at(capability.window).second)
            << capability.window;
        EXPECT_TRUE(std::is_sorted(capability.commands.begin(), capability.commands.end()));
        for (auto command : capability.commands) {
            EXPECT_TRUE(names.contains(std::string(command))) << command;
            ++windows_per_command[command];
            keys.insert(command);
        }
        for (auto command : capability.framework_commands)
            keys.insert(command);
    }
    // Each granted name was found in the catalogue above, so 81 distinct ones mean that every
    // command is granted to at least one window. The framework's commands add 8 more names, which
    // makes 89.
    EXPECT_EQ(windows_per_command.size(), 81u);
    EXPECT_EQ(keys.size(), 89u);
    // Commands granted to more than one window. The counts above add up to 110 grants for 81
    // commands, so these 23 account for the 29 extra ones. Granting an existing command to another
    // window changes its window's count and may change this one.
    EXPECT_EQ(std::count_if(windows_per_command.begin(), windows_per_command.end(),
                            [](const auto& entry) { return entry.second > 1; }),
              23);
    // These names stay out of both the catalogue and the windows' command grants.
    for (auto name : kPermissionOnly) {
        EXPECT_FALSE(names.contains(std::string(name)));
        EXPECT_FALSE(windows_per_command.contains(name));
    }
}

TEST(CatalogueTest, TheAccessCheckFollowsTheGrants) {
    pimo_framework::acl::Capabilities acl;
    grant_capabilities(acl);
    struct Case {
        std::string_view command;
        std::string_view window;
        bool allowed;
    };
    // Names must match exactly: a capital letter or a trailing space is refused. The overlay
    // pattern needs its hyphen, so "overlay-12" matches and "overlay" doesn't. A framework command
    // is granted by its full name, so a window that may emit still may not emit_to.
    const Case cases[] = {
        {"launch_capture", "main", true},
        {"launch_capture", "settings", false},
        {"Get_settings", "settings", false},
        {"get_settings ", "settings", false},
        {"get_settings", "overlay-12", true},
        {"get_settings", "overlay", false},
        {"recording_state", "main", false},
        {"choose_recording_window", "overlay-1", false},
        {"editor_title_bar", "video-editor", false},
        {"video_preview_control", "video-editor", false},
        {"plugin:event|emit", "overlay-2", true},
        {"plugin:event|emit", "settings", false},
        {"plugin:event|emit_to", "overlay-2", false},
        {"plugin:window|internal_toggle_maximize", "image-editor", true},
        {"plugin:window|internal_toggle_maximize", "main", false},
        {"plugin:window|close", "share", true},
        {"plugin:window|close", "settings", false},
        {"plugin:window|start_dragging", "share", false},
        {"window_title_bar", "onboarding", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acl.allows(c.command, c.window), c.allowed) << c.command << " " << c.window;
}

TEST(CatalogueTest, EventsTakeTheirRecordsNamesInListOrder) {
    const auto description = typed_description();
    ASSERT_FALSE(description.events.fault());
    std::vector<std::string> names;
    // The number is joined to the name so that one comparison checks numbering, naming and order
    // together.
    for (const EventRecord* event : description.events.records())
        names.push_back(std::to_string(event->number) + " " + event->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "1 capture-ready", "2 capture-tool-changed", "3 capture-ended",
                  "4 selection-started", "5 recording-changed", "6 account-changed",
                  "7 share-progress", "8 share-link-ready", "9 share-changed", "10 recent-changed",
                  "11 settings-section-requested", "12 video-editor-opened",
                  "13 video-export-changed", "14 image-editor-changed", "15 editor-leave-requested",
                  "16 editor-leave-cancelled", "17 video-preview-changed", "18 update-changed"}));
    // Each capital starts a new lower-case word, joined by hyphens.
    EXPECT_EQ(event_name("VideoPreviewChanged"), "video-preview-changed");

    EventList twice;
    add_events(twice);
    // Number 18 is already update-changed's, yet the fault reported is the repeated name. The list
    // keeps the fault instead of throwing, and mounting such a list returns the same text as its
    // error.
    twice.add<CaptureEnded>(18);
    EXPECT_EQ(twice.fault(), "two events are named capture-ended");
    EventRegistry registry;
    EXPECT_EQ(registry.mount(twice),
              std::unexpected(std::string("two events are named capture-ended")));
}

// Ids are written as bare numbers, without an object around them. A payload without fields is
// null, not an empty object. JSON has no NaN or infinity, so a progress that isn't finite also
// becomes null, and 0.5 is used because a float holds it exactly.
TEST(CatalogueTest, EventPayloadsHaveTheirJsonForms) {
    EXPECT_EQ(json::write(RecentChanged{}), "null");
    EXPECT_EQ(json::write(CaptureEnded{{4}}), R"({"session":4})");
    EXPECT_EQ(json::write(SelectionStarted{{4}, {2}}), R"({"session":4,"display":2})");
    EXPECT_EQ(json::write(ShareProgress{{4}, 0.5f}), R"({"session":4,"progress":0.5})");
    EXPECT_EQ(json::write(ShareProgress{{4}, std::nanf("")}), R"({"session":4,"progress":null})");
    EXPECT_EQ(json::write(ShareProgress{{4}, INFINITY}), R"({"session":4,"progress":null})");
    EXPECT_EQ(json::write(ShareLinkReady{{4}, "https://x/y"}),
              R"({"session":4,"url":"https://x/y"})");
    EXPECT_TRUE(json::describe<RecentChanged>().fields.empty());
}

}  // namespace
}  // namespace pimo_capture_lib::ipc
