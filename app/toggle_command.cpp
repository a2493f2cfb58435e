#include "app/toggle_command.h"

#include <cstdio>
#include <string_view>

#include "app/app_log.h"
#include "app/orlavo_app.h"
#include "settings/paths.h"
#include "settings/timing.h"

namespace orlavo {

bool is_toggle_command(int argc, char** argv) { return argc == 2 && std::string_view(argv[1]) == "--toggle"; }

int run_toggle_command() {
  const ToggleOutcome outcome = send_toggle(toggle_socket_path(paths().CONFIG_DIR), Timing{}.toggle_answer_limit);
  switch (outcome.result) {
    case ToggleOutcome::Result::done: return 0;
    case ToggleOutcome::Result::no_instance: std::fprintf(stderr, "Orlavo 沒有在執行，無法切換錄音。\n"); return 1;
    case ToggleOutcome::Result::failed: break;
  }
  std::fprintf(stderr, "無法請執行中的 Orlavo 切換錄音：%s\n", outcome.detail.c_str());
  return 1;
}

std::unique_ptr<ToggleListener> listen_for_toggle(OrlavoApp& app) {
  const auto path = toggle_socket_path(paths().CONFIG_DIR);
  try {
    return std::make_unique<ToggleListener>(
        path,
        [&app] {
          log_line("Toggle requested by `orlavo --toggle`");
          app.toggle_record(*app.record_item);
        },
        Timing{}.toggle_answer_limit);
  } catch (const std::exception& error) {
    log_line("The toggle command is unavailable: " + std::string(error.what()));
    return nullptr;
  }
}

}  // namespace orlavo
