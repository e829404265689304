/*
 * Runs recordings through the native recorder and turns what it leaves into saved documents.
 * `start` claims a capture folder and stores it as the session, `stop` marks that session finished
 * and seals the recording through `publish`, and `abort` drops the session and deletes its folder
 * unless it was finished. The start-up recovery completes interrupted captures and sends them
 * through the same `publish`. The session map is shared by these calls; its helpers take
 * `sessions_mutex_` for each access and release it before any native or store call.
 */
#include "platform-linux/src/projects.hpp"

#include <system_error>
#include <variant>

#include "core/src/json.hpp"
#include "core/src/log.hpp"
#include "platform-linux/src/ffi.hpp"
#include "platform-linux/src/linux_platform.hpp"
#include "platform-linux/src/platform.hpp"
#include "project-storage/src/store.hpp"

namespace pimo_capture_platform_linux {

using pimo_capture_core::Error;
using pimo_capture_core::Result;
using pimo_capture_core::ports::StoppedRecording;
using pimo_capture_core::recording::RecordingId;
using pimo_capture_core::recording::RecordingTarget;
using pimo_capture_core::recording::options::RecordingOptions;

namespace {

constexpr std::string_view kLogTarget = "pimo_capture_platform_linux::projects";

enum Operation : std::uint32_t { kPause = 0, kResume = 1, kStop = 2, kHealth = 3, kAbort = 4 };

// The arguments of `vq_recording_start` that say what to record.
struct NativeTarget {
    // 0 region, 1 display, 2 window. Fields that the kind does not use stay zero: a region on
    // display 5 gives kind 0, display 5, window 0 and its rectangle.
    std::uint32_t kind = 0;
    std::uint32_t display = 0;
    std::uint32_t window = 0;
    pimo_capture_core::geometry::Rect rect;
};

NativeTarget native_target(const RecordingTarget& target) {
    if (const auto* region = std::get_if<RecordingTarget::Region>(&target))
        return {0, region->display.value, 0, region->rect};
    if (const auto* display = std::get_if<RecordingTarget::Display>(&target))
        return {1, display->display.value, 0, {}};
    // The one kind left after the two tests above. A new kind of target needs its own branch,
    // since `std::get` throws when the variant holds something else.
    return {2, 0, std::get<RecordingTarget::Window>(target).window.value, {}};
}

// Keeps the error but discards the answer text, for operations where only success matters.
Result<void> dropped(Result<std::string> reply) {
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return {};
}

}  // namespace

namespace projects {

Result<std::string> control(RecordingId id, std::uint32_t operation) {
    ffi::ReplyBuffer reply;
    ffi::ErrorBuffer error;
    bool ok =
        vq_recording_control(id.value, operation, reply.slot(), error.data(), error.capacity());
    auto bytes =
        ffi::reply_bytes(ok, reply, error, "missing recording result", "invalid recording result");
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    // The answer is handled as text here, while `recover` keeps its bytes as they come.
    return ffi::utf8_text(std::move(*bytes));
}

Result<std::filesystem::path> recover(const std::filesystem::path& staging,
                                      const std::string& name) {
    auto c_staging = ffi::path_cstring(staging);
    if (!c_staging)
        return std::unexpected(std::move(c_staging.error()));
    // The terminated copies must outlive the native call, which gets bare pointers into them.
    auto c_name = ffi::c_string(name);
    if (!c_name)
        return std::unexpected(Error::invalid_request("recording name contains NUL"));
    ffi::ReplyBuffer reply;
    ffi::ErrorBuffer error;
    bool ok = vq_recording_recover(c_staging->c_str(), c_name->c_str(), reply.slot(), error.data(),
                                   error.capacity());
    auto bytes = ffi::reply_bytes(ok, reply, error, "missing recovered recording",
                                  "invalid recovered recording");
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    // The bytes become the path without a text conversion, because a Linux file name need not be
    // UTF-8.
    return std::filesystem::path(std::move(*bytes));
}

}  // namespace projects

Result<void> LinuxPlatform::start(RecordingId id, RecordingTarget target, RecordingOptions options,
                                  const std::filesystem::path& destination) {
    auto document = destination;
    // "/videos/Demo.mp4" becomes "/videos/Demo.movo": the document replaces whatever type the
    // caller proposed.
    document.replace_extension("movo");
    auto capture = documents_->begin_capture(document);
    if (!capture)
        return std::unexpected(platform(capture.error().message()));
    const auto* movie = &capture->destination;
    // This is the folder that `abort` later deletes with everything in it, so an empty path is
    // refused before a session is stored.
    auto folder = movie->parent_path();
    if (folder.empty())
        return std::unexpected(platform("no capture folder"));
    // Stored before the native start, and the failures below leave it in place, so `abort` can
    // find the folder of a recording that did not start. Only the claim is moved out of `capture`;
    // `movie` still points at its untouched destination.
    replace_sessions(
        id,
        {document, folder, false,
         std::make_shared<pimo_capture_project_storage::CaptureClaim>(std::move(capture->claim))});

    auto path = ffi::c_string(movie->native());
    if (!path)
        return std::unexpected(Error::invalid_request("recording path contains NUL"));
    auto audio = pimo_capture_core::json::write(options.audio);
    if (!audio)
        return std::unexpected(platform(audio.error().text()));
    // No chosen camera crosses the bridge as an empty string.
    auto camera = ffi::c_string(options.camera.value_or(""));
    if (!camera)
        return std::unexpected(Error::invalid_request("camera identifier contains NUL"));
    const NativeTarget what = native_target(target);
    ffi::ErrorBuffer error;
    if (!vq_recording_start(id.value, what.kind, what.display, what.window, what.rect.x,
                            what.rect.y, what.rect.width, what.rect.height,
                            static_cast<std::uint32_t>(options.quality),
                            static_cast<std::uint32_t>(options.keystrokes), path->c_str(),
                            audio->c_str(), camera->c_str(), error.data(), error.capacity()))
        return std::unexpected(error.error());
    return {};
}

Result<void> LinuxPlatform::pause(RecordingId id) {
    return dropped(projects::control(id, kPause));
}

Result<void> LinuxPlatform::resume(RecordingId id) {
    return dropped(projects::control(id, kResume));
}

Result<void> LinuxPlatform::check_health(RecordingId id) {
    return dropped(projects::control(id, kHealth));
}

Result<StoppedRecording> LinuxPlatform::stop(RecordingId id) {
    auto manifest = projects::control(id, kStop);
    // A failed native stop leaves the session unmarked, so a later `abort` still deletes the
    // folder.
    if (!manifest)
        return std::unexpected(std::move(manifest.error()));
    // From here on the capture folder holds the finished recording: an abort must keep it.
    if (!mark_stopped(id))
        return std::unexpected(Error::session_ended());
    // A copy, while the session itself stays in the map until the recording is published. If
    // `publish` fails, the marked session is still there and `abort` keeps the folder.
    auto output = session(id);
    if (!output)
        return std::unexpected(Error::session_ended());
    auto published = publish(*manifest, output->document);
    if (!published)
        return published;
    take_session(id);
    return published;
}

// Tries the wanted folder, then the store's own kept folder, and otherwise returns an error. The
// caller must look at the problem text even on success: it is set when the recording ended up in
// the kept folder.
Result<StoppedRecording> LinuxPlatform::publish(const std::filesystem::path& manifest,
                                                const std::filesystem::path& document) {
    const auto folder = document.parent_path();
    const std::string stem = document.stem().string();
    // The name is asked for again in each folder, since one that is free here may be taken in the
    // other.
    const auto wanted = pimo_capture_project_storage::free_document(folder, stem);
    auto sealed = documents_->seal_capture(manifest, wanted);
    if (sealed)
        return StoppedRecording{ffi::lossy_text(wanted.native()), std::nullopt};
    // Both messages below quote this first refusal, so the person reads why the wanted folder
    // failed rather than why the fallback did.
    const std::string refused = sealed.error().message();
    pimo_capture_core::log::warn(kLogTarget, "could not save the recording in {}: {}",
                                 folder.string(), refused);
    // Kept where the store can always write rather than lost; the person is told where.
    const auto kept_folder = documents_->kept_folder();
    std::error_code made;
    std::filesystem::create_directories(kept_folder, made);
    const auto kept = pimo_capture_project_storage::free_document(kept_folder, stem);
    // When the kept folder could not be created, no second seal is attempted. A folder that
    // already exists sets no error.
    if (!made && documents_->seal_capture(manifest, kept))
        return StoppedRecording{
            ffi::lossy_text(kept.native()),
            fmt::format("Couldn't save the recording in {}: {}. It is kept as {}",
                        ffi::lossy_text(folder.native()), refused, ffi::lossy_text(kept.native()))};
    return std::unexpected(platform(fmt::format(
        "Couldn't save the recording in {}: {}. It is kept in {} and is saved at the next start",
        ffi::lossy_text(folder.native()), refused,
        ffi::lossy_text(manifest.parent_path().native()))));
}

// Each interrupted capture goes through three steps: collect the manifests that can be read,
// publish them, then move the folder aside if some part was unreadable. One bad capture does not
// stop the others.
projects::Recovery LinuxPlatform::recover_recordings(const std::filesystem::path& videos) {
    projects::Recovery done;
    for (auto& capture : documents_->interrupted_captures()) {
        const auto document = capture.document.value_or(videos / "Recording.movo");
        // A capture with neither a staging nor a finished package has nothing to recover and
        // counts as unreadable from the start.
        bool unreadable = capture.staging.empty() && capture.finished.empty();
        std::vector<std::filesystem::path> manifests;
        // A capture can hold several staging packages. With two of which one fails, the good one
        // is still published below and the flag then sends the folder aside.
        for (const auto& staging : capture.staging) {
            auto finished = projects::recover(staging, document.stem().string());
            if (finished) {
                manifests.emplace_back(std::move(*finished));
                continue;
            }
            pimo_capture_core::log::warn(kLogTarget, "cannot recover the recording in {}: {}",
                                         staging.string(), finished.error());
            unreadable = true;
        }
        // These packages are already complete, so they skip the native recovery and only their
        // manifest path is needed.
        for (const auto& package : capture.finished)
            manifests.push_back(package / "manifest.json");
        for (const auto& manifest : manifests) {
            // All manifests of a capture share one wanted document; `publish` asks for a free name
            // each time, after the previous one has been sealed.
            auto published = publish(manifest, document);
            if (!published) {
                // Readable, so left where it is for the next start.
                pimo_capture_core::log::error(kLogTarget, "{}", published.error());
                continue;
            }
            // Details that cannot be read only cost the duration, reported as 0; the recording is
            // still listed as recovered.
            auto info = video_info(published->path);
            done.recovered.push_back(
                {published->path, info ? info->duration_ms : 0, std::move(published->problem)});
        }
        if (!unreadable)
            continue;
        // Comes after publishing, because the manifests have to be sealed before their folder
        // moves.
        if (auto aside = documents_->set_aside(capture))
            done.set_aside.push_back(std::move(*aside));
        else
            pimo_capture_core::log::error(kLogTarget, "cannot move {} aside: {}",
                                          capture.folder.string(), aside.error().message());
    }
    return done;
}

// The native side must agree first: if it reports an error, both the session and the folder are
// left as they were. Only then is the session taken and its folder considered for deletion.
Result<void> LinuxPlatform::abort(RecordingId id) {
    if (auto aborted = projects::control(id, kAbort); !aborted)
        return std::unexpected(std::move(aborted.error()));
    auto output = take_session(id);
    // With no session there is no folder to delete, and the abort still counts as done.
    if (!output)
        return {};
    if (output->stopped) {
        pimo_capture_core::log::warn(kLogTarget, "keeping the finished recording at {}",
                                     output->folder.string());
        return {};
    }
    std::error_code failed;
    // The overload with an error code does not throw on file system errors. A folder that cannot
    // be deleted is logged, and the abort succeeds all the same. `output` holds its claim on the
    // folder until the function returns.
    std::filesystem::remove_all(output->folder, failed);
    if (failed && failed != std::errc::no_such_file_or_directory)
        pimo_capture_core::log::warn(kLogTarget, "cannot discard a failed recording at {}: {}",
                                     output->folder.string(), failed.message());
    return {};
}

pimo_capture_core::Result<std::filesystem::path> projects::media_source(
    DocumentStore& documents, const std::filesystem::path& path) {
    // Only the error changes on the way: the store's message is wrapped as a platform error.
    auto media = documents.media_source(path);
    if (!media)
        return std::unexpected(platform(media.error().message()));
    return std::move(*media);
}

std::shared_ptr<LinuxPlatform> LinuxPlatform::with_documents(
    std::shared_ptr<DocumentStore> documents) {
    return std::shared_ptr<LinuxPlatform>(new LinuxPlatform(std::move(documents)));
}

void LinuxPlatform::replace_sessions(RecordingId id, projects::CaptureOutput output) {
    std::lock_guard lock(sessions_mutex_);
    // Keeps at most one session in the map. Starting recording 8 drops the entry of recording 7,
    // so a later `stop` of 7 ends with `session_ended` even if the native stop succeeds.
    sessions_.clear();
    sessions_.emplace(id, std::move(output));
}

std::optional<projects::CaptureOutput> LinuxPlatform::take_session(RecordingId id) {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end())
        return std::nullopt;
    // Moved out before the entry is erased, so the claim passes to the caller instead of being
    // released under the lock.
    auto output = std::move(found->second);
    sessions_.erase(found);
    return output;
}

// False when the session was replaced or taken in the meantime, for example while the native stop
// was running.
bool LinuxPlatform::mark_stopped(RecordingId id) {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end())
        return false;
    found->second.stopped = true;
    return true;
}

// Returns a copy that stays usable after the lock is released. It shares the claim with the stored
// entry, and later changes to that entry do not show in it.
std::optional<projects::CaptureOutput> LinuxPlatform::session(RecordingId id) const {
    std::lock_guard lock(sessions_mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end())
        return std::nullopt;
    return found->second;
}

}  // namespace pimo_capture_platform_linux
