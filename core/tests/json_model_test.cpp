// The JSON forms of the core's errors, geometry, windows and recording ids.
#include <gtest/gtest.h>

#include <cmath>

#include "core/src/error.hpp"
#include "core/src/geometry.hpp"
#include "core/src/json.hpp"
#include "core/src/recording/id.hpp"
#include "core/src/window.hpp"

namespace pimo_capture_core {
namespace {

using geometry::Display;
using geometry::DisplayId;
using geometry::Point;
using geometry::Rect;
using window::WindowId;
using window::WindowInfo;

// Runs values through the JSON layer and compares the exact text, the values read back and the
// type descriptions. A value goes through json::write straight to text, or first through
// json::to_value into a free-form value that is then written. json::read goes the other way and
// yields a value or an error whose message is compared word for word. The last test reads names,
// shapes and doc texts from the descriptions, so rewording a checked doc fails here too.
TEST(JsonModel, GeometryWindowsAndIdsAreWrittenInTheirForms) {
    EXPECT_EQ(json::write(Display{DisplayId{69733248}, Rect{-1440, 0, 1440, 900}, 2.0}).value(),
              R"({"id":69733248,"bounds":{"x":-1440.0,"y":0.0,"width":1440.0,"height":900.0},)"
              R"("scale":2.0})");
    EXPECT_EQ(json::write(WindowInfo{WindowId{12}, Rect{0.5, 1, 2, 3}, "", ""}).value(),
              R"({"id":12,"bounds":{"x":0.5,"y":1.0,"width":2.0,"height":3.0},"appName":"",)"
              R"("title":""})");
    EXPECT_EQ(json::write(recording::RecordingId{3}).value(), "3");
    // JSON has no number for NaN or infinity, so both are written as null and the text stays valid
    // JSON.
    EXPECT_EQ(json::write(Rect{NAN, 0, INFINITY, 1}).value(),
              R"({"x":null,"y":0.0,"width":null,"height":1.0})");
    // Passing through a free-form value loses the declared field order: the keys come out sorted,
    // height first and y last, where writing the Rect directly starts with x.
    EXPECT_EQ(json::write(json::to_value(Rect{NAN, 0, 1, 1}).value()).value(),
              R"({"height":1.0,"width":1.0,"x":null,"y":0.0})");
}

TEST(JsonModel, GeometryAndWindowsReadBack) {
    const WindowInfo window{WindowId{4}, Rect{1, 2, 3, 4}, "Safari", "Start \"Page\""};
    EXPECT_EQ(json::read<WindowInfo>(json::write(window).value()).value(), window);
    EXPECT_EQ(json::read<Point>(R"({"y":2,"x":1})").value(), (Point{1, 2}));
    // bounds may also be an array in field order, x, y, width, height, and the integer 1 is
    // accepted for the floating point scale.
    EXPECT_EQ(json::read<Display>(R"({"id":1,"bounds":[0,0,10,10],"scale":1})").value(),
              (Display{DisplayId{1}, Rect{0, 0, 10, 10}, 1.0}));
    EXPECT_EQ(json::read<Rect>("[1,2,3]").error().message(),
              "invalid length 3, expected struct Rect with 4 elements");
    EXPECT_EQ(json::read<Rect>("7").error().message(),
              "invalid type: integer `7`, expected struct Rect");
    // A DisplayId is read from its bare number, so an object around that number is refused, and
    // the error names the inner u32.
    EXPECT_EQ(
        json::read<Display>(R"({"id":{"value":1},"bounds":[0,0,1,1],"scale":1})").error().message(),
        "invalid type: map, expected u32");
}

TEST(JsonModel, ErrorsTravelAsKindAndMessage) {
    struct Case {
        Error error;
        std::string json;
    };
    const Case cases[] = {
        {Error::permission_denied(), R"({"kind":"permissionDenied"})"},
        {Error::cancelled(), R"({"kind":"cancelled"})"},
        {Error::invalid_request("bad \"id\""),
         R"({"kind":"invalidRequest","message":"bad \"id\""})"},
        {Error::platform("no display"), R"({"kind":"platform","message":"no display"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write(c.error).value(), c.json);
        EXPECT_EQ(json::diagnostic(c.error), c.error.debug());
    }
}

TEST(JsonModel, TypedDescriptionsOfTheCoreRecords) {
    const auto descriptions = json::describe_types<Display, WindowInfo, recording::RecordingId>();
    const json::TypeDescription& window = *descriptions.find("WindowInfo");
    EXPECT_EQ(window.module, "pimo_capture_core::window");
    EXPECT_EQ(window.fields[2].name, "app_name");
    EXPECT_EQ(window.fields[2].key, "appName");
    EXPECT_EQ(window.fields[1].doc, "Bounds in global logical points.");
    EXPECT_EQ(window.fields[0].type.name, "WindowId");

    // DisplayId was not asked for by name above; it is in the set because Display has a field of
    // that type.
    const json::TypeDescription& display_id = *descriptions.find("DisplayId");
    EXPECT_EQ(display_id.shape, json::TypeDescription::Shape::Newtype);
    EXPECT_EQ(display_id.inner->name, "u32");
    EXPECT_EQ(display_id.doc,
              "Opaque display identifier. Adapters map it to `CGDirectDisplayID`, `HMONITOR`, ...");
    EXPECT_EQ(descriptions.find("Display")->fields[2].doc,
              "Physical pixels per logical point (2.0 on Retina).");
    EXPECT_TRUE(descriptions.find("RecordingId"));

    const json::TypeDescription& error = json::describe<Error>();
    EXPECT_EQ(error.shape, json::TypeDescription::Shape::KindAndMessage);
    // The kinds are checked by position: a new one changes the count, and one placed before index
    // 7 also moves invalidRequest.
    EXPECT_EQ(error.variants.size(), 11u);
    EXPECT_EQ(error.variants[7].json_name, "invalidRequest");
    EXPECT_EQ(error.variants[7].content->name, "string");
    EXPECT_FALSE(error.variants[6].content);
}

}  // namespace
}  // namespace pimo_capture_core
