#include "platform/toggle_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view REQUEST = "toggle\n";
constexpr std::string_view DONE = "ok\n";
constexpr std::string_view FAILED = "failed\n";

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a client gone away is no reason to die of SIGPIPE
#else
constexpr int SEND_FLAGS = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Not inherited by the programs Orlavo starts (fcntl rather than
// SOCK_CLOEXEC, which not every system has).
int close_on_exec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int new_socket() {
  const int fd = close_on_exec(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (fd < 0) throw system_failure("socket");
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  return fd;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path)
    throw std::runtime_error("the socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_this_user(int fd) {
#ifdef SO_PEERCRED
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::geteuid();
#endif
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 0;
}

// Reads up to one line, or what arrives before the deadline or the end.
std::string read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char c;
  while (line.size() < 64 && (line.empty() || line.back() != '\n')) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, milliseconds_until(deadline));
    if (ready == 0) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
  }
  return line;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), SEND_FLAGS);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

struct ToggleListener::State {
  Fd listening;
  Fd wake_read, wake_write;
  std::function<void()> on_toggle;
  std::chrono::duration<double> request_limit;
  std::thread thread;

  State(int listening_fd, int wake[2], std::function<void()> toggle, std::chrono::duration<double> limit)
      : listening(listening_fd), wake_read(wake[0]), wake_write(wake[1]), on_toggle(std::move(toggle)),
        request_limit(limit) {}

  void serve() {
    while (true) {
      pollfd watched[2] = {{listening.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents) return;  // stopping
      if (watched[0].revents) answer_one();
    }
  }

  void answer_one() {
    Fd connection(close_on_exec(::accept(listening.get(), nullptr, nullptr)));
    if (connection.get() < 0 || !peer_is_this_user(connection.get())) return;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(request_limit);
    if (read_line(connection.get(), deadline) != REQUEST) return;
    try {
      on_toggle();
      send_text(connection.get(), DONE);
    } catch (...) {
      send_text(connection.get(), FAILED);
    }
  }
};

std::filesystem::path toggle_socket_path(const std::filesystem::path& data_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') return std::filesystem::path(runtime) / "orlavo.sock";
  return data_dir / "orlavo.sock";
}

ToggleListener::ToggleListener(std::filesystem::path path, std::function<void()> on_toggle,
                               std::chrono::duration<double> request_limit)
    : path_(std::move(path)) {
  const sockaddr_un address = address_of(path_);
  Fd listening(new_socket());
  // Only a socket is replaced: anything else at the path is not ours to remove.
  struct stat existing {};
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) throw std::runtime_error(path_.string() + " exists and is not a socket");
    ::unlink(path_.c_str());
  }
  if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw system_failure("bind " + path_.string());
  // Another user can't connect through a mode of 0600, and the peer check
  // below covers the moment before the mode is set.
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(listening.get(), 8) != 0) {
    const std::runtime_error failure = system_failure("listen " + path_.string());
    ::unlink(path_.c_str());
    throw failure;
  }
  int wake[2];
  if (::pipe(wake) != 0) {
    ::unlink(path_.c_str());
    throw system_failure("pipe");
  }
  for (int fd : wake) close_on_exec(fd);
  state_ = std::make_shared<State>(listening.release(), wake, std::move(on_toggle), request_limit);
  state_->thread = std::thread([state = state_] { state->serve(); });
}

ToggleListener::~ToggleListener() {
  const char stop = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->wake_write.get(), &stop, 1);
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(path_.c_str());
}

ToggleOutcome send_toggle(const std::filesystem::path& path, std::chrono::duration<double> limit) {
  try {
    const sockaddr_un address = address_of(path);
    Fd connection(new_socket());
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno == ENOENT || errno == ECONNREFUSED) return {ToggleOutcome::Result::no_instance, ""};
      return {ToggleOutcome::Result::failed, std::string("connect: ") + std::strerror(errno)};
    }
    // Whoever listens there must be this user's Orlavo.
    if (!peer_is_this_user(connection.get())) return {ToggleOutcome::Result::no_instance, ""};
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    send_text(connection.get(), REQUEST);
    const std::string answer = read_line(connection.get(), deadline);
    if (answer == DONE) return {ToggleOutcome::Result::done, ""};
    if (answer == FAILED) return {ToggleOutcome::Result::failed, "the running instance could not toggle"};
    return {ToggleOutcome::Result::failed, "the running instance did not answer"};
  } catch (const std::exception& error) {
    return {ToggleOutcome::Result::failed, error.what()};
  }
}

}  // namespace orlavo
