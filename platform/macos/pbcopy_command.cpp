#include "platform/macos/pbcopy_command.h"

#include <stdexcept>

#include "base/child_process.h"

namespace orlavo {

std::vector<std::string> PbcopyCommand::command_line() {
  return {"/usr/bin/env", "LC_ALL=en_US.UTF-8", "pbcopy"};
}

void PbcopyCommand::copy(const std::string& utf8) {
  ChildOptions options;
  options.input = utf8;
  options.limit = limit_;
  const ChildResult result = run_child(command_line(), options);
  switch (result.outcome) {
    case ChildResult::Outcome::failed_to_start:
      throw std::runtime_error("pbcopy: cannot start: " + result.error);
    case ChildResult::Outcome::output_too_large:  // its output is not limited
    case ChildResult::Outcome::timed_out:
      throw std::runtime_error("pbcopy: did not finish in time");
    case ChildResult::Outcome::status_lost:
      throw std::runtime_error("pbcopy: its exit status could not be collected");
    case ChildResult::Outcome::killed_by_signal:
      throw std::runtime_error("pbcopy: ended by signal " + std::to_string(result.exit_status));
    case ChildResult::Outcome::exited:
      if (result.exit_status != 0) {
        std::string said = result.errors;
        while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
        throw std::runtime_error("pbcopy: failed (exit status " + std::to_string(result.exit_status) + ")" +
                                 (said.empty() ? "" : ": " + said));
      }
      return;
  }
}

}  // namespace orlavo
