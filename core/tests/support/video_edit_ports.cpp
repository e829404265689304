/*
 * Plays the video editor and the trash from answers set by a test. Each editor operation first
 * passes through `enter`, which counts it and may throw, and only then reads its answer.
 * `export_video` replays the scripted steps against the caller's progress callback and logs each
 * reply. Both classes copy what they need under their lock and release it before running test
 * code, which may therefore call back into them.
 */
#include "core/tests/support/video_edit_ports.hpp"

#include <stdexcept>

#include "core/src/video_edit.hpp"

namespace pimo_capture_core::test_support {

void FakeVideoEditor::set_video_info(const std::filesystem::path& path,
                                     Result<video_edit::VideoInfo> info) {
    std::lock_guard guard(lock_);
    // A second call for the same path replaces the first. Paths are compared as written, so
    // "a/./b" does not find "a/b".
    infos_.insert_or_assign(path, std::move(info));
}

void FakeVideoEditor::set_recording_layers(Result<video_edit::layers::RecordingLayerInfo> info) {
    std::lock_guard guard(lock_);
    layers_ = std::move(info);
}

void FakeVideoEditor::script_export(std::vector<ExportStep> steps, Result<void> outcome) {
    std::lock_guard guard(lock_);
    steps_ = std::move(steps);
    outcome_ = std::move(outcome);
}

void FakeVideoEditor::fault(Op op) {
    std::lock_guard guard(lock_);
    // Nothing takes an operation out of this set again, so the fault lasts as long as the object.
    faults_.insert(op);
}

std::vector<bool> FakeVideoEditor::progress_answers() const {
    std::lock_guard guard(lock_);
    return answers_;
}

std::vector<std::uint32_t> FakeVideoEditor::exported_jobs() const {
    std::lock_guard guard(lock_);
    return jobs_;
}

std::size_t FakeVideoEditor::calls(Op op) const {
    std::lock_guard guard(lock_);
    const auto found = calls_.find(op);
    return found == calls_.end() ? 0 : found->second;
}

// Takes the lock itself, so operations must call it before locking; the mutex is not recursive. A
// call that throws has already been counted.
void FakeVideoEditor::enter(Op op) {
    std::lock_guard guard(lock_);
    ++calls_[op];
    if (faults_.contains(op))
        throw std::runtime_error("the video adapter broke");
}

Result<std::optional<video_edit::layers::RecordingLayerInfo>> FakeVideoEditor::recording_layers(
    const std::filesystem::path&) {
    enter(Op::RecordingLayers);
    std::lock_guard guard(lock_);
    // The stored result is converted to one with an optional inside, so a success always holds a
    // layer info, never an empty optional.
    return layers_;
}

Result<video_edit::VideoInfo> FakeVideoEditor::video_info(const std::filesystem::path& path) {
    enter(Op::VideoInfo);
    std::lock_guard guard(lock_);
    const auto found = infos_.find(path);
    if (found == infos_.end())
        return std::unexpected(Error::platform("no such video"));
    return found->second;
}

Result<void> FakeVideoEditor::export_video(const video_edit::VideoExportJob& job,
                                           const ports::ExportProgress& progress) {
    enter(Op::ExportVideo);
    std::vector<ExportStep> steps;
    Result<void> outcome;
    {
        // The export works on copies, so a `script_export` made while it runs affects later
        // exports only. The job id is logged even if the export is then cancelled, but not if
        // `enter` threw.
        std::lock_guard guard(lock_);
        jobs_.push_back(job.job_id);
        steps = steps_;
        outcome = outcome_;
    }
    for (const ExportStep& step : steps) {
        // An action takes precedence over a fraction. A step without an action must have a
        // fraction, since it is dereferenced unchecked below.
        if (step.action) {
            step.action();
            continue;
        }
        const bool go_on = progress(*step.fraction);
        {
            std::lock_guard guard(lock_);
            answers_.push_back(go_on);
        }
        // Stopping skips the remaining steps and the scripted outcome. For the steps 0.25, 0.5 and
        // an action, replies of true and false are both logged, the action does not run, and the
        // result is `Cancelled`.
        if (!go_on)
            return std::unexpected(Error::cancelled());
    }
    return outcome;
}

void FakeTrash::answer(Result<void> answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
}

void FakeTrash::fault() {
    std::lock_guard guard(lock_);
    faults_ = true;
}

void FakeTrash::during(std::function<void()> hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
}

std::vector<std::filesystem::path> FakeTrash::moved() const {
    std::lock_guard guard(lock_);
    return moved_;
}

Result<void> FakeTrash::move_to_trash(const std::filesystem::path& path) {
    std::function<void()> hook;
    {
        // The path is logged before the hook runs and whatever the outcome, so `moved` also lists
        // moves that failed.
        std::lock_guard guard(lock_);
        moved_.push_back(path);
        hook = hook_;
    }
    if (hook)
        hook();
    // The outcome is read only after the hook, so a hook can change it for the move in progress. A
    // fault wins over a set answer.
    std::lock_guard guard(lock_);
    if (faults_)
        throw std::runtime_error("the trash broke");
    return answer_;
}

}  // namespace pimo_capture_core::test_support
