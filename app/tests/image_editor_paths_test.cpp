// Where the image editor may export its PNG: the path the save dialog answered, checked.
#include <gtest/gtest.h>

#include <vector>

#include "app/src/image_editor/feature.hpp"

namespace pimo_capture_lib::image_editor::output {
namespace {

TEST(ImageEditorExportPath, OnlyAPngOtherThanTheProjectIsTaken) {
    const Path project = "/home/u/Pictures/shot.pimoimage";
    struct Case {
        Path chosen;
        bool taken;
    };
    for (const auto& [chosen, taken] : std::vector<Case>{
             {"/home/u/Pictures/shot.png", true},
             {"/home/u/Pictures/shot.PNG", true},
             {"/tmp/a b/été.Png", true},
             {"/home/u/Pictures/shot.jpg", false},
             {"/home/u/Pictures/shot", false},
             {"/home/u/Pictures/.png", false},  // a hidden file without an extension
             {"/home/u/Pictures/shot.png.txt", false},
             {"/home/u/Pictures/shot.pngx", false},
             {project, false},
         }) {
        auto checked = check_destination(chosen, project);
        EXPECT_EQ(checked.has_value(), taken) << chosen;
        if (!checked) {
            EXPECT_EQ(checked.error().text(), "Choose a PNG export path") << chosen;
        }
    }
    // The project itself, even when it is named like a PNG.
    EXPECT_FALSE(check_destination("/tmp/p.png", "/tmp/p.png"));
}

}  // namespace
}  // namespace pimo_capture_lib::image_editor::output
