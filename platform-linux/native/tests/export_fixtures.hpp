// The export request JSON the core sends, for the export tests.
#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform-linux/native/src/JsonText.hpp"

namespace pimo_capture_native::testing {

inline std::string exportRequest(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const std::string& segments, const std::string& overlays = "[]",
                                 const std::string& quality = "high", bool includeAudio = true) {
    std::string sourceText;
    json::appendQuoted(sourceText, source.string());
    std::string destinationText;
    json::appendQuoted(destinationText, destination.string());
    return fmt::format(R"({{"source":{},"destination":{},"videoHeight":240,"segments":{},)"
                       R"("overlays":{},"settings":{{"quality":"{}","includeAudio":{}}}}})",
                       sourceText, destinationText, segments, overlays, quality, includeAudio);
}

}  // namespace pimo_capture_native::testing
