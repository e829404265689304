// The editor preview's sound: the composition's audio tracks mixed into one PulseAudio playback
// stream, written ahead on a thread of its own so that each sample plays when the player's clock
// reaches its time (the stream's latency included); a drift past 40 ms is mended by dropping or
// padding samples.
#pragma once

#include <functional>
#include <memory>

#include "platform-linux/native/src/media/MovieComposition.hpp"

namespace pimo_capture_native {

struct PreviewPlayerClock;

class PreviewAudio {
  public:
    // Any thread; must not call back into the audio.
    using ClockSource = std::function<PreviewPlayerClock()>;

    // Null when the composition has no sound or no server answers: the clock then runs alone.
    // `composition` must outlive the audio.
    static std::unique_ptr<PreviewAudio> open(const MovieComposition& composition,
                                              ClockSource clock);
    // Joins the writing thread, then closes the stream.
    ~PreviewAudio();
    PreviewAudio(const PreviewAudio&) = delete;
    PreviewAudio& operator=(const PreviewAudio&) = delete;

    // The clock jumped or changed rate: what was written ahead is dropped and written again.
    void clockChanged();

    struct State;

  private:
    explicit PreviewAudio(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace pimo_capture_native
