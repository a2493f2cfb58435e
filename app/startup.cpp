#include "app/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_log.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

[[noreturn]] void refuse_to_start(const std::string& reason) {
  const std::string text = "Orlavo cannot start: " + reason;
  std::fprintf(stderr, "%s\n", text.c_str());
  log_line(text);
  std::exit(1);
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int ensure_single_instance() {
  const std::string path = paths().LOCK_FILE.string();
  // Another account can place a link or a file of its own at this path in a
  // shared temporary directory; following it would have us truncate a file of
  // ours, so both are refused. O_NONBLOCK keeps a FIFO there from hanging us.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (errno == ELOOP) refuse_to_start("the lock file " + path + " is a symbolic link");
    refuse_to_start("cannot open the lock file " + path + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    refuse_to_start("the lock file " + path + " is not a regular file");
  if (info.st_uid != ::geteuid()) refuse_to_start("the lock file " + path + " belongs to another user");

  // Held by a running instance, or unusable: leave quietly.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) std::exit(0);
  if (::ftruncate(fd, 0) != 0 || !write_all(fd, std::to_string(::getpid()))) std::exit(0);
  return fd;
}

bool check_accessibility(Accessibility& accessibility, StatusBar& status_bar) {
  try {
    if (accessibility.is_trusted()) return true;
    accessibility.prompt_for_trust();
    status_bar.alert("Orlavo 需要輔助使用權限",
                     "請前往：\n"
                     "系統設定 → 隱私權與安全性 → 輔助使用\n"
                     "\n"
                     "在清單中找到 Orlavo（或啟動它的終端機應用程式），並打開它的開關。\n"
                     "授權後請重新啟動 Orlavo。",
                     "開啟系統設定");
    accessibility.open_settings_pane();
    return false;
  } catch (...) {
    return true;  // a check that cannot be made must not keep Orlavo from starting
  }
}

}  // namespace orlavo
