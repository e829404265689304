// One quick-access card: a floating panel with the capture's thumbnail, its message on a dark
// badge, and dark Dismiss and Edit controls that show while the pointer is over it. The thumbnail
// is clicked to edit and dragged to hand the file to another application. The card tells its
// shelf what the user wants through `intent`; it never moves or closes its own panel.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "platform-linux/native/src/panels/QuickAccessLifetime.hpp"
#include "platform-linux/native/src/panels/QuickAccessSnapshot.hpp"

namespace pimo_capture_native {

enum class QuickAccessIntent { dismiss, edit, dropped };

struct CardSize {
    double width = 0;
    double height = 0;
    bool operator==(const CardSize&) const = default;
};

// What a drag of the card offers, in this order: the file's URI, then the file's bytes as PNG
// (many X11 drop targets take image data only).
inline constexpr const char* kUriListTarget = "text/uri-list";
inline constexpr const char* kPngTarget = "image/png";
// The data a drop target receives for `target`; absent for another target or an unreadable file.
std::optional<std::string> quickAccessDragData(const std::string& file, const std::string& target);

// The drag image's frame: `size` scaled to fit inside `bounds` and centred there; `bounds` itself
// when either side of `size` is not positive.
struct FitRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FitRect&) const = default;
};
FitRect fitted(CardSize size, FitRect bounds);

class QuickAccessCard {
  public:
    static constexpr double width = 208;
    static constexpr double padding = 6;
    static constexpr double imageWidth = 196;
    static constexpr double minImageHeight = 112;
    static constexpr double maxImageHeight = 196;

    // The image area for a preview of that size: always 196 wide, the height following the
    // preview's aspect within 112…196, halves rounded up.
    static CardSize size(CardSize preview);

    // Builds the panel (not yet on screen, already at its final size). Takes its own reference
    // to `preview`.
    QuickAccessCard(QuickAccessSnapshot snapshot, GdkPixbuf* preview);
    ~QuickAccessCard();
    QuickAccessCard(const QuickAccessCard&) = delete;
    QuickAccessCard& operator=(const QuickAccessCard&) = delete;

    const QuickAccessSnapshot& snapshot() const { return snapshot_; }
    GtkWindow* panel() const { return panel_; }
    bool hovered() const { return hovered_; }
    void setHovered(bool hovered, bool animated);

    QuickAccessLifetime lifetime;
    std::function<void(QuickAccessIntent)> intent;

    struct View;  // what the panel draws; owned by the panel

  private:
    void raise(QuickAccessIntent wanted);
    void hover(bool inside);
    void endDrag(bool accepted);
    bool pointerInside() const;

    static gboolean onEnter(GtkWidget*, GdkEventCrossing*, gpointer);
    static gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer);
    static gboolean onPress(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean onMotion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean onRelease(GtkWidget*, GdkEventButton*, gpointer);
    static void onDragBegin(GtkWidget*, GdkDragContext*, gpointer);
    static void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint,
                              gpointer);
    static gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer);
    static void onDragEnd(GtkWidget*, GdkDragContext*, gpointer);

    QuickAccessSnapshot snapshot_;
    GtkWindow* panel_ = nullptr;
    GtkWidget* area_ = nullptr;
    std::shared_ptr<View> view_;
    bool hovered_ = false;

    enum class Gesture { idle, pressed, dragging };
    Gesture gesture_ = Gesture::idle;
    double pressX_ = 0, pressY_ = 0;
    int pressedControl_ = -1;  // a control held down, by index
    bool dragFailed_ = false;
};

}  // namespace pimo_capture_native
