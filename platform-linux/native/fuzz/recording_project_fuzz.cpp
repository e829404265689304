// Feeds arbitrary bytes to the readers of a recording project's files; the first byte picks one.
// Even: the package's `manifest.json`. A manifest that loads saves to one that loads the same, its
// chunk lists make event readers or are refused, and its layer information reply is one the
// adapter reads. Odd: one input-event chunk file of a segment. Events that decode encode to text
// that decodes the same; events the reader hands out are in time order inside the chunk's span.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "core/fuzz/scratch.hpp"
#include "core/src/json.hpp"
#include "core/src/video_edit/layers.hpp"
#include "platform-linux/native/src/recording/RecordedEventReader.hpp"
#include "platform-linux/native/src/recording/RecordedInputEvent.hpp"
#include "platform-linux/native/src/recording/RecordingLayerInfo.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

namespace {

namespace fs = std::filesystem;
namespace native = pimo_capture_native;
using pimo_fuzz::check;

// The span of the chunk fed to the reader: the third of a segment, after five seconds of history.
constexpr std::int64_t kChunkStartUs = 4'000'000;
constexpr std::int64_t kChunkEndUs = 6'000'000;

void check_layer_reply(const fs::path& manifest) {
    // The reply measures the camera on a worker thread, which the main thread may not wait for.
    std::optional<std::expected<std::string, native::RecordingError>> reply;
    std::thread([&] { reply = native::recordingProjectLayersReply(manifest); }).join();
    if (!*reply)
        return;
    namespace layers = pimo_capture_core::video_edit::layers;
    check(pimo_capture_core::json::read<std::optional<layers::RecordingLayerInfo>>(**reply)
              .has_value());
}

void manifest(std::string_view bytes) {
    const fs::path package = pimo_fuzz::fresh_folder("input.movo");
    const fs::path path = package / native::RecordingProjectManifest::fileName;
    pimo_fuzz::write_file(path, bytes);
    auto loaded = native::RecordingProjectManifest::load(path);
    if (!loaded)
        return;

    const fs::path copy = pimo_fuzz::fresh_folder("copy.movo");
    check(loaded->save(copy).has_value());
    auto again =
        native::RecordingProjectManifest::load(copy / native::RecordingProjectManifest::fileName);
    check(again.has_value() && *again == *loaded);

    for (const native::RecordedSegment& segment : loaded->segments) {
        auto reader = native::RecordedEventReader::create(package, segment.chunks);
        if (reader && !segment.chunks.empty())
            (void)(*reader)->events(segment.chunks.front().startUs);
    }
    check_layer_reply(path);
}

void chunk(std::string_view bytes) {
    if (auto events = native::decodeRecordedEvents(bytes)) {
        auto text = native::encodeRecordedEvents(*events);
        check(text.has_value());
        auto again = native::decodeRecordedEvents(*text);
        check(again.has_value() && *again == *events);
    }

    const fs::path package = pimo_fuzz::fresh_folder("input.movo");
    const std::string name = native::RecordingProjectLayout::chunk(0, 2);
    pimo_fuzz::write_file(package / name, bytes);
    auto reader =
        native::RecordedEventReader::create(package, {{kChunkStartUs, kChunkEndUs, name}});
    check(reader.has_value());
    auto events = (*reader)->events(kChunkStartUs);
    if (!events)
        return;
    std::int64_t previous = 0;
    for (const native::RecordedInputEvent& event : *events) {
        check(event.timeUs >= previous && event.timeUs < kChunkEndUs);
        previous = event.timeUs;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pimo_fuzz::by_first_byte(data, size, manifest, chunk);
    return 0;
}
