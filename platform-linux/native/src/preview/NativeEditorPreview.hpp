// The video editor's preview: one object on the GTK main thread that owns the view under the
// editor page, the open source and its one media load, the timeline of the page's kept ranges, the
// player, the transport and seek state and the live layers, and reports its phase and clock to the
// core through one callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform-linux/native/src/media/RecordingLayerPresentation.hpp"
#include "platform-linux/native/src/preview/PreviewPlayer.hpp"
#include "platform-linux/native/src/preview/PreviewServices.hpp"
#include "platform-linux/native/src/preview/PreviewTimelineRequest.hpp"
#include "platform-linux/native/src/recording/RecordingProject.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace pimo_capture_native {

class MainTimer;
struct PointRect;
struct PreviewMedia;
class PreviewTimeline;
class PreviewVideoView;

// A seek target in source time.
struct PreviewSeek {
    double sourceMs = 0;
    // Allowed distance from that position (0 = exact).
    double toleranceMs = 0;
};

// Main thread only, every member.
// Told where playback stands after each change: phase 0 idle or loading, 1 paused, 2 playing,
// 3 ended, 4 failed (with the message). Main thread.
using PreviewHandler = void (*)(std::uint32_t session, std::uint32_t revision,
                                std::uint32_t sequence, std::uint32_t phase, double output_ms,
                                double rate, double host_ms, double sent_host_ms,
                                bool camera_visible, const char* message);

class NativeEditorPreview : public std::enable_shared_from_this<NativeEditorPreview> {
  public:
    enum class Phase { idle, loading, ready, failed };
    enum class Intent { paused, playing, ended };
    enum class Preroll { none, running, ready };
    using TimelineDone = std::move_only_function<void(std::expected<void, RecordingError>)>;

    static std::shared_ptr<NativeEditorPreview> create(PreviewServices services);
    // The process's one preview, made on first use with the standard services.
    static NativeEditorPreview& shared();
    ~NativeEditorPreview();

    void setHandler(PreviewHandler handler);
    // Places the view under the page's web view of `window` at `rect` (the page's points).
    void frame(GtkWindow* window, std::uint32_t session, const PointRect& rect, bool hidden);
    // Loads the request; `done` is told once the new player's first seek has started, the request
    // was found stale, or it failed.
    void timeline(std::uint32_t session, std::uint32_t revision, PreviewTimelineRequest request,
                  TimelineDone done);
    // Off the main thread: hands the request to the preview `reach` answers on the main thread and
    // waits for its outcome up to `limit`, then answers "Preparing video preview timed out"; the
    // load goes on after that and shows in the reports.
    static std::expected<void, RecordingError> awaitTimeline(
        std::function<std::shared_ptr<NativeEditorPreview>()> reach, std::uint32_t session,
        std::uint32_t revision, PreviewTimelineRequest request, std::chrono::milliseconds limit);
    void transport(std::uint32_t session, std::uint32_t sequence, bool playing,
                   std::optional<PreviewSeek> seek);
    void layers(std::uint32_t session, std::uint32_t sequence, RecordingLayerSettings settings);
    void close();
    // Closes the preview when it shows `source`; `done` is told once the preview no longer holds
    // the file (its load, if one runs, has ended).
    void closeSource(const std::filesystem::path& source, std::move_only_function<void()> done);

    // The state, for the tests.
    Phase phase() const { return phase_; }
    Intent intent() const { return intent_; }
    Preroll preroll() const { return preroll_; }
    std::optional<std::uint32_t> session() const { return session_; }
    std::uint32_t revision() const { return revision_; }
    bool isSeeking() const { return seeking_.has_value(); }
    bool hasTarget() const { return target_.has_value(); }
    bool isScheduled() const { return scheduled_.has_value(); }
    bool isRefreshQueued() const { return refreshQueued_; }
    const std::shared_ptr<PreviewPlayback>& player() const { return player_; }
    const std::shared_ptr<RecordingLayerPresentation>& presentation() const { return layers_; }
    const std::optional<RecordingLayerSettings>& pendingLayers() const { return pendingLayers_; }
    PreviewVideoView* view() const { return view_.get(); }
    double viewPixelWidth() const { return viewPixelWidth_; }

  private:
    struct MediaTask;

    explicit NativeEditorPreview(PreviewServices services);

    void report();
    void reset();
    void releaseHost();
    using MediaOutcome = std::expected<std::shared_ptr<const PreviewMedia>, RecordingError>;
    void timelineLoaded(std::uint32_t session, std::uint32_t revision, const MediaOutcome& outcome,
                        const PreviewTimelineRequest& request, TimelineDone done);
    void timelineFailed(std::uint32_t session, std::uint32_t revision, const RecordingError& error,
                        TimelineDone done);
    void install(std::shared_ptr<const PreviewTimeline> timeline);
    RecordingLayerSettings fittedLayers(RecordingLayerSettings settings) const;
    float renderScaleFor(const PreviewTimeline& timeline) const;
    void refreshRenderScale();

    void seekToTarget();
    void seekFinished(std::uint64_t generation);
    void startPlayback();
    void settlePaused();
    void observe(const std::shared_ptr<PreviewPlayback>& player);
    void stopObserving();
    void playerEvent(const PreviewPlayback* player, PreviewPlayback::Event event);
    void startHeartbeat();
    void stopHeartbeat();
    bool isCurrent(std::uint32_t session, std::uint32_t revision) const;

    PreviewServices services_;
    PreviewHandler handler_ = nullptr;
    std::unique_ptr<PreviewVideoView> view_;
    // Where the view was put: the page's web view and the layer under it, referenced while held.
    GtkWidget* hostWebView_ = nullptr;
    GtkWidget* hostLayer_ = nullptr;
    std::optional<std::uint32_t> frameSession_;
    double viewPixelWidth_ = 0;
    double viewPixelHeight_ = 0;
    std::optional<std::uint32_t> session_;
    std::optional<std::filesystem::path> sourceURL_;
    std::shared_ptr<MediaTask> media_;
    std::optional<RecordingProjectManifest> manifest_;
    std::shared_ptr<RecordingLayerPresentation> layers_;
    std::optional<RecordingLayerSettings> pendingLayers_;
    std::uint32_t layerSequence_ = 0;
    Phase phase_ = Phase::idle;
    std::string failure_;
    std::uint32_t revision_ = 0;
    std::shared_ptr<const PreviewTimeline> timeline_;
    std::shared_ptr<PreviewPlayback> player_;
    double renderScale_ = 1;
    std::unique_ptr<MainTimer> heartbeat_;
    Intent intent_ = Intent::paused;
    std::uint32_t sequence_ = 0;
    std::optional<PreviewSeek> target_;
    struct Seeking {
        std::uint64_t generation = 0;
        MediaTime to;
    };
    std::optional<Seeking> seeking_;
    std::uint64_t seekGeneration_ = 0;
    std::unique_ptr<MainTimer> seekWatchdog_;
    Preroll preroll_ = Preroll::none;
    std::uint64_t prerollGeneration_ = 0;
    struct Scheduled {
        double outputMs = 0;
        double hostMs = 0;
    };
    std::optional<Scheduled> scheduled_;
    bool refreshQueued_ = false;
};

}  // namespace pimo_capture_native
