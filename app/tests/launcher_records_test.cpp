// The launcher's records, the title-bar insets and the image file action as JSON.
#include <gtest/gtest.h>

#include "app/src/launcher/launcher.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib {
namespace {

namespace json = pimo_capture_core::json;
using launcher::CaptureSource;
using launcher::ImageFileAction;

TEST(LauncherRecords, SourcesAndFileActionsReadByTheirExactNames) {
    // A variant without data reads from its bare name or from an object that holds the name with
    // null, so both "screen" forms of JSON reach the same enum value.
    const std::vector<std::pair<std::string, CaptureSource>> sources = {
        {R"("region")", CaptureSource::Region},
        {R"("activeWindow")", CaptureSource::ActiveWindow},
        {R"({"screen":null})", CaptureSource::Screen},
    };
    for (const auto& [text, source] : sources)
        EXPECT_EQ(json::read<CaptureSource>(text).value(), source) << text;
    // Matching is case sensitive. An object whose value is not null is refused, and so is a
    // number, so a source cannot be given by its position.
    for (const char* bad : {R"("Region")", R"("REGION")", R"({"screen":1})", "0"})
        EXPECT_FALSE(json::read<CaptureSource>(bad)) << bad;
    // With three variants the message lists them after "one of" in declaration order; with two, as
    // for ImageFileAction below, it joins them with "or".
    EXPECT_EQ(json::read<CaptureSource>(R"("fullScreen")").error().message(),
              "unknown variant `fullScreen`, expected one of `region`, `activeWindow`, `screen`");

    EXPECT_EQ(json::read<ImageFileAction>(R"({"trash":null})").value(), ImageFileAction::Trash);
    EXPECT_EQ(json::read<ImageFileAction>(R"("reveal")").value(), ImageFileAction::Reveal);
    EXPECT_EQ(json::read<ImageFileAction>(R"("delete")").error().message(),
              "unknown variant `delete`, expected `reveal` or `trash`");
}

TEST(LauncherRecords, WrittenWithTheirKeysInOrder) {
    launcher::CaptureLauncherState state;
    auto empty = json::write(state).value();
    // Only the two ends of the text are compared, so fields in the middle of the recording are not
    // pinned here.
    EXPECT_TRUE(empty.starts_with(R"({"tool":"screenshot","recording":{"revision":0,)")) << empty;
    EXPECT_TRUE(
        empty.ends_with(R"("selectionOpen":false,"screenCaptureGranted":false,"shortcuts":[]})"))
        << empty;

    state.screen_capture_granted = true;
    state.shortcuts = {{CaptureSource::Region, "⌃⇧A"}, {CaptureSource::Screen, "⌘5"}};
    EXPECT_TRUE(json::write(state).value().ends_with(
        R"("screenCaptureGranted":true,"shortcuts":[{"source":"region","label":"⌃⇧A"},)"
        R"({"source":"screen","label":"⌘5"}]})"));

    EXPECT_EQ(json::write(
                  launcher::CaptureToolChanged{pimo_capture_core::settings::CaptureTool::Recorder})
                  .value(),
              R"({"tool":"recorder"})");
    // A whole floating-point value keeps its fraction, so 28 is written as 28.0 and not as 28.
    EXPECT_EQ(json::write(launcher::TitleBarInsets{28, 76.5}).value(),
              R"({"height":28.0,"buttonsEnd":76.5})");
}

TEST(LauncherRecords, TypedDescriptionsNameTheirModules) {
    // Describing the state alone also describes the types nested in it, down to CaptureSource
    // inside a shortcut.
    auto types = json::describe_types<launcher::CaptureLauncherState>();
    for (auto [name, module] : {std::pair{"CaptureLauncherState", "pimo_capture_lib::launcher"},
                                {"LauncherShortcut", "pimo_capture_lib::launcher"},
                                {"CaptureSource", "pimo_capture_lib::launcher"},
                                {"RecordingSnapshot", "pimo_capture_core::recording"},
                                {"CaptureTool", "pimo_capture_core::settings"}}) {
        // The next line dereferences the result, so a missing type must end the test here.
        ASSERT_NE(types.find(name), nullptr) << name;
        EXPECT_EQ(types.find(name)->module, module) << name;
    }
    auto insets = json::describe_types<launcher::TitleBarInsets>();
    // The described module need not follow the C++ namespace: TitleBarInsets and ImageFileAction
    // are both reached through launcher, yet each reports another module.
    EXPECT_EQ(insets.find("TitleBarInsets")->module, "pimo_capture_lib::window_lifecycle");
    EXPECT_TRUE(insets.find("TitleBarInsets")->doc.starts_with("Where a page's own toolbar goes"));
    EXPECT_EQ(json::describe_types<ImageFileAction>().find("ImageFileAction")->module,
              "pimo_capture_lib::image_editor::output");
}

}  // namespace
}  // namespace pimo_capture_lib
