// What a person reads when something failed: the reason in plain words and the file or folder it
// concerns as they know it ("~/Pictures/…"), never an error kind's prefix ("platform error:"), a
// system message's own wording or a bare status code. Every failure shown in a toast passes here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/src/error.hpp"
#include "project-storage/src/error.hpp"

namespace pimo_capture_lib::shell::failure_text {

// The reason a system error number gives: "permission denied", "the disk is full".
std::string reason_of_errno(int code);
std::string reason(const pimo_capture_core::Error& error);
std::string reason(const pimo_capture_project_storage::error::IoError& error);

// A failure text as a toast or card receives it: a leading kind prefix goes, a system message
// becomes its plain words, and a status code is said in words. Plain text passes unchanged.
std::string readable(std::string_view text);

// "Couldn't save “Shot.png” to ~/Pictures/Pimo Capture/Images: permission denied".
std::string save_failure(const std::filesystem::path& file, std::string_view reason);

}  // namespace pimo_capture_lib::shell::failure_text
