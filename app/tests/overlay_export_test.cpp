// The metadata that the overlay page posts with an export, as the page's own tests compute it
// (fixtures/overlay_export_metadata.jsonl), read and checked by the core's reader.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/src/image_edit.hpp"
#include "core/src/json.hpp"

namespace {

using pimo_capture_core::image_edit::ImageCaptureMetadata;
namespace json = pimo_capture_core::json;

TEST(OverlayExportMetadata, ThePagesMetadataReadsAndValidates) {
    std::ifstream fixture(PIMO_OVERLAY_EXPORT_FIXTURE);
    ASSERT_TRUE(fixture) << PIMO_OVERLAY_EXPORT_FIXTURE;
    int count = 0;
    for (std::string line; std::getline(fixture, line);) {
        if (line.empty())
            continue;
        ++count;
        const auto metadata = json::read<ImageCaptureMetadata>(line);
        ASSERT_TRUE(metadata) << line << ": " << metadata.error().message();
        EXPECT_TRUE(metadata->validate()) << line;
        const auto edit = nlohmann::json::parse(metadata->edit.text);
        EXPECT_EQ(edit.at("version"), 1) << line;
        EXPECT_TRUE(edit.at("annotations").is_array()) << line;
    }
    EXPECT_EQ(count, 5);
}

}  // namespace
