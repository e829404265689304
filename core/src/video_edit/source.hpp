// The sources the video editor opens, as the trash operations of the editing service compare them:
// two paths name the same source when their components are equal, without asking the file system.
#pragma once

#include <filesystem>

namespace pimo_capture_core::video_edit::source {

// Equal component by component: a leading "/" is a root of its own, repeated and trailing
// separators add nothing, "." is dropped except as the first component of a relative path, ".."
// is an ordinary component (never resolved), and bytes are compared exactly. So "/a/b", "/a//b",
// "/a/b/" and "/a/./b" are the same; "/a/b" and "a/b", or "/a/c" and "/a/b/../c", are not.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace pimo_capture_core::video_edit::source
