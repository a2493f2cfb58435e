#pragma once
// A program run by a test, with its stdout and stderr on pipes; killed at the
// end of its scope unless it has ended by then.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cloexec_pipe.h"

extern char** environ;

namespace orlavo::testing {

class Child {
 public:
  // `environment` entries ("NAME=value") are added to the test's own.
  explicit Child(std::string program, std::vector<std::string> arguments = {},
                 std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen"}) {
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The added entries come first: of two entries with one name, the first counts.
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int out[2], err[2];
    if (make_cloexec_pipe(out) != 0 || make_cloexec_pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }

  // The next line on stdout, or "" when none came within the time. A line
  // cut off by the deadline is kept for the next call rather than returned
  // in pieces; at end of file the unfinished rest is the line.
  std::string read_line(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(out_, &c, 1) != 1 || c == '\n') return std::exchange(unfinished_line_, {});
      unfinished_line_ += c;
    }
    return "";
  }

  // Reads lines until one is `wanted`; false when none came within the time.
  // The other lines read on the way are added to `others`, for a failure
  // message.
  bool wait_for_line(const std::string& wanted, double seconds, std::string& others) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string line = read_line(1);
      if (line == wanted) return true;
      if (!line.empty()) others += "\"" + line + "\" ";
    }
    return false;
  }

  // The exit status, or -1 when the process has not ended within the time.
  int wait_for_exit(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  std::string error_output() {
    std::string text;
    char buffer[512];
    ::fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string unfinished_line_;
  bool reaped_ = false;
};

}  // namespace orlavo::testing
