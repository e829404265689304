/*
 * Gathers the URL scheme's routes, the declared commands and the numbered events into one value,
 * and puts that value to two uses. One use flattens it into the list of named types, walking
 * routes, then commands, then events. The other installs the commands and the event list into the
 * running application, and stops at the first error.
 */
#include "app/src/ipc/typed_description.hpp"

#include "app/src/commands/commands.hpp"
#include "app/src/image_editor/records.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/launcher/launcher.hpp"
#include "app/src/settings/settings.hpp"
#include "app/src/share/records.hpp"
#include "app/src/update/records.hpp"
#include "app/src/video_editor/records.hpp"
#include "core/src/json.hpp"

namespace pimo_capture_lib::ipc {

namespace json = pimo_capture_core::json;

// The numbers run from 1 to 18 with no gap and no repeat, so a further event here would take 19.
void add_events(EventList& events) {
    events.add<CaptureReady>(1);
    events.add<launcher::CaptureToolChanged>(2);
    events.add<CaptureEnded>(3);
    events.add<SelectionStarted>(4);
    events.add<RecordingChanged>(5);
    events.add<AccountChanged>(6);
    events.add<ShareProgress>(7);
    events.add<ShareLinkReady>(8);
    events.add<share::ShareChanged>(9);
    events.add<RecentChanged>(10);
    events.add<settings::SettingsSectionRequested>(11);
    events.add<video_editor::VideoEditorOpened>(12);
    events.add<video_editor::VideoExportChanged>(13);
    events.add<image_editor::ImageEditorChanged>(14);
    events.add<image_editor::EditorLeaveRequested>(15);
    events.add<image_editor::EditorLeaveCancelled>(16);
    events.add<video_editor::preview::VideoPreviewChanged>(17);
    events.add<update::UpdateChanged>(18);
}

// The order of the loops fixes the order of the list. One type can be handed to `add` repeatedly:
// three fallible commands pass the `IpcError` description three times.
json::Descriptions TypedDescription::types() const {
    json::Descriptions types;
    for (const auto& route : routes) {
        for (const auto& segment : route.segments)
            types.add(segment.type);
        if (route.record)
            types.add(*route.record);
    }
    for (const CommandRecord* command : commands.records()) {
        for (const auto& argument : command->arguments)
            types.add(argument.type);
        if (command->value)
            types.add(*command->value);
        if (command->is_fallible)
            types.add(json::Codec<IpcError>::type());
    }
    for (const EventRecord* event : events.records())
        types.add(event->payload);
    return types;
}

TypedDescription typed_description() {
    TypedDescription description;
    description.routes = scheme::route_records();
    commands::declare_all(description.commands);
    add_events(description.events);
    return description;
}

std::expected<void, std::string> mount(pimo_framework::application::Application& app,
                                       const TypedDescription& description,
                                       const Injection& injection) {
    // Asked before anything is installed, so a bad event list leaves the application untouched. An
    // error from a later step comes after earlier ones have taken effect: when the registry
    // refuses the list, the commands are already installed.
    if (auto fault = description.events.fault())
        return std::unexpected(std::move(*fault));
    if (auto installed = description.commands.install(app, injection); !installed)
        return installed;
    grant_capabilities(app.capabilities());
    allow_page_events(app);
    return event_registry().mount(description.events);
}

}  // namespace pimo_capture_lib::ipc
