// The program entry: one instance per user, the permission gate, then the
// application object and the event loop until the quit command.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/orlavo_app.h"
#include "app/startup.h"
#include "app/toggle_command.h"
#include "platform/native_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "text/regional_dict.h"

int main(int argc, char** argv) {
  using namespace orlavo;
  // A launcher may hand SIGCHLD over ignored; children's exit statuses are then lost.
  std::signal(SIGCHLD, SIG_DFL);
  try {
    fix_paths();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Orlavo cannot start: %s\n", error.what());
    return 1;
  }
  make_data_dir_private();
  if (is_toggle_command(argc, argv)) return run_toggle_command();
  init_key_cache_from_environment();
  set_program_path(argv[0]);  // the regional dictionary lives beside the executable
  [[maybe_unused]] const int lock = ensure_single_instance();  // held until the process ends

  auto native = make_native_desktop(argc, argv);
  Desktop desktop = native->desktop();
  if (!check_accessibility(desktop.accessibility, desktop.status_bar)) return 0;

  OrlavoApp app(desktop);
  const auto toggle_listener = listen_for_toggle(app);
  const int status = desktop.status_bar.run();
  // Background threads are never waited for; ending the process here keeps
  // them from running on into objects that are being destroyed.
  std::fflush(nullptr);
  ::_exit(status);
}
