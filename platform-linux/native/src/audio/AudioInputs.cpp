/*
 * Answers the application's question about microphones in JSON, after opening a sound settings
 * application if the operation asks for it. The device list comes from readAudioDevices, and the
 * json_form overloads tell the JSON writer which members to put under which keys.
 */
#include "platform-linux/native/src/audio/AudioInputs.hpp"

#include <gio/gdesktopappinfo.h>

#include <array>

#include "core/src/json.hpp"
#include "platform-linux/native/src/audio/AudioDevices.hpp"

namespace pimo_capture_native {

bool openSoundSettings() {
    // GNOME's sound panel, then the mixers other desktops install.
    constexpr std::array kCandidates{"gnome-sound-panel.desktop",
                                     "org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop",
                                     "kcm_pulseaudio.desktop", "pavucontrol-qt.desktop"};
    // An id without an installed desktop file yields null and is passed over. One that is
    // installed but fails to launch also leads on to the next, so false means that none of them
    // could be started.
    for (const char* id : kCandidates) {
        GDesktopAppInfo* info = g_desktop_app_info_new(id);
        if (info == nullptr)
            continue;
        const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
        g_object_unref(info);
        if (launched)
            return true;
    }
    return false;
}

namespace {

// The reply of the audio inputs call.
struct AudioInputList {
    std::string permission;
    std::vector<AudioInput> devices;
};

// The quoted field names are the keys of the reply, so changing one changes what its reader has to
// look for.
void json_form(pimo_capture_core::json::Record<AudioInputList>& form) {
    form.type("AudioInputList", "pimo_capture_native");
    form.field("permission", &AudioInputList::permission);
    form.field("devices", &AudioInputList::devices);
}

}  // namespace

void json_form(pimo_capture_core::json::Record<AudioInput>& form) {
    form.type("AudioInput", "pimo_capture_native");
    form.field("id", &AudioInput::id);
    form.field("name", &AudioInput::name);
    form.field("isDefault", &AudioInput::isDefault);
}

std::expected<std::string, std::string> audioInputsAnswer(std::uint32_t operation) {
    // Only a failed launch ends the call here. After a successful one the devices are listed as
    // well, and a number outside the enum just lists.
    if (operation == static_cast<std::uint32_t>(AudioInputsOperation::openSettings) &&
        !openSoundSettings())
        return std::unexpected(kCouldNotOpenMicrophoneSettings);
    // Nothing prompts for microphone access here: operation 1 lists like operation 0.
    auto devices = readAudioDevices();
    AudioInputList list{devices ? "granted" : "denied", {}};
    if (devices)
        list.devices = std::move(devices->microphones);
    // Holds no path, so the write cannot fail.
    return pimo_capture_core::json::write(list).value_or("");
}

}  // namespace pimo_capture_native
