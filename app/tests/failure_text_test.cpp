// The texts a person reads when something failed: plain reasons for system errors, no kind
// prefixes or bare status codes, and the file and folder of a failed save.
#include "app/src/shell/failure_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pimo_capture_lib::shell::failure_text {
namespace {

using pimo_capture_core::Error;
using pimo_capture_project_storage::error::IoError;

// A text is changed only where a known form is found; the rest of it, paths included, is kept word
// for word.
TEST(FailureText, RawFormsBecomePlainWordsAndPlainTextsStay) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    // Kind prefixes such as "platform error:" go, but a prefix that says what failed stays. A
    // status code is kept in brackets behind plain words, with 500 put down to the server and 400
    // to the request. "HTTP/2" is not a status and stays as it is.
    const Case cases[] = {
        {"platform error: Operation not permitted", "not permitted"},
        {"platform error: Permission denied", "permission denied"},
        {"invalid request: Invalid image output size", "Invalid image output size"},
        {"cannot write /tmp/x.png: No space left on device",
         "cannot write /tmp/x.png: the disk is full"},
        {"the account server failed: HTTP 500",
         "the account server failed: the server had a problem (500)"},
        {"upload: HTTP 400 Bad Request", "upload: the server refused the request (400)"},
        {"image encoding failed: too large", "image encoding failed: too large"},
        {"a capture session is already active", "a capture session is already active"},
        {"HTTP/2 framing", "HTTP/2 framing"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readable(c.raw), c.shown) << c.raw;
    // An error value gives its reason without the kind in front.
    EXPECT_EQ(reason(Error::platform("Read-only file system")), "the disk is read-only");
    EXPECT_EQ(reason(Error::session_ended()), "the capture session has ended");
}

// EACCES and ENOSPC have fixed words. ECONNREFUSED shows the system's own text in lower case, and
// a message supplied by the code is passed through.
TEST(FailureText, SystemErrorsHaveTheirWordsAndOthersTheSystemsOwnInLowerCase) {
    EXPECT_EQ(reason(IoError::from_errno(EACCES)), "permission denied");
    EXPECT_EQ(reason(IoError::from_errno(ENOSPC)), "the disk is full");
    EXPECT_EQ(reason(IoError::from_errno(ECONNREFUSED)), "connection refused");
    EXPECT_EQ(reason(IoError::invalid_data("no end of central directory record")),
              "no end of central directory record");
}

// The folder is shortened to ~ only when it lies under HOME, so the test sets HOME to a known
// value.
TEST(FailureText, ASaveFailureNamesTheFileAndItsFolderFromHome) {
    const char* saved = std::getenv("HOME");
    // Copied before HOME is changed, as setenv may invalidate the text getenv pointed to.
    const std::string home = saved ? saved : "";
    setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(save_failure("/home/ada/Pictures/Pimo Capture/Images/Shot.png", "permission denied"),
              "Couldn't save “Shot.png” to ~/Pictures/Pimo Capture/Images: permission denied");
    EXPECT_EQ(save_failure("/srv/shots/Shot.png", "the disk is full"),
              "Couldn't save “Shot.png” to /srv/shots: the disk is full");
    // HOME belongs to the whole process, so it is put back for later tests, or removed if it was
    // not set before.
    if (saved)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

}  // namespace
}  // namespace pimo_capture_lib::shell::failure_text
