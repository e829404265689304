// When an idle quick-access card runs out and whether its shelf may take it away. The value holds
// no timer: it keeps a deadline on the shelf's monotonic clock, and the shelf's tick asks whether
// it has passed.
#pragma once

#include <chrono>
#include <functional>

namespace pimo_capture_native {

// The shelf's clock: monotonic, so that changing the wall clock never ends or extends a card.
using QuickAccessClock = std::chrono::steady_clock;
using QuickAccessInstant = QuickAccessClock::time_point;

// The instant the shelf and its cards read; tests set their own clock (main thread).
QuickAccessInstant quickAccessNow();
void setQuickAccessClockForTesting(std::function<QuickAccessInstant()> clock);

struct QuickAccessLifetime {
    enum class Kind { available, hovering, dragging };
    struct Phase {
        Kind kind = Kind::available;
        QuickAccessInstant until{};  // meaningful in `available` only
        bool operator==(const Phase& other) const {
            return kind == other.kind && (kind != Kind::available || until == other.until);
        }
    };

    static constexpr std::chrono::duration<double> linger{6.0};

    static Phase availableFrom(QuickAccessInstant now) {
        return {Kind::available,
                now + std::chrono::duration_cast<QuickAccessClock::duration>(linger)};
    }

    explicit QuickAccessLifetime(QuickAccessInstant now) : phase(availableFrom(now)) {}

    bool canDismiss() const { return phase.kind != Kind::dragging; }
    // A deadline equal to `at` has passed.
    bool expired(QuickAccessInstant at) const {
        return phase.kind == Kind::available && at >= phase.until;
    }
    void hover(bool inside, QuickAccessInstant now) {
        if (!canDismiss())
            return;
        phase = inside ? Phase{Kind::hovering, {}} : availableFrom(now);
    }
    bool begin(Phase next) {
        if (!canDismiss())
            return false;
        phase = next;
        return true;
    }
    void finish(bool inside, QuickAccessInstant now) {
        phase = inside ? Phase{Kind::hovering, {}} : availableFrom(now);
    }

    Phase phase;
};

}  // namespace pimo_capture_native
