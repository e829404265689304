/*
 * Answers one query about a project in a single pass: the manifest is loaded, the camera is
 * measured on a worker, and both are joined into one record written as JSON. A step that fails
 * ends the call with its error, so no partial reply is returned.
 */
#include "platform-linux/native/src/recording/RecordingLayerInfo.hpp"

#include "core/src/json.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {

namespace cj = pimo_capture_core::json;

void json_form(cj::Record<RecordingLayerInfo>& form) {
    using I = RecordingLayerInfo;
    form.type("RecordingLayerInfo", "pimo_capture_native").keep_field_names();
    form.field("defaults", &I::defaults);
    form.field("keyboardCaptured", &I::keyboardCaptured);
    form.field("warnings", &I::warnings);
    form.field("cameraSourceSize", &I::cameraSourceSize).omit_when_absent();
}

std::expected<std::string, RecordingError> recordingProjectLayersReply(
    const std::filesystem::path& manifest, std::chrono::milliseconds cameraTimeout) {
    // Not an error: the literal is itself valid JSON, so the caller can parse either reply.
    if (!RecordingProjectManifest::isProject(manifest))
        return "null";
    auto loaded = RecordingProjectManifest::load(manifest);
    if (!loaded)
        return std::unexpected(std::move(loaded.error()));
    // The job gets its own copies of the project and the folder, so it does not depend on this
    // call's locals.
    auto cameraSize =
        runBlocking(cameraTimeout, RecordingError("Reading the camera timed out"), std::nullopt,
                    [project = *loaded, root = manifest.parent_path()](std::stop_token stop) {
                        return recordingCameraSourceSize(project, root, stop);
                    });
    if (!cameraSize)
        return std::unexpected(std::move(cameraSize.error()));
    // Fields are moved out of `loaded` only now, after the job has taken its copy.
    RecordingLayerInfo info{std::move(loaded->defaults), loaded->keyboardCaptured,
                            std::move(loaded->warnings), *cameraSize};
    auto text = cj::write(info, cj::Layout::Compact, {.escape_solidus = true});
    if (!text)
        return std::unexpected(RecordingError(std::string(text.error().text())));
    return std::move(*text);
}

}  // namespace pimo_capture_native
