#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cloexec_pipe.h"

extern char** environ;

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;

// One end of a pipe, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec from the start, so a child another thread starts meanwhile
  // never inherits them; ours gets its copies through dup2, which clears the
  // flag on the copy only.
  if (make_cloexec_pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {Fd(fds[0]), Fd(fds[1])};
}

void make_non_blocking(const Fd& fd) {
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// While alive, a write to a pipe whose reader has gone fails with EPIPE
// instead of ending the whole program through SIGPIPE. A SIGPIPE raised in
// the meantime is taken off again so it is not delivered later.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
    was_pending_ = is_pending();
  }
  ~SigpipeBlocked() {
    if (!was_pending_ && is_pending()) {
      int taken;
      sigwait(&pipe_only_, &taken);  // returns at once: the signal is pending
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  static bool is_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t pipe_only_{}, previous_{};
  bool was_pending_ = false;
};

// The spawn settings: stdin from the pipe or /dev/null, stdout and stderr to
// pipes and no other descriptor, default signal handling and an empty signal
// mask whatever this thread has, and a process group of its own.
class SpawnSetup {
 public:
  SpawnSetup(const Fd* input, const Fd& output, const Fd& errors) {
    posix_spawn_file_actions_init(&actions_);
    if (input) posix_spawn_file_actions_adddup2(&actions_, input->get(), STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, errors.get(), STDERR_FILENO);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    // Descriptors opened without close-on-exec (by a library, say) must not
    // reach the child: one that keeps another run's pipe open keeps that
    // run's reader from ever seeing the end of its output.
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#elif defined(ORLAVO_HAVE_SPAWN_CLOSEFROM)
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
#endif

    posix_spawnattr_init(&attributes_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_, flags);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  int spawn(pid_t& pid, const std::vector<std::string>& argv) const {
    std::vector<char*> c_argv;
    for (const auto& arg : argv) c_argv.push_back(const_cast<char*>(arg.c_str()));
    c_argv.push_back(nullptr);
    return posix_spawnp(&pid, c_argv[0], &actions_, &attributes_, c_argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// The children being waited for. A pid leaves the list in the same step as
// its child is reaped, so a kill from the list never reaches a process that
// has taken over the number.
class LiveChildren {
 public:
  // Spawns through `spawn` unless the process is ending.
  template <typename Spawn>
  int start(pid_t& pid, Spawn spawn) {
    std::lock_guard lock(mutex_);
    if (ending_) return ECANCELED;
    const int rc = spawn(pid);
    if (rc == 0) pids_.insert(pid);
    return rc;
  }
  // waitpid without waiting; -1 with errno as waitpid sets it.
  pid_t reap(pid_t pid, int& status) {
    std::lock_guard lock(mutex_);
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    const int error = errno;
    if (done == pid || (done < 0 && error != EINTR)) pids_.erase(pid);
    errno = error;
    return done;
  }
  void kill(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (pids_.count(pid)) kill_group(pid);
  }
  void end_all() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (pid_t pid : pids_) kill_group(pid);
  }

 private:
  // The whole group, so a wrapper script's own children go too.
  static void kill_group(pid_t pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }
  std::mutex mutex_;
  std::set<pid_t> pids_;
  bool ending_ = false;
};

LiveChildren& live_children() {
  static LiveChildren* children = new LiveChildren;  // used until the process ends
  return *children;
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

enum class Exchange { finished, deadline_passed, output_too_large };

// Moves data between us and the child until its output ends (or the deadline
// passes, or stdout passes its limit): feeds `input` to stdin, drains stdout
// and stderr.
Exchange exchange_data(Fd& stdin_fd, std::string_view input, Fd& stdout_fd, Fd& stderr_fd,
                   const ChildOptions& options, ChildResult& result,
                   Clock::time_point deadline) {
  size_t written = 0;
  size_t output_read = 0;
  if (stdin_fd.open() && input.empty()) stdin_fd.close();
  char buffer[16384];
  while (stdin_fd.open() || stdout_fd.open() || stderr_fd.open()) {
    if (Clock::now() >= deadline) return Exchange::deadline_passed;
    pollfd fds[3];
    nfds_t count = 0;
    Fd* owners[3];
    std::string* sinks[3];
    auto watch = [&](Fd& fd, short events, std::string* sink) {
      if (!fd.open()) return;
      fds[count] = {fd.get(), events, 0};
      owners[count] = &fd;
      sinks[count] = sink;
      ++count;
    };
    watch(stdin_fd, POLLOUT, nullptr);
    watch(stdout_fd, POLLIN, &result.output);
    watch(stderr_fd, POLLIN, &result.errors);
    int ready = ::poll(fds, count, milliseconds_until(deadline));
    if (ready < 0 && errno != EINTR) return Exchange::finished;  // nothing more we can watch; go reap
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) continue;
      Fd& fd = *owners[i];
      if (sinks[i] == nullptr) {  // the child's stdin
        ssize_t n = ::write(fd.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) fd.close();
        continue;
      }
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (sinks[i] == &result.output) {
          output_read += static_cast<size_t>(n);
          if (output_read > options.output_limit) {
            result.output.clear();
            return Exchange::output_too_large;
          }
        }
        if (options.keep_output) sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd.close();
      }
    }
  }
  return Exchange::finished;
}

enum class Reaped { with_status, status_lost, too_late };

// Waits for the child to end, up to the deadline. With SIGCHLD ignored the
// system reaps the child itself and its status is lost (ECHILD).
Reaped reap_before(pid_t pid, Clock::time_point deadline, int& status) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    pid_t done = live_children().reap(pid, status);
    if (done == pid) return Reaped::with_status;
    if (done < 0 && errno != EINTR) return Reaped::status_lost;
    if (Clock::now() >= deadline) return Reaped::too_late;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void kill_and_reap(pid_t pid) {
  live_children().kill(pid);
  int status;
  reap_before(pid, Clock::time_point::max(), status);
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run_child: no program given");
  ChildResult result;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options.limit);

  std::optional<SigpipeBlocked> sigpipe_blocked;
  if (options.input) sigpipe_blocked.emplace();

  Pipe input, output, errors;
  try {
    if (options.input) input = make_pipe();
    output = make_pipe();
    errors = make_pipe();
  } catch (const std::system_error& e) {
    result.error = e.what();
    return result;
  }

  pid_t pid = -1;
  const SpawnSetup setup(options.input ? &input.read : nullptr, output.write, errors.write);
  const int rc = live_children().start(pid, [&](pid_t& started) { return setup.spawn(started, argv); });
  input.read.close();
  output.write.close();
  errors.write.close();
  if (rc != 0) {
    result.error = std::strerror(rc);
    return result;
  }

  for (Fd* fd : {&input.write, &output.read, &errors.read})
    if (fd->open()) make_non_blocking(*fd);
  int status = 0;
  const Exchange exchange = exchange_data(input.write, options.input.value_or(""), output.read, errors.read,
                                          options, result, deadline);
  if (exchange == Exchange::output_too_large) {
    kill_and_reap(pid);
    result.outcome = ChildResult::Outcome::output_too_large;
    return result;
  }
  const Reaped reaped =
      exchange == Exchange::deadline_passed ? Reaped::too_late : reap_before(pid, deadline, status);
  if (reaped == Reaped::too_late) {
    kill_and_reap(pid);
    result.outcome = ChildResult::Outcome::timed_out;
    return result;
  }
  if (reaped == Reaped::status_lost) {
    result.outcome = ChildResult::Outcome::status_lost;
    return result;
  }
  if (WIFEXITED(status)) {
    result.outcome = ChildResult::Outcome::exited;
    result.exit_status = WEXITSTATUS(status);
  } else {
    result.outcome = ChildResult::Outcome::killed_by_signal;
    result.exit_status = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  return result;
}

void end_children_for_good() { live_children().end_all(); }

}  // namespace orlavo
