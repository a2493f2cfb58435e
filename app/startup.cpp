#include "app/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_log.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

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

InstanceLock refused(int fd, std::string reason, std::string user_reason) {
  if (fd >= 0) ::close(fd);
  return {InstanceLock::Outcome::refused, -1, std::move(reason), std::move(user_reason)};
}

}  // namespace

InstanceLock take_single_instance_lock() {
  const std::string path = paths().LOCK_FILE.string();
  // Another account can place a link or a file of its own at this path in a
  // shared temporary directory; following it would have us truncate a file of
  // ours, so both are refused. O_NONBLOCK keeps a FIFO there from hanging us.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (errno == ELOOP)
      return refused(fd, "the lock file " + path + " is a symbolic link", "鎖定檔 " + path + " 是符號連結");
    const std::string why = std::strerror(errno);
    return refused(fd, "cannot open the lock file " + path + ": " + why,
                   "無法開啟鎖定檔 " + path + "（" + why + "）");
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    return refused(fd, "the lock file " + path + " is not a regular file", "鎖定檔 " + path + " 不是一般檔案");
  if (info.st_uid != ::geteuid())
    return refused(fd, "the lock file " + path + " belongs to another user",
                   "鎖定檔 " + path + " 屬於另一位使用者");

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0 ||
      !write_all(fd, std::to_string(::getpid()))) {
    ::close(fd);
    return {InstanceLock::Outcome::elsewhere, -1, {}, {}};
  }
  return {InstanceLock::Outcome::held, fd, {}, {}};
}

void report_refused_start(const std::string& reason, const std::string& user_reason, StatusBar* status_bar) {
  const std::string text = "Orlavo cannot start: " + reason;
  std::fprintf(stderr, "%s\n", text.c_str());
  log_line(text);
  // Started from the menu or at login, nobody reads stderr.
  if (status_bar) status_bar->alert("Orlavo 無法啟動", user_reason + "。\n\n請檢查這個路徑後再啟動 Orlavo。");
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
