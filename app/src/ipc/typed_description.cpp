#include "app/src/ipc/typed_description.hpp"

#include "app/src/commands.hpp"
#include "app/src/image_editor/records.hpp"
#include "app/src/ipc/capabilities.hpp"
#include "app/src/ipc/error.hpp"
#include "app/src/ipc/event_records.hpp"
#include "app/src/launcher.hpp"
#include "app/src/settings.hpp"
#include "app/src/share/records.hpp"
#include "app/src/update_records.hpp"
#include "app/src/video_editor/records.hpp"
#include "core/src/image_edit.hpp"
#include "core/src/json.hpp"
#include "core/src/video_edit/plan.hpp"

namespace pimo_capture_lib::ipc {

namespace json = pimo_capture_core::json;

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
    events.add<editor_lifecycle::EditorLeaveRequested>(15);
    events.add<editor_lifecycle::EditorLeaveCancelled>(16);
    events.add<video_editor::preview::VideoPreviewChanged>(17);
    events.add<update::UpdateChanged>(18);
}

json::Descriptions TypedDescription::types() const {
    json::Descriptions types;
    for (const auto& record : records_before)
        types.add(record);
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
    for (const auto& record : records_after)
        types.add(record);
    return types;
}

TypedDescription typed_description() {
    TypedDescription description;
    description.records_before.push_back(
        json::Codec<pimo_capture_core::image_edit::ImageCaptureMetadata>::type());
    commands::declare_all(description.commands);
    add_events(description.events);
    description.records_after.push_back(
        json::Codec<pimo_capture_core::video_edit::plan::VideoExportRequest>::type());
    return description;
}

std::expected<void, std::string> mount(pimo_framework::application::Application& app,
                                       const TypedDescription& description,
                                       const Injection& injection) {
    if (auto fault = description.events.fault())
        return std::unexpected(std::move(*fault));
    if (auto installed = description.commands.install(app, injection); !installed)
        return installed;
    grant_capabilities(app.capabilities());
    allow_page_events(app);
    return event_registry().mount(description.events);
}

}  // namespace pimo_capture_lib::ipc
