/*
 * Asks the sound server for its default devices and its sources over a connection opened for that
 * one call, and turns the replies into plain lists. The queries run one after another under the
 * loop's lock; their callbacks fill one shared Query and signal the loop, which lets the waiting
 * caller go on. The sink lookup comes last because it needs the sink name from the server info.
 * Both microphone checks start from such a fresh snapshot and turn a failed read into their own
 * text.
 */
#include "platform-linux/native/src/audio/AudioDevices.hpp"

#include <algorithm>

#include "platform-linux/native/src/audio/PulseClient.hpp"

namespace pimo_capture_native {
namespace {

// Lives on the stack of readAudioDevices and reaches the callbacks as their user data, so it has
// to outlast each query that is awaited.
struct Query {
    const PulseClient* client = nullptr;
    AudioDevices devices;
    std::optional<std::string> defaultSink;
};

void takeServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto& query = *static_cast<Query*>(data);
    if (info != nullptr) {
        if (info->default_sink_name != nullptr)
            query.defaultSink = info->default_sink_name;
        if (info->default_source_name != nullptr)
            query.devices.defaultSource = info->default_source_name;
    }
    pa_threaded_mainloop_signal(query.client->loop(), 0);
}

// Runs once for each source, then once more with a nonzero eol at the end of the list or on an
// error; only that last call wakes the waiter. A monitor carries the index of its sink, so
// PA_INVALID_INDEX marks a source that is no monitor.
void takeSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto& query = *static_cast<Query*>(data);
    if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
        query.devices.microphones.push_back(
            {info->name, info->description != nullptr ? info->description : info->name, false});
    }
    if (eol != 0)
        pa_threaded_mainloop_signal(query.client->loop(), 0);
}

void takeSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto& query = *static_cast<Query*>(data);
    if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr)
        query.devices.defaultSinkMonitor = info->monitor_source_name;
    if (eol != 0)
        pa_threaded_mainloop_signal(query.client->loop(), 0);
}

bool connected(const AudioDevices& devices, const std::string& id) {
    return std::ranges::find(devices.microphones, id, &AudioInput::id) != devices.microphones.end();
}

}  // namespace

std::expected<AudioDevices, std::string> readAudioDevices() {
    auto client = PulseClient::connect();
    if (!client)
        return std::unexpected(std::move(client.error()));
    Query query;
    query.client = client->get();
    {
        PulseClient::Lock lock(**client);
        pa_context* context = (*client)->context();
        if (!(*client)->await(pa_context_get_server_info(context, takeServerInfo, &query)) ||
            !(*client)->await(pa_context_get_source_info_list(context, takeSource, &query)))
            return std::unexpected(kSoundServerUnavailable);
        // A default sink that vanished since the server info was read simply has no monitor.
        if (query.defaultSink)
            (*client)->await(pa_context_get_sink_info_by_name(context, query.defaultSink->c_str(),
                                                              takeSink, &query));
    }
    // Done after the queries because the default's name and the list come in separate replies. If
    // the default source is a monitor, no entry matches and none is marked.
    for (AudioInput& microphone : query.devices.microphones)
        microphone.isDefault = query.devices.defaultSource == microphone.id;
    return std::move(query.devices);
}

std::expected<std::string, std::string> resolveMicrophone(const std::optional<std::string>& id) {
    auto devices = readAudioDevices();
    if (!devices)
        return std::unexpected(kMicrophoneUnavailable);
    std::optional<std::string> chosen = id;
    if (!chosen) {
        const auto isDefault = [](const AudioInput& m) { return m.isDefault; };
        const auto found = std::ranges::find_if(devices->microphones, isDefault);
        if (found != devices->microphones.end())
            chosen = found->id;
    }
    // Still empty when no id was given and no listed microphone is the default, even if others are
    // connected.
    if (!chosen)
        return std::unexpected(kNoMicrophone);
    if (!connected(*devices, *chosen))
        return std::unexpected(kMicrophoneDisconnected);
    return *chosen;
}

std::expected<void, std::string> validateMicrophone(const std::string& id) {
    auto devices = readAudioDevices();
    if (!devices)
        return std::unexpected(kMicrophoneUnavailable);
    if (!connected(*devices, id))
        return std::unexpected(kMicrophoneDisconnected);
    return {};
}

}  // namespace pimo_capture_native
