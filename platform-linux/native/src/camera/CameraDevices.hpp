// The cameras a recording can use: V4L2 nodes under /dev able to capture video, named by their
// stable link under /dev/v4l/by-id (else the node path) and their card name, with the camera
// permission word and the answer the application asks for. Read afresh on every call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace pimo_capture_native {

inline constexpr const char* kCouldNotOpenCameraSettings = "Could not open Camera settings";

struct CameraDevice {
    std::string id;  // the /dev/v4l/by-id name, or the node path
    std::string name;
    std::filesystem::path node;
};

struct CameraDevices {
    // "granted" unless video nodes exist and none opens for reading (the user is not in the
    // `video` group): "denied". Nothing here prompts.
    std::string permission;
    std::vector<CameraDevice> cameras;  // in node order
};

// `root` stands for /dev (tests give a folder of their own).
CameraDevices readCameraDevices(const std::filesystem::path& root = "/dev");

// The id of `node`: the name of the link under `root`/v4l/by-id that leads to it, else its path.
std::string cameraId(const std::filesystem::path& node, const std::filesystem::path& root);

// {"permission": word, "inputs": [{"id", "name"}, ...]}.
std::string cameraInputsJson(const CameraDevices& devices);

// The same after an operation (0 list, 1 request
// access: the same, 2 open the settings: no desktop has a camera pane, so it fails).
std::expected<std::string, std::string> cameraInputsAnswer(
    std::uint32_t operation, const std::filesystem::path& root = "/dev");

}  // namespace pimo_capture_native
