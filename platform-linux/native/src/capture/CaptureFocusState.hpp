// The bookkeeping of capture focus: which reservation owns the keyboard (its token), the capture
// session bound to it, and whether that session has lent the keyboard to the PNG save sheet. A
// plain value without side effects; `Focus` (CaptureFocus.hpp) holds the one instance.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace pimo_capture_native {

struct CaptureFocusOwner {
    std::uint64_t token = 0;  // 1, 2, 3, … in the order of reservation; never 0
    std::optional<std::uint32_t> session;
    bool operator==(const CaptureFocusOwner&) const = default;
};

class CaptureFocusState {
  public:
    using Owner = CaptureFocusOwner;
    struct Owned {
        Owner owner;
        bool operator==(const Owned&) const = default;
    };
    // The bound session has handed the keyboard to the save sheet and expects it back.
    struct Dialog {
        Owner owner;
        bool operator==(const Dialog&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    using Phase = std::variant<Owned, Dialog, Idle>;

    CaptureFocusState() = default;
    explicit CaptureFocusState(Phase phase) : phase_(phase) {}

    const Phase& phase() const { return phase_; }
    std::optional<Owner> owner() const;
    bool hasDialogHandoff() const { return std::holds_alternative<Dialog>(phase_); }

    // A reservation not yet bound is answered again; otherwise a new token owns focus.
    Owner begin();
    bool bind(std::uint64_t token, std::uint32_t session);
    bool prepareDialog(std::uint32_t session);
    bool resumeDialog(std::uint32_t session);
    bool release(std::uint32_t session);
    // Drops any owner and answers it.
    std::optional<Owner> abandon();

  private:
    Phase phase_ = Idle{};
    std::uint64_t next_ = 0;  // the last token handed out; never reset
};

}  // namespace pimo_capture_native
