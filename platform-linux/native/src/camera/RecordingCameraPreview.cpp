/*
 * Manages the application's single camera bubble and the setup camera behind it. show works in
 * short steps on the main thread and does its slow work, closing the old camera and preparing the
 * new one, between them. Each step checks the generation or the camera's identity, because another
 * show or a close may have run in between. take hands the ready camera to a recording, which from
 * then on owns the bubble until it is dismissed.
 */
#include "platform-linux/native/src/camera/RecordingCameraPreview.hpp"

#include "platform-linux/native/src/support/ByteBuffer.hpp"
#include "platform-linux/native/src/support/Threading.hpp"

namespace pimo_capture_native {
namespace {

// A camera let go on the main thread closes on a thread of its own: closing waits for its queues.
void closeCamera(std::shared_ptr<RecordingCamera> camera) {
    if (!camera)
        return;
    if (!isMainThread()) {
        camera->close();
        return;
    }
    // The lambda holds its own reference, so the camera lives until it has closed. If no thread
    // can be started, the main thread closes it and waits.
    if (!detail::startDetached(std::nullopt, [camera] { camera->close(); }))
        camera->close();
}

}  // namespace

RecordingCameraPreview& RecordingCameraPreview::shared() {
    static auto* instance = new RecordingCameraPreview();
    return *instance;
}

std::expected<void, RecordingError> RecordingCameraPreview::show(
    const std::optional<std::string>& id, std::stop_token stop) {
    struct Start {
        // True by default, so an empty `return {}` in the step below means there is nothing left
        // to do.
        bool done = true;
        std::int64_t generation = 0;
        std::shared_ptr<RecordingCamera> old;
    };
    Start start = onMainThread([&]() -> Start {
        if (owner_ == Owner::recording)
            return {};
        if (id && camera_ && camera_->deviceID() == *id)
            return {};
        std::shared_ptr<RecordingCamera> old = std::move(camera_);
        camera_.reset();
        ready_ = false;
        // The new number marks this call as the latest. If this show holds 5 and another one makes
        // it 6, the steps below see 6 and give up.
        return {false, ++generation_, std::move(old)};
    });
    if (start.done)
        return {};
    // Closed here, off the main thread, and before the next camera is opened.
    if (start.old)
        start.old->close();

    std::shared_ptr<RecordingCamera> camera =
        onMainThread([&]() -> std::shared_ptr<RecordingCamera> {
            if (generation_ != start.generation)
                return nullptr;
            if (!id) {
                dismissBubble();
                return nullptr;
            }
            // Stored before it is prepared, so that a close or another show can find it and shut
            // it down meanwhile.
            camera_ = std::make_shared<RecordingCamera>(*id);
            return camera_;
        });
    if (!camera)
        return {};

    if (auto prepared = camera->prepare(stop); !prepared) {
        onMainThread([&] {
            // If another camera has taken its place, that one and the bubble are left alone.
            if (camera_ == camera) {
                camera_.reset();
                dismissBubble();
            }
        });
        // A failed prepare can leave the camera running, so it is closed in either case.
        camera->close();
        return prepared;
    }
    const bool presented = onMainThread([&] {
        if (generation_ != start.generation || camera_ != camera)
            return false;
        owner_ = Owner::setup;
        ready_ = true;
        attachBubble(camera->session(), true);
        return true;
    });
    // An overtaken camera is closed without an error: the later operation decides what is shown.
    if (!presented)
        camera->close();
    return {};
}

std::shared_ptr<RecordingCamera> RecordingCameraPreview::take(const std::string& id) {
    requireMainThread();
    if (owner_ != Owner::setup || !ready_ || !camera_ || camera_->deviceID() != id)
        return nullptr;
    ++generation_;
    ready_ = false;
    owner_ = Owner::recording;
    // The move leaves camera_ empty, so a later close of the preview does not touch this camera;
    // closing it is now up to the caller.
    return std::move(camera_);
}

void RecordingCameraPreview::present(std::shared_ptr<CameraFeed> recording) {
    requireMainThread();
    owner_ = Owner::recording;
    attachBubble(std::move(recording), false);
}

void RecordingCameraPreview::detach() {
    requireMainThread();
    // The owner stays `recording` after a detach, which keeps show out between two segments.
    if (owner_ != Owner::recording || !bubble_)
        return;
    bubble_->attach(nullptr);
    bubble_->hide();
}

void RecordingCameraPreview::setCameraOff(bool off) {
    requireMainThread();
    // Kept even without a bubble: attachBubble reads it and leaves a new bubble hidden.
    cameraOff_ = off;
    if (bubble_) {
        if (off)
            bubble_->hide();
        else if (bubble_->hasSession())
            bubble_->show();
    }
    changed();
}

void RecordingCameraPreview::close() {
    std::shared_ptr<RecordingCamera> camera =
        onMainThread([&]() -> std::shared_ptr<RecordingCamera> {
            if (!bubble_ && !camera_)
                return nullptr;
            ++generation_;
            std::shared_ptr<RecordingCamera> taken = std::move(camera_);
            camera_.reset();
            dismissBubble();
            return taken;
        });
    closeCamera(std::move(camera));
}

void RecordingCameraPreview::attachBubble(std::shared_ptr<CameraFeed> feed, bool aboveOverlay) {
    if (!bubble_)
        bubble_ = std::make_unique<CameraBubble>();
    bubble_->raise(aboveOverlay);
    bubble_->attach(std::move(feed));
    if (!cameraOff_)
        bubble_->show();
    changed();
}

void RecordingCameraPreview::dismissBubble() {
    const bool hadBubble = bubble_ != nullptr;
    if (bubble_)
        bubble_->close();
    bubble_.reset();
    owner_.reset();
    ready_ = false;
    // The next bubble starts visible, whatever was chosen for this one.
    cameraOff_ = false;
    // Reported last, so that a listener already sees the cleared state.
    if (hadBubble)
        changed();
}

void RecordingCameraPreview::changed() {
    if (onChange)
        onChange();
}

}  // namespace pimo_capture_native
