// Stand-ins for the video editor's ports, shared by the tests of every module that drives the
// editing service: canned facts per video, a scripted export that reports the fractions it is
// given (running test code between them) and honours a stop, a trash that records what it was
// asked to move, and faults that escape any operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/src/ports/video_edit.hpp"
#include "core/src/video_edit/info.hpp"
#include "core/src/video_edit/layers.hpp"

namespace pimo_capture_core::test_support {

// Every operation is safe to call from several threads at once. Actions and hooks run without the
// double's lock, so they may call the service under test.
class FakeVideoEditor final : public ports::VideoEditor {
  public:
    enum class Op { RecordingLayers, VideoInfo, ExportVideo };

    // One step of a scripted export: a progress report, or test code run between reports.
    struct ExportStep {
        std::optional<float> fraction;
        std::function<void()> action;
    };
    static ExportStep report(float fraction) { return {fraction, {}}; }
    static ExportStep run(std::function<void()> action) {
        return {std::nullopt, std::move(action)};
    }

    // What `video_info` answers for `path`; a path never set is `Error::Platform` "no such video".
    void set_video_info(const std::filesystem::path& path, Result<video_edit::VideoInfo> info);
    void set_recording_layers(Result<video_edit::layers::RecordingLayerInfo> info);
    // What every later export does: the steps in order, then `outcome`. As soon as the progress
    // callback answers false the export ends with `Error::Cancelled`, as the platform's does.
    void script_export(std::vector<ExportStep> steps, Result<void> outcome = {});
    // `op` throws instead of answering from now on.
    void fault(Op op);

    // The answers the progress callback gave, in order, over all exports.
    std::vector<bool> progress_answers() const;
    // The job ids exported, in order.
    std::vector<std::uint32_t> exported_jobs() const;
    std::size_t calls(Op op) const;

    Result<std::optional<video_edit::layers::RecordingLayerInfo>> recording_layers(
        const std::filesystem::path& project) override;
    Result<video_edit::VideoInfo> video_info(const std::filesystem::path& path) override;
    Result<void> export_video(const video_edit::VideoExportJob& job,
                              const ports::ExportProgress& progress) override;

  private:
    // Counts the call; throws when `op` is to fault.
    void enter(Op op);

    // Guards everything below.
    mutable std::mutex lock_;
    std::map<std::filesystem::path, Result<video_edit::VideoInfo>> infos_;
    Result<video_edit::layers::RecordingLayerInfo> layers_ =
        std::unexpected(Error::platform("not a recording project"));
    std::vector<ExportStep> steps_;
    Result<void> outcome_;
    std::set<Op> faults_;
    std::map<Op, std::size_t> calls_;
    std::vector<bool> answers_;
    std::vector<std::uint32_t> jobs_;
};

class FakeTrash final : public ports::Trash {
  public:
    // What every later move answers (success at first).
    void answer(Result<void> answer);
    // Every later move throws instead of answering.
    void fault();
    // Runs inside every later move before it answers, without the double's lock.
    void during(std::function<void()> hook);

    // The paths asked for, in order.
    std::vector<std::filesystem::path> moved() const;

    Result<void> move_to_trash(const std::filesystem::path& path) override;

  private:
    // Guards everything below.
    mutable std::mutex lock_;
    Result<void> answer_;
    bool faults_ = false;
    std::function<void()> hook_;
    std::vector<std::filesystem::path> moved_;
};

}  // namespace pimo_capture_core::test_support
