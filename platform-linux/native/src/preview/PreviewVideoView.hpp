// The view in which the editor preview's player is seen, under the editor page's transparent web
// view: two picture slots, the shown one and one waiting for the next player, traded in one draw
// once the waiting player has a frame (or after 1 s), drawn clipped to rounded corners and never
// taking a click.
#pragma once

#include <memory>

#include "platform-linux/native/src/preview/PreviewVideoOutput.hpp"

typedef struct _GtkWidget GtkWidget;

namespace pimo_capture_native {

// Main thread only.
class PreviewVideoView {
  public:
    using Player = std::shared_ptr<PreviewVideoOutput>;

    PreviewVideoView();
    ~PreviewVideoView();
    PreviewVideoView(const PreviewVideoView&) = delete;
    PreviewVideoView& operator=(const PreviewVideoView&) = delete;

    // The drawing area; the view holds a reference to it for its whole life.
    GtkWidget* widget() const;

    // Cancels a pending reveal and shows `player` (or nothing) at once; the waiting slot empties.
    void show(Player player);
    // Cancels a pending reveal and puts `player` in the waiting slot, out of sight.
    void stage(Player player);
    // Trades the slots now when the waiting player has a frame, else on its first frame or after
    // 1 s, whichever comes first. Nothing without a waiting player.
    void reveal();
    // Shows `player` unless it is already in one of the slots.
    void ensure(const Player& player);

    const Player& shownPlayer() const;
    const Player& waitingPlayer() const;
    bool isRevealPending() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pimo_capture_native
