/*
 * Configures the process-wide log in an order that keeps the console useful: level and standard
 * output come first, so a failure in the folder or file steps can still be logged there. Those
 * steps report through the returned error text.
 */
#include "framework/src/logging.hpp"

#include <system_error>

#include "core/src/log.hpp"

namespace pimo_framework::logging {

namespace log = pimo_capture_core::log;

std::expected<std::filesystem::path, std::string> start(const Settings& settings) {
    log::set_level(log::Level::Info);
    log::set_stdout(true);
    std::error_code failure;
    // A folder that already exists is no error; the `error_code` overload reports failure instead
    // of throwing.
    std::filesystem::create_directories(settings.folder, failure);
    if (failure)
        return std::unexpected("could not create the log folder " + settings.folder.string() +
                               ": " + failure.message());
    // Logs can name the user's files; keep them to the user.
    std::filesystem::permissions(settings.folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, failure);
    auto path = settings.folder / settings.file_name;
    if (auto added = log::add_file(path, settings.max_file_bytes, settings.kept_files); !added)
        return std::unexpected("could not open the log file " + path.string() + ": " +
                               added.error());
    return path;
}

}  // namespace pimo_framework::logging
