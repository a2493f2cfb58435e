#include "settings/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "settings/paths.h"

namespace orlavo {

bool append_debug_log(std::string_view text) noexcept {
  const auto& file = paths().DEBUG_LOG;
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, DATA_FILE_MODE);
  if (fd < 0) return false;
  // One write per text: O_APPEND makes each write land whole at the end, so
  // texts from different threads are never split by one another.
  ssize_t n;
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n >= 0 && static_cast<size_t>(n) == text.size();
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
