#include "platform/x11/clipboard_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;

// Both clipboard programs fork a copy of themselves that keeps serving the
// clipboard after the program we started has ended, and that copy inherits
// every descriptor we hand over. So we wait for the program's own exit, never
// for the end of its output, and kill only the program itself at the limit.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::runtime_error failure(const std::string& program, const std::string& what) {
  return std::runtime_error(program + ": " + what);
}

// The input goes through a socket rather than a pipe so that a program that
// quits without reading gives EPIPE here (MSG_NOSIGNAL), not a SIGPIPE that
// would end Orlavo.
bool send_all(int fd, const std::string& text, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, milliseconds_until(deadline)) == 0) return false;
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (errno != EAGAIN && errno != EINTR) return true;  // it stopped reading: its exit says why
  }
  return true;
}

enum class Ended { with_status, status_lost, too_late };

// Waits for the program itself to end, up to the deadline. With SIGCHLD
// ignored the system reaps it and its status is lost (ECHILD).
Ended wait_for_exit(pid_t pid, Clock::time_point deadline, int& status) {
  // glibc 2.36 declares pidfd_open without C linkage, so it is called directly.
  Descriptor exited{static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return Ended::with_status;
    if (done < 0 && errno != EINTR) return Ended::status_lost;
    if (Clock::now() >= deadline) return Ended::too_late;
    if (exited.fd >= 0) {
      pollfd done_event{exited.fd, POLLIN, 0};
      poll(&done_event, 1, milliseconds_until(deadline));
    } else {
      // No pidfd (a kernel before 5.3): short sleeps, never a blocking wait
      // that would outlast the limit.
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }
}

// What the program wrote to its standard error before it ended.
std::string read_available(int fd) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

ServingProgram::~ServingProgram() {
  if (fd_ >= 0) close(fd_);
}

ServingProgram::ServingProgram(ServingProgram&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool ServingProgram::wait_until_ended(std::chrono::duration<double> limit) {
  return wait(Clock::now() + std::chrono::duration_cast<Clock::duration>(limit));
}

void ServingProgram::wait_until_ended() { wait(std::nullopt); }

bool ServingProgram::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (fd_ < 0) return true;
  char buffer[1024];
  while (true) {
    pollfd readable{fd_, POLLIN, 0};
    const int ready = poll(&readable, 1, deadline ? milliseconds_until(*deadline) : -1);
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return true;
    const ssize_t n = read(fd_, buffer, sizeof buffer);  // what a serving copy says is dropped
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

void ClipboardProgram::copy(const std::string& utf8) { run_clipboard_program(command_, utf8, limit_); }

ServingProgram run_clipboard_program(const std::vector<std::string>& argv, const std::string& data,
                                     std::chrono::duration<double> limit) {
  if (argv.empty()) throw std::runtime_error("no clipboard program given");
  const std::string& program = argv.front();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);

  int input[2], errors[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
    throw failure(program, std::strerror(errno));
  Descriptor input_ours{input[0]}, input_theirs{input[1]};
  if (pipe2(errors, O_CLOEXEC) != 0) throw failure(program, std::strerror(errno));
  Descriptor errors_ours{errors[0]}, errors_theirs{errors[1]};
  fcntl(errors_ours.fd, F_SETFL, O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_theirs.fd, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors_theirs.fd, STDERR_FILENO);
  // The program's background copy lives on with whatever it inherits; a
  // descriptor some library opened without close-on-exec must not be among it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // A session of its own: the copy it leaves serving the clipboard must not
  // end with Orlavo's terminal (SIGHUP) or a Ctrl+C sent to its process group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  std::vector<char*> c_argv;
  for (const auto& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
  c_argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawn_error = posix_spawnp(&pid, program.c_str(), &actions, &attributes, c_argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  input_theirs.reset();
  errors_theirs.reset();
  if (spawn_error) throw failure(program, std::string("cannot start: ") + std::strerror(spawn_error));

  const bool fed = send_all(input_ours.fd, data, deadline);
  input_ours.reset();
  int status = 0;
  const Ended ended = fed ? wait_for_exit(pid, deadline, status) : Ended::too_late;
  if (ended == Ended::too_late) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    throw failure(program, "did not finish in time");
  }
  if (ended == Ended::status_lost) throw failure(program, "its exit status could not be collected");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string said = read_available(errors_ours.fd);
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
    throw failure(program, "failed (" + how + ")" + (said.empty() ? "" : ": " + said));
  }
  ServingProgram serving(errors_ours.fd);
  errors_ours.fd = -1;
  return serving;
}

}  // namespace orlavo
