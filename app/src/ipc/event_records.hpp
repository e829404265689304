// The payloads of the typed events whose content the core holds: small wrapper records, each
// travelling under its type name in kebab-case (`CaptureReady` as "capture-ready").
#pragma once

#include <string>

#include "core/src/account.hpp"
#include "core/src/capture/session.hpp"
#include "core/src/geometry.hpp"
#include "core/src/json/form.hpp"
#include "core/src/recording.hpp"

namespace pimo_capture_lib::ipc {

namespace core = pimo_capture_core;

struct CaptureReady {
    core::capture::SessionInfo session;
    bool operator==(const CaptureReady&) const = default;
};

struct CaptureEnded {
    core::capture::SessionId session;
    bool operator==(const CaptureEnded&) const = default;
};

// Sent by an overlay page only, never by the core.
struct SelectionStarted {
    core::capture::SessionId session;
    core::geometry::DisplayId display;
    bool operator==(const SelectionStarted&) const = default;
};

struct RecordingChanged {
    core::recording::RecordingSnapshot snapshot;
    bool operator==(const RecordingChanged&) const = default;
};

struct AccountChanged {
    core::account::AccountSnapshot snapshot;
    bool operator==(const AccountChanged&) const = default;
};

struct ShareProgress {
    core::capture::SessionId session;
    // 0 to 1; a value that is not finite is written null.
    float progress = 0;
    bool operator==(const ShareProgress&) const = default;
};

struct ShareLinkReady {
    core::capture::SessionId session;
    std::string url;
    bool operator==(const ShareLinkReady&) const = default;
};

// No fields: the pages ask for the list again. Written as null.
struct RecentChanged {
    bool operator==(const RecentChanged&) const = default;
};

void json_form(core::json::Record<CaptureReady>& form);
void json_form(core::json::Record<CaptureEnded>& form);
void json_form(core::json::Record<SelectionStarted>& form);
void json_form(core::json::Record<RecordingChanged>& form);
void json_form(core::json::Record<AccountChanged>& form);
void json_form(core::json::Record<ShareProgress>& form);
void json_form(core::json::Record<ShareLinkReady>& form);
void json_form(core::json::Record<RecentChanged>& form);

// The codec of an event payload without fields: written as null, read from null, described as
// the record without fields that its form declares.
template <typename T>
struct NullPayloadCodec {
    static void write(core::json::Writer& w, const T&) { w.null(); }
    static bool read(core::json::Reader& r, core::json::Node n, T& out) {
        if (n.kind() != core::json::Kind::Null)
            return r.invalid_type(n, "null");
        out = T{};
        return true;
    }
    static core::json::TypeRef type() {
        return core::json::TypeRef::named(core::json::detail::record_table<T>().name,
                                          &core::json::describe<T>);
    }
};

}  // namespace pimo_capture_lib::ipc

template <>
struct pimo_capture_core::json::Codec<pimo_capture_lib::ipc::RecentChanged>
    : pimo_capture_lib::ipc::NullPayloadCodec<pimo_capture_lib::ipc::RecentChanged> {};
