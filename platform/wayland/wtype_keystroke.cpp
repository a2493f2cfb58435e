#include "platform/wayland/wtype_keystroke.h"

#include <stdexcept>

#include "base/child_process.h"
#include "platform/terminal_apps.h"

namespace orlavo {

std::string WtypeKeystroke::post_paste() {
  std::optional<std::string> app;
  try {
    if (focused_app_) app = focused_app_();
  } catch (const std::exception&) {
    // Not knowing the focused application is no reason not to paste.
  }
  const bool terminal =
      app && pastes_with_shift(*app, *app, extra_terminals_ ? extra_terminals_() : std::vector<std::string>{});
  ChildOptions options;
  options.limit = limit_;
  const ChildResult result = run_child(command_line(terminal), options);
  if (result.succeeded()) return terminal ? "Control+Shift+V (wtype, terminal: " + *app + ")" : "Control+V (wtype)";
  std::string why;
  switch (result.outcome) {
    case ChildResult::Outcome::failed_to_start: why = "cannot start: " + result.error; break;
    case ChildResult::Outcome::timed_out: why = "did not finish in time"; break;
    case ChildResult::Outcome::killed_by_signal: why = "ended by signal " + std::to_string(result.exit_status); break;
    default: {
      std::string said = result.errors;
      while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
      why = "failed (exit status " + std::to_string(result.exit_status) + ")" + (said.empty() ? "" : ": " + said);
    }
  }
  throw std::runtime_error("wtype: " + why);
}

}  // namespace orlavo
