// The quick-access shelf: the cards of captures just copied or saved, at most three, stacked in
// the bottom-left corner of the work area of the monitor each came from (X11 y grows downward:
// the newest card lowest), each flying in from the captured area, leaving when its time runs out
// or the user acts on it, and stepping off the screen while a capture is taken. Every card that
// leaves is reported to the core through the registered callback. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtk/gtk.h>

#include "platform-linux/native/src/panels/QuickAccessCard.hpp"
#include "platform-linux/native/src/panels/QuickAccessSnapshot.hpp"

namespace pimo_capture_native {

// Called with a card and what became of it: 2 edit the card's capture, 0 the card left the shelf.
using QuickAccessHandler = void (*)(std::uint32_t card, std::uint32_t intent);

class QuickAccessShelf {
  public:
    static constexpr std::size_t mostCards = 3;
    static constexpr double margin = 16;
    static constexpr double gap = 10;

    // Made on first use and kept for the life of the process.
    static QuickAccessShelf& shared();

    // Adds a card; false for a duplicate id, an unreadable preview, or a full shelf none of whose
    // cards may leave.
    bool show(QuickAccessSnapshot snapshot);
    // Takes the card away and reports it gone, unless its file is being dragged.
    void dismiss(QuickAccessCard& card);
    // Takes every panel off the screen for a capture; the unmapping has reached the X server
    // when this returns.
    void suspend();
    // Brings the cards back, each with a fresh six seconds.
    void resume();
    // True while any card, shown or not, or a leaving panel exists.
    bool mayAppearInCapture() const { return !cards_.empty() || !leaving_.empty(); }
    bool isVisible() const;

    QuickAccessHandler handler = nullptr;

    // Re-places every card on the current monitors; `entering` flies in.
    void layout(QuickAccessCard* entering = nullptr);
    // Dismisses the cards whose time has run out (the 0.5 s clock calls it).
    void tick();

    const std::vector<std::unique_ptr<QuickAccessCard>>& cards() const { return cards_; }
    // Drops every card and panel without reports, the handler, and the capture state.
    void resetForTesting();

  private:
    QuickAccessShelf();
    void onIntent(QuickAccessCard* card, QuickAccessIntent intent);
    void publish();
    void retire(std::unique_ptr<QuickAccessCard> card);
    void closePanel(GtkWindow* panel);

    enum class Presentation { visible, capturing };
    Presentation presentation_ = Presentation::visible;
    std::vector<std::unique_ptr<QuickAccessCard>> cards_;  // oldest first
    std::vector<GtkWindow*> leaving_;  // panels playing their leaving animation, referenced
    // Cards taken off the shelf, freed on an idle turn: one may still be inside its own handler.
    std::vector<std::unique_ptr<QuickAccessCard>> retired_;
    guint retireSource_ = 0;
    guint clock_ = 0;
    guint relayoutSource_ = 0;
};

}  // namespace pimo_capture_native
