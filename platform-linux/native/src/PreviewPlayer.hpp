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

#include "platform-linux/native/src/MediaTime.hpp"
#include "platform-linux/native/src/PreviewVideoOutput.hpp"

namespace pimo_capture_native {

class PreviewTimeline;

// The player's clock: at host time h (µs of CLOCK_MONOTONIC) the output time is `output` +
// (h − `hostUs`) × `rate`, no earlier than `output`.
struct PreviewPlayerClock {
    MediaTime output = MediaTime::zero();
    std::int64_t hostUs = 0;
    double rate = 0;
};

class PreviewPlayer {
  public:
    enum class Status { readyToPlay, failed };
    enum class TimeControl { paused, playing };
    // What changed; told on the player's threads (or the caller's), never under the player's lock.
    enum class Event { rateChanged, timeJumped, timeControlChanged, playedToEnd, failed };
    using Listener = std::function<void(Event)>;
    // Told once, on the decode thread (or the caller's when the player stops): true when the
    // operation ended, false when a later seek or the player's end cut it short.
    using Completion = std::function<void(bool finished)>;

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
    const std::shared_ptr<PreviewVideoOutput>& output() const { return output_; }
    // Any thread. Replaces the listener; it must only post work elsewhere.
    void setListener(Listener listener);

    // Moves to `to`: the picture shown is the frame at `to` exactly (inside any tolerance window);
    // `done(true)` once it has been handed to the output. A seek still waiting is cut short.
    void seek(const MediaTime& to, const MediaTime& toleranceBefore,
              const MediaTime& toleranceAfter, Completion done);
    // Decodes the frames after the current time, so that a start need not wait for them.
    void preroll(Completion done);
    // Rate 1 from the current time, now.
    void play();
    // Rate 1 from the current time, starting at `hostUs` on the host clock.
    void playAt(std::int64_t hostUs);
    void pause();
    // Draws the frame at the current time again (new layer settings), at `renderScale` when given.
    void refresh(double renderScale = 0);

    double rate() const;
    TimeControl timeControl() const;
    MediaTime currentTime() const;
    PreviewPlayerClock clock() const;
    Status status() const;
    // The failure's text; empty while ready.
    std::string error() const;
    // The sound plays through a PulseAudio stream (else the clock runs alone).
    bool hasAudioStream() const;
    MediaTime end() const;

  private:
    struct State;
    std::shared_ptr<PreviewVideoOutput> output_;
    std::unique_ptr<State> state_;
};

}  // namespace pimo_capture_native
