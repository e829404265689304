// The system appearance (dark or light) and its changes: the desktop portal's colour scheme
// where a portal answers, else the GTK theme settings. The portal's scheme is mirrored into GTK's
// dark preference, which the web views' `prefers-color-scheme` follows.
#pragma once

#include <functional>
#include <optional>
#include <vector>

typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;

namespace pimo_framework::appearance {

enum class Appearance { Light, Dark };

class Monitor {
  public:
    // Main thread, once GTK is up.
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    Appearance current() const;
    // Called on the main thread whenever `current` changes.
    void on_change(std::function<void(Appearance)> handler);

  private:
    struct Callbacks;
    void settled();
    void mirror_portal();
    Appearance from_gtk() const;

    std::optional<Appearance> portal_;  // the portal's preference, when it states one
    std::optional<bool>
        gtk_prefer_dark_;  // GTK's own dark preference while the portal's is mirrored
    Appearance last_;
    std::vector<std::function<void(Appearance)>> handlers_;
    GCancellable* cancellable_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    unsigned subscription_ = 0;
    unsigned long settings_handlers_[2] = {0, 0};
};

}  // namespace pimo_framework::appearance
