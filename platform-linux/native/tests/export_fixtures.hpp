// The export request JSON the core sends, for the export tests.
#pragma once

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/src/json/writer.hpp"

namespace pimo_capture_native::testing {

// Builds an export request from paths and ready-made JSON pieces, with defaults for whatever a
// test does not care about.
inline std::string exportRequest(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const std::string& segments, const std::string& overlays = "[]",
                                 const std::string& quality = "high", bool includeAudio = true) {
    std::string sourceText;
    pimo_capture_core::json::append_string(sourceText, source.string());
    std::string destinationText;
    pimo_capture_core::json::append_string(destinationText, destination.string());
    // The paths arrive quoted and escaped from append_string, so they get no quotes here.
    // `segments` and `overlays` go in unchanged and must be valid JSON, and `quality` is not
    // escaped.
    return fmt::format(R"({{"source":{},"destination":{},"videoHeight":240,"segments":{},)"
                       R"("overlays":{},"settings":{{"quality":"{}","includeAudio":{}}}}})",
                       sourceText, destinationText, segments, overlays, quality, includeAudio);
}

}  // namespace pimo_capture_native::testing
