#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orlavo::testing {
namespace {

constexpr int kStartLimitMs = 10000;

// Reads the display number Xvfb writes once it is ready, up to its line end.
std::string read_display_number(int fd) {
  std::string number;
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, kStartLimitMs) <= 0) throw std::runtime_error("Xvfb did not report a display in time");
    char c;
    if (read(fd, &c, 1) != 1) throw std::runtime_error("Xvfb ended before reporting a display");
    if (c == '\n') return number;
    number += c;
  }
}

}  // namespace

XServer::XServer() {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
  // Only the write end is inherited: Xvfb writes the display number to it.
  fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  const int child_fd = ready[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0",
                                "640x480x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (failed) {
    close(ready[0]);
    throw std::runtime_error("cannot start Xvfb");
  }
  try {
    display_ = ":" + read_display_number(ready[0]);
  } catch (...) {
    close(ready[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  close(ready[0]);
}

XServer::~XServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

UseDisplay::UseDisplay(const XServer& server) {
  if (const char* old = std::getenv("DISPLAY")) {
    old_ = old;
    had_old_ = true;
  }
  setenv("DISPLAY", server.display().c_str(), 1);
}

UseDisplay::~UseDisplay() {
  if (had_old_)
    setenv("DISPLAY", old_.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace orlavo::testing
