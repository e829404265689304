/*
 * Runs an export as a worker thread that encodes and a waiting call that polls it. Both hold the
 * same ExportTask, so either side may outlast the other. The mutex in ExportState settles the race
 * between a late result and a caller that gives up, and with it who removes a finished temporary
 * file: the worker once the call has given up, otherwise the waiting call. The video gets its
 * final name only after a successful outcome with no stop requested.
 */
#include "platform-linux/native/src/export/VideoExportBridge.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <semaphore>
#include <vector>

#include "platform-linux/native/src/export/EditedVideoOverlays.hpp"
#include "platform-linux/native/src/recording/ProjectFiles.hpp"
#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/NativeLog.hpp"
#include "platform-linux/native/src/support/Threading.hpp"
#include "platform-linux/native/src/support/Utf8.hpp"

namespace pimo_capture_native {

namespace {

// Removes the export's own file: a regular file, never a link or a folder put in its place.
void removeOwnFile(const std::filesystem::path& path) {
    struct stat status {};
    // lstat describes a symbolic link itself, not its target, so a link fails the S_ISREG test and
    // stays.
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        ::unlink(path.c_str());
}

// What the exporting thread and the waiting call share.
struct ExportTask {
    ExportState state;
    // Released once, after the outcome is stored, so a successful acquire means the outcome can be
    // read.
    std::binary_semaphore ended{0};
    std::stop_source stop;
};

ExportReply failed(std::string text) {
    return {ExportResult::failed, std::move(text)};
}

}  // namespace

void ExportState::update(double fraction) {
    if (std::isnan(fraction))
        return;
    std::lock_guard lock(mutex_);
    // The larger value wins: 0.3 reported after 0.4 leaves 0.4, and 1.7 counts as 1.
    fraction_ = std::max(fraction_, std::clamp(fraction, 0.0, 1.0));
}

bool ExportState::finish(std::expected<void, RecordingError> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    return abandoned_;
}

// Shares its lock with finish(), so exactly one of them comes first: either the outcome is there
// and this answers false, or finish() later answers true and the worker cleans up.
bool ExportState::abandon() {
    std::lock_guard lock(mutex_);
    if (outcome_)
        return false;
    abandoned_ = true;
    return true;
}

double ExportState::fraction() const {
    std::lock_guard lock(mutex_);
    return fraction_;
}

std::optional<std::expected<void, RecordingError>> ExportState::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

// Staying in the destination's folder keeps the final rename within one file system, and the fresh
// UUID keeps parallel exports apart.
std::filesystem::path exportTemporaryPath(const std::filesystem::path& destination) {
    return destination.parent_path() / (".pimo-capture-export-" + upperCaseUuid() + ".mp4");
}

std::expected<void, std::string> moveWithoutReplacing(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // Only an unsupported flag or system call leads on to the link; an existing destination
    // (EEXIST) is reported at once.
    if (errno != EINVAL && errno != ENOSYS)
        return std::unexpected(std::string(std::strerror(errno)));
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    ::unlink(from.c_str());
    return {};
}

ExportReply runVideoExport(std::string_view requestJson, const std::uint8_t* const* pixels,
                           std::intptr_t count, const std::function<bool(float)>& progress,
                           ExportPipeline pipeline, ExportWaits waits) {
    auto request = EditedVideoRequest::decode(utf8::lossy(requestJson));
    if (!request)
        return failed("Invalid export request: " + request.error());
    // The sign is tested before the cast, which would turn -1 into a huge count. A null `pixels`
    // passes only when there are no overlays.
    if (count < 0 || static_cast<std::size_t>(count) != request->overlays.size() ||
        (count != 0 && pixels == nullptr))
        return failed("Every overlay needs one image");

    std::vector<std::vector<std::uint8_t>> blocks;
    blocks.reserve(request->overlays.size());
    for (std::size_t i = 0; i < request->overlays.size(); ++i) {
        if (pixels[i] == nullptr)
            return failed("An overlay image is missing");
        // The caller's block is only as long as the sides say: check them before reading it.
        const auto& overlay = request->overlays[i];
        auto bytes = overlayBlockBytes(overlay.width, overlay.height);
        if (!bytes)
            return failed("An overlay image does not match its size");
        blocks.emplace_back(pixels[i], pixels[i] + *bytes);
    }
    auto frames = overlayFrames(request->overlays, blocks, request->videoHeight);
    if (!frames)
        return failed(frames.error().message);
    blocks.clear();

    // Both paths are taken before `*request` is moved into the worker; after that it must not be
    // read here.
    const std::filesystem::path destination(request->destination);
    const std::filesystem::path temporary = exportTemporaryPath(destination);
    auto task = std::make_shared<ExportTask>();
    // Everything is captured by value, because the call may return while the pipeline still runs.
    // For the same reason the worker never touches the caller's `progress`.
    bool started = detail::startDetached(std::nullopt, [task, request = std::move(*request),
                                                        frames = std::move(*frames), temporary,
                                                        pipeline = std::move(pipeline)]() mutable {
        std::expected<void, RecordingError> outcome =
            std::unexpected(RecordingError("The export ended without a result"));
        // A thrown exception becomes an outcome too, so finish() and the release still happen and
        // the waiting loop can end.
        try {
            outcome = pipeline(
                request, frames, temporary,
                [task](double fraction) { task->state.update(fraction); }, task->stop.get_token());
        } catch (...) {
            outcome = std::unexpected(RecordingError(log::describe(std::current_exception())));
        }
        // True means the call has already returned as cancelled, so even a complete video has to
        // be removed here.
        if (task->state.finish(std::move(outcome)))
            removeOwnFile(temporary);
        task->ended.release();
    });
    if (!started)
        return failed("The export could not be started");

    // Set once the caller has asked to stop, so it also serves as the record of that request; from
    // then on `progress` is not called again.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        // Wakes as soon as the worker ends, so an export shorter than one poll reports no progress
        // at all, and a final 1 is not guaranteed.
        if (task->ended.try_acquire_until(std::chrono::steady_clock::now() + waits.poll))
            break;
        if (!deadline) {
            if (!progress(static_cast<float>(task->state.fraction()))) {
                task->stop.request_stop();
                deadline = std::chrono::steady_clock::now() + waits.abandonAfter;
            }
        } else if (std::chrono::steady_clock::now() >= *deadline && task->state.abandon()) {
            // If the outcome arrived just before, abandon() answers false and the next round
            // acquires the semaphore instead.
            return {ExportResult::cancelled, {}};
        }
    }

    auto outcome = task->state.outcome();
    if (!outcome)
        return failed("The export ended without a result");
    if (*outcome) {
        // The pipeline can succeed just after the stop was requested; the caller still gets a
        // cancellation and no file.
        if (deadline) {
            removeOwnFile(temporary);
            return {ExportResult::cancelled, {}};
        }
        if (auto moved = moveWithoutReplacing(temporary, destination); !moved) {
            removeOwnFile(temporary);
            return failed("Couldn't save the video: " + moved.error());
        }
        return {ExportResult::done, {}};
    }
    // After a stop, whatever error the pipeline ends with counts as the cancellation.
    if (deadline || outcome->error() == RecordingError::cancelled())
        return {ExportResult::cancelled, {}};
    return failed(outcome->error().message);
}

}  // namespace pimo_capture_native
