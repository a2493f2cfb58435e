// The quit command.
#include <filesystem>

#include "app/orlavo_app.h"
#include "settings/paths.h"

namespace orlavo {

void OrlavoApp::quit_app(MenuItem&) {
  if (kb_listener) {
    try {
      kb_listener->stop();
    } catch (const std::exception&) {
      // Quitting goes on: the listener ends with the process anyway.
    }
  }
  std::error_code ignored;  // already gone or not removable: nothing to do about it now
  std::filesystem::remove(paths().LOCK_FILE, ignored);
  desktop_.status_bar.quit();
}

}  // namespace orlavo
