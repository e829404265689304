// Held while an Xvfb picks its display and until it is ready: servers that start side by side can
// otherwise leave one's listening socket with another's display, so a test's clients would reach
// another test's server. One lock file for every test program of the build.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pimo_test_support {

class XvfbStartLock {
  public:
    XvfbStartLock()
        : fd_(::open("/tmp/pimo-capture-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~XvfbStartLock() { release(); }
    XvfbStartLock(const XvfbStartLock&) = delete;
    XvfbStartLock& operator=(const XvfbStartLock&) = delete;

    void release() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

}  // namespace pimo_test_support
