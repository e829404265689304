/*
 * Scans a device folder for V4L2 capture nodes and turns the result into a permission word and
 * JSON. Each candidate node is opened just long enough to ask for its capabilities, and the ones
 * that pass get an id that prefers a stable by-id link over the node path. The JSON functions at
 * the end serialize that scan, and no state is kept between calls.
 */
#include "platform-linux/native/src/camera/CameraDevices.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/src/json.hpp"

namespace pimo_capture_native {
namespace {

// At least one digit must follow the prefix: "video0" passes, "video" and "video0a" do not.
bool isVideoNode(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with("video") && name.size() > 5 &&
           std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The node's card name when it captures video; nothing when it is another kind of node.
std::optional<std::string> captureCard(int descriptor) {
    v4l2_capability capability{};
    if (ioctl(descriptor, VIDIOC_QUERYCAP, &capability) != 0)
        return std::nullopt;
    // One device can expose several nodes, and `capabilities` covers them all; `device_caps`, when
    // the driver fills it, describes just the node that was opened, which keeps a camera's
    // metadata node out.
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                   ? capability.device_caps
                                   : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0)
        return std::nullopt;
    const auto* card = reinterpret_cast<const char*>(capability.card);
    // The search for the terminator is bounded by the array, so a name that fills it is not read
    // past its end.
    return std::string(card, strnlen(card, sizeof capability.card));
}

}  // namespace

std::string cameraId(const std::filesystem::path& node, const std::filesystem::path& root) {
    std::error_code error;
    const auto target = std::filesystem::canonical(node, error);
    if (!error) {
        for (const auto& link :
             std::filesystem::directory_iterator(root / "v4l" / "by-id", error)) {
            // A separate error per link means a dangling one is skipped and the search goes on.
            std::error_code linkError;
            if (std::filesystem::canonical(link.path(), linkError) == target && !linkError)
                return link.path().filename().string();
        }
    }
    return node.string();
}

CameraDevices readCameraDevices(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> nodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error))
        if (isVideoNode(entry.path()))
            nodes.push_back(entry.path());
    // video2 before video10.
    std::ranges::sort(nodes, [](const auto& a, const auto& b) {
        // Accepted names differ only in their digits, so the shorter name is tried first and equal
        // lengths compare as text.
        const std::string x = a.filename().string();
        const std::string y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    CameraDevices devices{"granted", {}};
    bool anyOpened = false;
    for (const auto& node : nodes) {
        const int descriptor = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        // Set before the capability check: a node that opens but is no camera still proves access,
        // so the answer stays "granted" with an empty list.
        anyOpened = true;
        const auto card = captureCard(descriptor);
        close(descriptor);
        if (card)
            devices.cameras.push_back({cameraId(node, root), *card, node});
    }
    if (!nodes.empty() && !anyOpened)
        devices.permission = "denied";
    return devices;
}

void json_form(pimo_capture_core::json::Record<CameraDevice>& form) {
    form.type("CameraDevice", "pimo_capture_native");
    form.field("id", &CameraDevice::id);
    form.field("name", &CameraDevice::name);
}

void json_form(pimo_capture_core::json::Record<CameraDevices>& form) {
    form.type("CameraDevices", "pimo_capture_native");
    form.field("permission", &CameraDevices::permission);
    form.field("cameras", &CameraDevices::cameras).key("inputs");
}

std::string cameraInputsJson(const CameraDevices& devices) {
    // Holds no path, so the write cannot fail.
    return pimo_capture_core::json::write(devices).value_or("");
}

std::expected<std::string, std::string> cameraInputsAnswer(std::uint32_t operation,
                                                           const std::filesystem::path& root) {
    // Any other operation number, known or not, gets a fresh listing.
    if (operation == 2)
        return std::unexpected(kCouldNotOpenCameraSettings);
    return cameraInputsJson(readCameraDevices(root));
}

}  // namespace pimo_capture_native
