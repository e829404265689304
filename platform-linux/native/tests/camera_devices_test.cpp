/*
 * Checks camera discovery against a temporary directory that takes the place of /dev, so no
 * hardware is needed. The tests cover the listing and its JSON answer, the id a node gets, and
 * opening a source over such a directory. Plain files serve as nodes, which exercises the name and
 * device checks without a capture device.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform-linux/native/src/camera/CameraDevices.hpp"
#include "platform-linux/native/src/camera/V4l2CameraSource.hpp"
#include "project-storage/tests/support/temp_dir.hpp"

namespace pimo_capture_native {
namespace {

using pimo_capture_project_storage::testing_support::TempDir;

// No camera exists here: nodes that are not V4L2 capture devices are opened and passed over.
TEST(CameraDevicesTest, ListsOnlyCaptureNodesAndIsGrantedWhenNothingRefuses) {
    TempDir dev;
    EXPECT_EQ(cameraInputsAnswer(0, dev.path()), R"({"permission":"granted","inputs":[]})");
    std::ofstream(dev / "video0") << "not a device";
    std::ofstream(dev / "video1x") << "not a node name";
    // Operation 9 gets the same listing as 0 and 1; of the values tried here, 2 alone ends in an
    // error.
    for (const std::uint32_t operation : {0U, 1U, 9U})
        EXPECT_EQ(cameraInputsAnswer(operation, dev.path()),
                  R"({"permission":"granted","inputs":[]})");
    EXPECT_EQ(cameraInputsAnswer(2, dev.path()).error(), kCouldNotOpenCameraSettings);
    EXPECT_TRUE(readCameraDevices("/nonexistent").cameras.empty());
}

TEST(CameraDevicesTest, TheListNamesEachCameraByIdAndNameOnly) {
    // The byte 0xff is not valid UTF-8, so the JSON carries U+FFFD (EF BF BD) in its place. The
    // node path is left out, and an empty name stays empty.
    CameraDevices devices{
        "denied", {{"usb-Maker", "Cam \"A\"\\\n\xff", "/dev/video0"}, {"/dev/video2", "", ""}}};
    EXPECT_EQ(cameraInputsJson(devices),
              R"({"permission":"denied","inputs":[{"id":"usb-Maker","name":"Cam \"A\"\\\n)"
              "\xEF\xBF\xBD"
              R"("},{"id":"/dev/video2","name":""}]})");
}

TEST(CameraDevicesTest, TheIdIsTheStableLinkToTheNodeElseItsPath) {
    TempDir dev;
    std::filesystem::create_directories(dev / "v4l" / "by-id");
    std::ofstream(dev / "video0") << "";
    std::ofstream(dev / "video2") << "";
    // The relative target resolves from the link's own directory: two levels up from v4l/by-id is
    // the temporary directory.
    std::filesystem::create_symlink("../../video2",
                                    dev / "v4l" / "by-id" / "usb-Maker_Webcam-video-index0");
    EXPECT_EQ(cameraId(dev / "video2", dev.path()), "usb-Maker_Webcam-video-index0");
    EXPECT_EQ(cameraId(dev / "video0", dev.path()), (dev / "video0").string());
}

TEST(CameraDevicesTest, OpeningACameraThatIsNotListedFails) {
    TempDir dev;
    std::ofstream(dev / "video0") << "";
    V4l2CameraSource source(dev.path());
    // A failed open reports through its return value, so neither callback may run.
    bool called = false;
    auto stream = source.open(
        (dev / "video0").string(),
        {[&](CameraFrame) { called = true; }, [&](const std::string&) { called = true; }});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error(), kCameraUnavailable);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pimo_capture_native
