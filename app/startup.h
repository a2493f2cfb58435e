#pragma once
// The two gates of start-up, before the application object exists.
#include "platform/accessibility.h"
#include "platform/status_bar.h"

namespace orlavo {

// Takes the single-instance lock on LOCK_FILE and writes this process's ID
// into it. Returns the descriptor, which must stay open until the process ends.
// Ends the process with status 0, silently, when another instance holds the
// lock; with status 1, reported on stderr and in the log, when LOCK_FILE is a
// symbolic link, not a regular file, owned by another user, or cannot be opened.
int ensure_single_instance();

// Whether start-up may go on. When the desktop says the process lacks the
// permission, asks for it, explains the steps and opens the settings pane,
// then returns false. A check that fails in any step counts as trusted.
bool check_accessibility(Accessibility& accessibility, StatusBar& status_bar);

}  // namespace orlavo
