#pragma once
// The gates of start-up, before the application object exists.
#include <string>

#include "platform/accessibility.h"
#include "platform/status_bar.h"

namespace orlavo {

// The outcome of taking the single-instance lock on LOCK_FILE.
struct InstanceLock {
  enum class Outcome {
    held,     // `fd` holds the lock and this process's ID; keep it open until the process ends
    elsewhere,  // another instance holds it (or the ID could not be written): leave quietly
    refused,  // the path is not a lock file of ours: `reason` says why
  };
  Outcome outcome = Outcome::refused;
  int fd = -1;
  std::string reason;       // English, for stderr and the log
  std::string user_reason;  // the same in Traditional Chinese, for the alert
};

// Opens LOCK_FILE (creating it), takes an exclusive advisory lock on it and
// writes this process's ID into it. A symbolic link, anything but a regular
// file, a file of another user or a path that cannot be opened is refused.
InstanceLock take_single_instance_lock();

// Tells why start-up was refused: on stderr, in the log and, when `status_bar`
// is given (a desktop session is there), in an alert.
void report_refused_start(const std::string& reason, const std::string& user_reason,
                          StatusBar* status_bar);

// Whether start-up may go on. When the desktop says the process lacks the
// permission, asks for it, explains the steps and opens the settings pane,
// then returns false. A check that fails in any step counts as trusted.
bool check_accessibility(Accessibility& accessibility, StatusBar& status_bar);

}  // namespace orlavo
