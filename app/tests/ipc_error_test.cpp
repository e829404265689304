// The command error's JSON, its diagnostic form and the conversions into it.
#include <gtest/gtest.h>

#include "app/src/ipc/error.hpp"
#include "app/src/shell/tasks.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::ipc {
namespace {

namespace json = pimo_capture_core::json;
using pimo_capture_core::Error;
using pimo_capture_core::file_name::PatternError;
using pimo_capture_core::shortcuts::ShortcutAction;

TEST(IpcErrorTest, WritesTheKindAndTheMessageOnlyWhereTheKindCarriesOne) {
    // One error with the two texts it must give: the JSON a page receives as the rejection, and
    // the debug form.
    struct Case {
        IpcError error;
        std::string json;
        std::string debug;
    };
    // The rows cover thirteen kinds, and shortcutInUse appears twice to show its action changing.
    // In JSON the action is written as toggleCamera, while the debug form keeps the enumerator's
    // spelling, ToggleCamera. A kind without a message has no message key at all, rather than an
    // empty or null one.
    const Case cases[] = {
        {IpcError::permission_denied(), R"({"kind":"permissionDenied"})", "PermissionDenied"},
        {IpcError::not_supported(), R"({"kind":"notSupported"})", "NotSupported"},
        {IpcError::busy(), R"({"kind":"busy"})", "Busy"},
        {IpcError::session_ended(), R"({"kind":"sessionEnded"})", "SessionEnded"},
        {IpcError::signed_out(), R"({"kind":"signedOut"})", "SignedOut"},
        {IpcError::unreachable(), R"({"kind":"unreachable"})", "Unreachable"},
        {IpcError::invalid_hotkey("no key"), R"({"kind":"invalidHotkey","message":"no key"})",
         "InvalidHotkey(\"no key\")"},
        {IpcError::hotkey_reserved(), R"({"kind":"hotkeyReserved"})", "HotkeyReserved"},
        {IpcError::hotkey_unavailable("grabbed"),
         R"({"kind":"hotkeyUnavailable","message":"grabbed"})", "HotkeyUnavailable(\"grabbed\")"},
        {IpcError::shortcut_in_use(ShortcutAction::ToggleCamera),
         R"({"kind":"shortcutInUse","message":"toggleCamera"})", "ShortcutInUse(ToggleCamera)"},
        {IpcError::shortcut_in_use(ShortcutAction::CaptureRegion),
         R"({"kind":"shortcutInUse","message":"captureRegion"})", "ShortcutInUse(CaptureRegion)"},
        {IpcError::invalid_file_name_pattern("x"),
         R"({"kind":"invalidFileNamePattern","message":"x"})", "InvalidFileNamePattern(\"x\")"},
        {IpcError::platform("disk \"full\""), R"({"kind":"platform","message":"disk \"full\""})",
         R"(Platform("disk \"full\""))"},
        {IpcError::internal("é\n"), R"({"kind":"internal","message":"é\n"})", R"(Internal("é\n"))"},
    };
    // The last two rows check escaping. Quotes inside a message are escaped in both forms, and é
    // passes through as it is. The real line feed in the input becomes a backslash and an n, which
    // the raw string literals spell as two characters.
    for (const auto& c : cases) {
        EXPECT_EQ(rejection(c.error), c.json);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(IpcErrorTest, ConvertsEveryCoreErrorVariant) {
    // One text is shared by the variants that carry one, so the rows differ only in the prefix the
    // conversion adds.
    const std::string text = "the display went away";
    struct Case {
        Error from;
        IpcError to;
    };
    // Several core errors fold into one kind: a capture and an export in progress both become
    // busy, and those with no counterpart for the page become internal. An internal message keeps
    // the core error's wording, prefix included, such as "invalid image: the display went away". A
    // platform error passes its text on without a prefix.
    const Case cases[] = {
        {Error::permission_denied(), IpcError::permission_denied()},
        {Error::not_supported(), IpcError::not_supported()},
        {Error::capture_in_progress(), IpcError::busy()},
        {Error::no_displays(), IpcError::internal("no displays found")},
        {Error::session_ended(), IpcError::session_ended()},
        {Error::export_in_progress(), IpcError::busy()},
        {Error::cancelled(), IpcError::internal("cancelled")},
        {Error::invalid_request(text), IpcError::internal("invalid request: " + text)},
        {Error::invalid_image(text), IpcError::internal("invalid image: " + text)},
        {Error::encoding(text), IpcError::internal("image encoding failed: " + text)},
        {Error::platform(text), IpcError::platform(text)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IpcError::from(c.from), c.to) << c.from.debug();
}

TEST(IpcErrorTest, ConvertsFrameworkIoPatternAndTaskFailures) {
    EXPECT_EQ(IpcError::from(pimo_framework::Error{"the main loop has ended"}),
              IpcError::internal("the main loop has ended"));
    // Error codes from the system become platform errors with the system's own description as the
    // message, whether they arrive as a std::error_code or, as in the next check, as an IoError
    // made from errno.
    EXPECT_EQ(IpcError::from(std::make_error_code(std::errc::no_space_on_device)),
              IpcError::platform("No space left on device"));
    EXPECT_EQ(IpcError::from(pimo_capture_project_storage::error::IoError::from_errno(EACCES)),
              IpcError::platform("Permission denied"));
    // Pattern errors become their own kind, so a page can tell a bad file name pattern from a
    // failed disk. The message is written for the user.
    EXPECT_EQ(IpcError::from(PatternError::unclosed_brace()),
              IpcError::invalid_file_name_pattern("a { is not closed"));
    EXPECT_EQ(IpcError::from(PatternError::empty_name()),
              IpcError::invalid_file_name_pattern("the file name would be empty"));
    // Placeholder names are case-sensitive: Date is unknown although date exists, and the message
    // repeats the name as it was typed before listing the accepted ones.
    EXPECT_EQ(IpcError::from(PatternError::unknown_placeholder("Date")),
              IpcError::invalid_file_name_pattern(
                  "unknown placeholder {Date}; use {date}, {time} or {app}"));
    EXPECT_EQ(IpcError::from(shell::tasks::TaskFailure{"task save was cancelled"}),
              IpcError::internal("task save was cancelled"));
}

TEST(IpcErrorTest, DescribesThirteenVariantsWithTheirDocsAndContent) {
    // The description is data about the type, separate from the values tested above. Adding,
    // removing or reordering variants changes what is expected here.
    const auto& type = json::describe<IpcError>();
    EXPECT_EQ(type.module, "pimo_capture_lib::ipc");
    EXPECT_EQ(type.doc, "The error shape returned by every command.");
    // Thirteen matches the number of distinct kinds in the first test's table. A wrong count stops
    // the test before the lists are compared.
    ASSERT_EQ(type.variants.size(), 13u);
    std::vector<std::string> documented;
    std::vector<std::string> carrying;
    // Sorts the variants into two lists that may overlap: those with a doc text and those with
    // content. invalidHotkey is in both, hotkeyReserved only in the first and platform only in the
    // second.
    for (const auto& variant : type.variants) {
        if (!variant.doc.empty())
            documented.push_back(variant.json_name);
        if (variant.content)
            carrying.push_back(variant.json_name + ":" + variant.content->name);
    }
    // Both lists keep the order of the description, and comparing vectors checks that order too.
    // The six carrying variants are the ones whose JSON has a message in the first test, with
    // shortcutInUse typed as an action instead of a string.
    EXPECT_EQ(documented,
              (std::vector<std::string>{"signedOut", "unreachable", "invalidHotkey",
                                        "hotkeyReserved", "hotkeyUnavailable", "shortcutInUse"}));
    EXPECT_EQ(carrying, (std::vector<std::string>{
                            "invalidHotkey:string", "hotkeyUnavailable:string",
                            "shortcutInUse:ShortcutAction", "invalidFileNamePattern:string",
                            "platform:string", "internal:string"}));
}

}  // namespace
}  // namespace pimo_capture_lib::ipc
