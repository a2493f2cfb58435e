// The program entry: one instance per user, a desktop session, the permission
// gate, then the application object and the event loop until it is quit.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/app_log.h"
#include "app/command_line.h"
#include "app/orlavo_app.h"
#include "app/quit_signals.h"
#include "app/startup.h"
#include "app/toggle_command.h"
#include "base/child_process.h"
#include "base/temporary_files.h"
#include "platform/native_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "text/regional_dict.h"

int main(int argc, char** argv) {
  using namespace orlavo;
  // A launcher may hand SIGCHLD over ignored; children's exit statuses are then lost.
  std::signal(SIGCHLD, SIG_DFL);
  watch_quit_signals();  // before any other thread: every thread started later inherits the block
  CommandLine command_line(argc, argv);
  try {
    fix_paths(native_lock_folder());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Orlavo cannot start: %s\n", error.what());
    return 1;
  }
  make_data_dir_private();
  if (is_toggle_command(argc, argv)) return run_toggle_command();
  init_key_cache_from_environment();
  set_program_path(command_line.program());  // the regional dictionary lives beside the executable

  const InstanceLock lock = take_single_instance_lock();  // held until the process ends
  if (lock.outcome == InstanceLock::Outcome::elsewhere) return 0;
  if (lock.outcome == InstanceLock::Outcome::refused) {
    std::unique_ptr<NativeDesktop> native;
    if (desktop_session_present()) native = make_native_desktop(command_line.toolkit_argc(), command_line.toolkit_argv());
    report_refused_start(lock.reason, lock.user_reason, native ? &native->desktop().status_bar : nullptr);
    return 1;
  }
  if (!desktop_session_present()) {
    std::fputs("Orlavo 需要桌面工作階段才能執行：找不到 DISPLAY 或 WAYLAND_DISPLAY。\n"
               "Orlavo needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
               stderr);
    log_line("Orlavo cannot start: no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    return 1;
  }

  auto native = make_native_desktop(command_line.toolkit_argc(), command_line.toolkit_argv());
  Desktop desktop = native->desktop();
  if (!check_accessibility(desktop.accessibility, desktop.status_bar)) return 0;

  const Timing timing;
  // The tray icon shows while the application is built, so the session may
  // already be ending before the quit is routed to it.
  hold_quit_signals();
  auto app = std::make_unique<OrlavoApp>(desktop, timing);
  route_quit_signals([&app] { app->quit(); });
  desktop.status_bar.on_system_quit([&app, &timing] {
    app->quit();
    app->wind_down(timing.quit_wait);
    remove_all_temporary_files();
    std::fflush(nullptr);
  });
  auto toggle_listener = listen_for_toggle(*app);
  const int status = desktop.status_bar.run();
  // Quitting is under way: a quit signal from now on ends the process at once,
  // for a tear-down that hangs (a stalled sound server, say) is not bounded.
  route_quit_signals({});

  // The toolkit's own tear-down hands a clipboard that Orlavo owns (it wrote
  // the restored content after every dictation) to the session's clipboard
  // manager, which then keeps serving it. Without a manager the content ends
  // with its owner: X11 keeps no clipboard data of its own, and neither does a
  // Wayland compositor without a clipboard manager (where Orlavo serves the
  // Wayland clipboard itself, its tear-down hands the content to a wl-copy of
  // its own session, which outlives Orlavo). The tear-down needs every
  // thread that uses the desktop to have ended; one that is still running
  // after the bound (a request to the speech service, say) keeps it from
  // running, and the process ends as it is.
  // However the event loop ended: a session manager's logout ends it without
  // the quit command, and the key listener must stop before the application
  // is destroyed.
  if (app->wind_down(timing.quit_wait)) {
    toggle_listener.reset();
    app.reset();
    native.reset();
  }
  end_children_for_good();  // an encoder left running would write its file again
  remove_all_temporary_files();
  std::fflush(nullptr);
  ::_exit(status);
}
