/*
 * Describes each event payload to the JSON layer: type name, module, a sentence of documentation,
 * and the fields as pairs of name and member pointer. The type name does double duty, since
 * EventList::add derives the event's name from it: changing "ShareProgress" here would also change
 * "share-progress". A new member of a record needs its own field line here to be part of the form.
 */
#include "app/src/ipc/event_records.hpp"

#include "core/src/json.hpp"

namespace pimo_capture_lib::ipc {

namespace json = pimo_capture_core::json;

namespace {
constexpr std::string_view kModule = "pimo_capture_lib::ipc";
}

void json_form(json::Record<CaptureReady>& form) {
    form.type("CaptureReady", kModule,
              "Every display has been frozen; the overlay pages paint their frame.");
    form.field("session", &CaptureReady::session);
}

// Sends the session's id alone, where CaptureReady sends the full SessionInfo.
void json_form(json::Record<CaptureEnded>& form) {
    form.type("CaptureEnded", kModule,
              "The capture session is over; the overlay pages drop their frame.");
    form.field("session", &CaptureEnded::session);
}

void json_form(json::Record<SelectionStarted>& form) {
    form.type("SelectionStarted", kModule,
              "An overlay page started a selection on its display; the overlay pages of the "
              "other displays drop their selection, since a selection stays within one display.");
    form.field("session", &SelectionStarted::session);
    form.field("display", &SelectionStarted::display);
}

void json_form(json::Record<RecordingChanged>& form) {
    form.type("RecordingChanged", kModule,
              "The recording's control state changed; the video itself never crosses to the "
              "pages.");
    form.field("snapshot", &RecordingChanged::snapshot);
}

// Carries a whole snapshot and not a difference, so a page can replace the one it shows.
void json_form(json::Record<AccountChanged>& form) {
    form.type("AccountChanged", kModule,
              "The account's phase changed; a snapshot older than the one a page shows is stale.");
    form.field("snapshot", &AccountChanged::snapshot);
}

void json_form(json::Record<ShareProgress>& form) {
    form.type("ShareProgress", kModule,
              "How much of the capture shared from that session has been uploaded.");
    form.field("session", &ShareProgress::session);
    // The range is documentation; this form does not clamp the value.
    form.field("progress", &ShareProgress::progress).doc("0–1");
}

void json_form(json::Record<ShareLinkReady>& form) {
    form.type("ShareLinkReady", kModule,
              "The capture shared from that session has its link, which its overlay page shows "
              "until the capture closes.");
    form.field("session", &ShareLinkReady::session);
    form.field("url", &ShareLinkReady::url);
}

// Needed although the payload travels as null: NullPayloadCodec::type takes the record's name from
// this form, which gives "recent-changed".
void json_form(json::Record<RecentChanged>& form) {
    form.type("RecentChanged", kModule,
              "A recent capture was added, saved, removed or edited; pages ask for the list "
              "again.");
}

}  // namespace pimo_capture_lib::ipc
