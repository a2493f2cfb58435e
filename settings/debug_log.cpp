#include "settings/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "settings/paths.h"

namespace orlavo {

void append_debug_log(std::string_view text) {
  const auto& file = paths().DEBUG_LOG;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open debug.log");
  // One write per text: O_APPEND makes each write land whole at the end, so
  // texts from different threads are never split by one another.
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  int error = errno;
  ::close(fd);
  if (n < 0) throw std::system_error(error, std::generic_category(), "cannot write debug.log");
  if (static_cast<size_t>(n) != text.size())
    throw std::system_error(EIO, std::generic_category(), "short write to debug.log");
}

std::string log_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
  return buffer;
}

std::string stamped(std::string_view text) {
  std::string line = "[" + log_time() + "] ";
  line.append(text);
  return line;
}

}  // namespace orlavo
