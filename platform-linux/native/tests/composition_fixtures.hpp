// Fixtures of the composition tests: decoded frames of known colours, a package with a cursor
// image and input-event chunks, and a render instruction over them.
#pragma once

#include <memory>
#include <vector>

#include "platform-linux/native/src/media/MediaBuffers.hpp"
#include "platform-linux/native/src/media/RecordingRenderInstruction.hpp"
#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/tests/layer_pixels.hpp"
#include "platform-linux/native/tests/project_fixtures.hpp"

namespace pimo_capture_native::testing {

// A BGRA picture, `left` on its left half and `right` on its right half.
FramePtr bgraFrame(int width, int height, Rgba left, Rgba right);
inline FramePtr bgraFrame(int width, int height, Rgba colour) {
    return bgraFrame(width, height, colour, colour);
}

inline constexpr Rgba kGrey{128, 128, 128};
inline constexpr Rgba kCursorRed{255, 0, 0};

// A package with one cursor, "arrow": a red 16 × 16 picture, hot spot (4, 4).
class LayerPackage {
  public:
    LayerPackage();
    const std::filesystem::path& root() const { return root_; }
    const RecordingProjectManifest& manifest() const { return manifest_; }
    std::shared_ptr<RecordingLayerAssets> assets() const { return assets_; }
    // A reader of one chunk holding `events`, spanning input times [0, 60 s).
    std::shared_ptr<RecordedEventReader> events(const std::vector<RecordedInputEvent>& events);

    // Covers composition times [0, 60 s) with source and input time equal to it.
    std::shared_ptr<RecordingRenderInstruction> instruction(
        double width, double height, const std::vector<RecordedInputEvent>& events = {});

  private:
    TempDir place_;
    std::filesystem::path root_;
    RecordingProjectManifest manifest_;
    std::shared_ptr<RecordingLayerAssets> assets_;
    int chunks_ = 0;
};

RecordedInputEvent pointerAt(std::int64_t timeUs, double x, double y,
                             std::optional<std::string> cursor = "arrow");
RecordedInputEvent clickAt(std::int64_t timeUs, double x, double y, bool down = true);
RecordedInputEvent keysAt(std::int64_t timeUs, std::vector<std::string> keys);

}  // namespace pimo_capture_native::testing
