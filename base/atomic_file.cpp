#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace orlavo {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// The step tests make fail, as its index plus one (0: none), and the error.
std::atomic<int> g_failing_step{0};
std::atomic<int> g_failing_error{EIO};

// Whether the step is to fail now; errno is set as the real call would set it.
bool injected_failure(SaveStep step) {
  if (g_failing_step.load() != static_cast<int>(step) + 1) return false;
  errno = g_failing_error.load();
  return true;
}

mode_t current_umask() {
  // The umask can only be read by setting it; it is read once, before other threads run.
  static const mode_t mask = [] {
    mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

void write_all(int fd, std::string_view bytes, const std::string& name) {
  // An injected failure comes after half of the bytes, as on a disk that fills up.
  const bool failing = g_failing_step.load() == static_cast<int>(SaveStep::write) + 1;
  if (failing) bytes = bytes.substr(0, bytes.size() / 2);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + name, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (failing && injected_failure(SaveStep::write)) fail("cannot write " + name, errno);
}

}  // namespace

void fail_save_step_for_testing(std::optional<SaveStep> step, int error) {
  g_failing_error = error;
  g_failing_step = step ? static_cast<int>(*step) + 1 : 0;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                           bool apply_umask) {
  const mode_t wanted = apply_umask ? (mode & ~current_umask()) : mode;
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = injected_failure(SaveStep::create) ? -1 : ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) fail("cannot create a file beside " + path.string(), errno);
  try {
    if (injected_failure(SaveStep::set_mode) || ::fchmod(fd, wanted) != 0)
      fail("cannot set the mode of " + temp, errno);
    write_all(fd, bytes, temp);
    if (injected_failure(SaveStep::flush) || ::fsync(fd) != 0) fail("cannot flush " + temp, errno);
    if (::close(fd) != 0 || injected_failure(SaveStep::close)) {
      fd = -1;
      fail("cannot close " + temp, errno);
    }
    fd = -1;
    if (injected_failure(SaveStep::rename) || ::rename(temp.c_str(), path.c_str()) != 0)
      fail("cannot replace " + path.string(), errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here leaves the new content in place.
  if (int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path.string(), errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      fail("cannot read " + path.string(), error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Backup back_up_beside(const std::filesystem::path& path) {
  std::string content;
  try {
    content = read_whole_file(path);
  } catch (const std::system_error&) {
    return {};
  }
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path copy = path.string() + ".unreadable-" + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists(copy, ec) && !ec) {
      if (std::filesystem::copy_file(path, copy, ec) && !ec) return {copy, true};
      return {};
    }
    try {
      if (read_whole_file(copy) == content) return {copy, false};
    } catch (const std::system_error&) {
      // Unreadable: not the same copy; the next name is tried.
    }
  }
  return {};
}

}  // namespace orlavo
