/*
 * Answers a request about microphones with JSON text, opening the desktop's sound settings first
 * when the operation asks for it. Whatever the operation, the devices are then read again and
 * listed, so a reply after opening the settings has the same shape as a plain listing. A failed
 * device read still gives a reply, with permission "denied" and an empty list; only a failure to
 * open the settings is returned as an error.
 */
#include "platform-linux/native/src/AudioInputs.hpp"

#include <gio/gdesktopappinfo.h>

#include <array>

#include "platform-linux/native/src/AudioDevices.hpp"
#include "platform-linux/native/src/JsonText.hpp"

namespace pimo_capture_native {

bool openSoundSettings() {
    // GNOME's sound panel, then the mixers other desktops install.
    constexpr std::array kCandidates{"gnome-sound-panel.desktop",
                                     "org.pulseaudio.pavucontrol.desktop", "pavucontrol.desktop",
                                     "kcm_pulseaudio.desktop", "pavucontrol-qt.desktop"};
    // The order is the preference: the first application that launches ends the search.
    for (const char* id : kCandidates) {
        // Null means that no application with this id is installed, which is normal for most
        // desktops, so the next id is tried.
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

std::expected<std::string, std::string> audioInputsAnswer(std::uint32_t operation) {
    if (operation == static_cast<std::uint32_t>(AudioInputsOperation::openSettings) &&
        !openSoundSettings())
        return std::unexpected(kCouldNotOpenMicrophoneSettings);
    // Nothing prompts for microphone access here: operation 1 lists like operation 0.
    const auto devices = readAudioDevices();
    std::string out = R"({"permission":)";
    json::appendQuoted(out, devices ? "granted" : "denied");
    out += R"(,"devices":[)";
    if (devices) {
        bool first = true;
        for (const AudioInput& input : devices->microphones) {
            // The comma goes before each object except the first, so one microphone gives [{...}]
            // and two give [{...},{...}].
            out += first ? "{" : ",{";
            first = false;
            out += R"("id":)";
            json::appendQuoted(out, input.id);
            out += R"(,"name":)";
            json::appendQuoted(out, input.name);
            out += input.isDefault ? R"(,"isDefault":true})" : R"(,"isDefault":false})";
        }
    }
    out += "]}";
    return out;
}

}  // namespace pimo_capture_native
