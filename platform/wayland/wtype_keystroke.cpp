#include "platform/wayland/wtype_keystroke.h"

#include <stdexcept>

#include "base/child_process.h"

namespace orlavo {

std::string WtypeKeystroke::post_paste() {
  ChildOptions options;
  options.limit = limit_;
  const ChildResult result = run_child(command_line(), options);
  if (result.succeeded()) return "Control+V (wtype)";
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
