// Feeds arbitrary bytes, as the contents of a stored file, to the readers of the Recent index,
// the settings document and a video's saved edits. Nothing may crash; whatever reads writes back
// to text that reads to the same record, and an index that reads hands out only ids that keep it
// readable.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/src/json.hpp"
#include "core/src/recent.hpp"
#include "core/src/settings.hpp"
#include "core/src/video_projects.hpp"

namespace {

namespace core = pimo_capture_core;
namespace json = core::json;

void check(bool holds) {
    if (!holds)
        std::abort();
}

void check_index(std::string_view text) {
    auto index = core::recent::read_index(text);
    if (!index)
        return;
    auto written = core::recent::write_index(*index);
    check(written.has_value());
    auto again = core::recent::read_index(*written);
    check(again.has_value() && *again == *index);
    if (index->reserve_id())
        check(core::recent::read_index(*core::recent::write_index(*index)).has_value());
}

void check_settings(std::string_view text) {
    auto value = json::Value::parse(text);
    if (!value)
        return;
    auto settings = core::settings::read_document(*value);
    if (!settings)
        return;
    auto written = core::settings::write_document(*settings);
    if (!written)
        return;  // a folder that is not UTF-8 cannot be written
    auto again = core::settings::read_document(*json::Value::parse(*written));
    check(again.has_value() && *again == *settings);
}

void check_saved(std::string_view text) {
    auto saved = json::read<core::video_projects::Saved>(text);
    if (!saved)
        return;
    auto written = json::write(*saved);
    check(written.has_value());
    auto again = json::read<core::video_projects::Saved>(*written);
    check(again.has_value() && *again == *saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_index(text);
    check_settings(text);
    check_saved(text);
    return 0;
}
