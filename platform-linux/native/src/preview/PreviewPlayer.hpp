// The editor preview's player: one decode thread reads the timeline's composition (through the
// recording compositor for a project, scaled by libswscale for a plain movie) a few frames ahead
// and hands each picture to the video output when the clock reaches it; the clock is an affine map
// on the host clock (CLOCK_MONOTONIC), and the sound follows it through PulseAudio when a server
// answers. Seeks, prerolls and the end report back from the player's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform-linux/native/src/media/MediaTime.hpp"
#include "platform-linux/native/src/preview/PreviewVideoOutput.hpp"

namespace pimo_capture_native {

class PreviewTimeline;

// The player's clock: at host time h (µs of CLOCK_MONOTONIC) the output time is `output` +
// (h − `hostUs`) × `rate`, no earlier than `output`.
struct PreviewPlayerClock {
    MediaTime output = MediaTime::zero();
    std::int64_t hostUs = 0;
    double rate = 0;
};

// What the editor preview drives of a player; a test gives its own.
class PreviewPlayback {
  public:
    enum class ItemStatus { readyToPlay, failed };
    enum class TimeControl { paused, playing };
    // What changed; told on the player's threads (or the caller's), never under the player's lock.
    enum class Event { rateChanged, timeJumped, timeControlChanged, playedToEnd, failed };
    using Listener = std::function<void(Event)>;
    // Told once, on the decode thread (or the caller's when the player stops): true when the
    // operation ended, false when a later seek or the player's end cut it short.
    using Completion = std::function<void(bool finished)>;

    virtual ~PreviewPlayback() = default;
    virtual std::shared_ptr<PreviewVideoOutput> output() const = 0;
    virtual void setListener(Listener listener) = 0;
    virtual void seek(const MediaTime& to, const MediaTime& toleranceBefore,
                      const MediaTime& toleranceAfter, Completion done) = 0;
    virtual void preroll(Completion done) = 0;
    virtual void play() = 0;
    virtual void playAt(std::int64_t hostUs) = 0;
    virtual void pause() = 0;
    virtual void refresh(double renderScale) = 0;
    virtual double rate() const = 0;
    virtual MediaTime currentTime() const = 0;
    virtual PreviewPlayerClock clock() const = 0;
    virtual ItemStatus status() const = 0;
    virtual std::string error() const = 0;
};

class PreviewPlayer final : public PreviewPlayback {
  public:
    struct Options {
        // A plain movie's pictures are scaled to this size; 0 keeps the movie's own.
        int pixelWidth = 0;
        int pixelHeight = 0;
        // A project's pictures are its render size × this.
        double renderScale = 1;
        // Plays the composition's sound through PulseAudio when a server answers.
        bool audio = true;
    };

    // Starts the threads; the player shows nothing until its first seek.
    PreviewPlayer(std::shared_ptr<const PreviewTimeline> timeline, Options options);
    // Cuts short what is outstanding, then joins every thread.
    ~PreviewPlayer();
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Where the pictures go; the video view draws from it.
    std::shared_ptr<PreviewVideoOutput> output() const override { return output_; }
    // Any thread. Replaces the listener; it must only post work elsewhere.
    void setListener(Listener listener) override;

    // Moves to `to`: the picture shown is the frame at `to` exactly (inside any tolerance window);
    // `done(true)` once it has been handed to the output. A seek still waiting is cut short.
    void seek(const MediaTime& to, const MediaTime& toleranceBefore,
              const MediaTime& toleranceAfter, Completion done) override;
    // Decodes the frames after the current time, so that a start need not wait for them.
    void preroll(Completion done) override;
    // Rate 1 from the current time, now.
    void play() override;
    // Rate 1 from the current time, starting at `hostUs` on the host clock.
    void playAt(std::int64_t hostUs) override;
    void pause() override;
    // Draws the frame at the current time again (new layer settings), at `renderScale` when above
    // 0.
    void refresh(double renderScale) override;

    double rate() const override;
    TimeControl timeControl() const;
    MediaTime currentTime() const override;
    PreviewPlayerClock clock() const override;
    ItemStatus status() const override;
    // The failure's text; empty while ready.
    std::string error() const override;
    // The sound plays through a PulseAudio stream (else the clock runs alone).
    bool hasAudioStream() const;
    MediaTime end() const;

  private:
    struct State;
    std::shared_ptr<PreviewVideoOutput> output_;
    std::unique_ptr<State> state_;
};

}  // namespace pimo_capture_native
