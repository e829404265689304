// A program a test starts in a folder of its choice and reads line by line: its standard output
// (and, when asked, its standard error), the lines it has written so far, and how it ended.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo_test_support {

class LineProcess {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts `arguments` (program path first) in `folder`; a failed start ends the child with
    // 126 (no folder) or 127 (no program).
    LineProcess(std::vector<std::string> arguments, const std::filesystem::path& folder,
                bool with_errors) {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (with_errors)
                dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (auto& each : arguments)
                argv.push_back(each.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }

    ~LineProcess() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }

    // The next line not yet answered that `wanted` accepts, or none once `limit` has passed or
    // the output has ended.
    std::optional<std::string> line(const std::function<bool(std::string_view)>& wanted,
                                    std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (; seen_ < lines_.size(); ++seen_) {
                if (wanted(lines_[seen_]))
                    return lines_[seen_++];
            }
            if (!read_more(deadline))
                return std::nullopt;
        }
    }

    // Every line until the output ends (or `limit` passes).
    const std::vector<std::string>& all_lines(std::chrono::milliseconds limit) {
        while (read_more(Clock::now() + limit)) {
        }
        return lines_;
    }

    const std::vector<std::string>& lines() const { return lines_; }

    // The exit code once the program has ended within `limit`; none when it has not, or ended
    // by a signal.
    std::optional<int> exit_code(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!status_ && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                usleep(10'000);
        }
        if (!status_ || !WIFEXITED(*status_))
            return std::nullopt;
        return WEXITSTATUS(*status_);
    }

  private:
    bool read_more(Clock::time_point deadline) {
        // Rounded up: a limit of 1 ms, truncated, would never wait and never read.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watched{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&watched, 1, int(left.count())) <= 0)
            return false;
        char buffer[1024];
        auto got = read(out_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        partial_.append(buffer, std::size_t(got));
        for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
    std::string partial_;
};

}  // namespace pimo_test_support
