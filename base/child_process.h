#pragma once
// Runs an outside program and waits for it, within a time limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orlavo {

struct ChildOptions {
  // Written to the child's standard input, which is then closed; without it
  // standard input is /dev/null.
  std::optional<std::string> input;
  // The child (with everything it started) is killed and reaped when this passes.
  std::chrono::duration<double> limit{10.0};
  // Whether to keep what the child writes; it is drained either way, so a
  // chatty child never blocks on a full pipe.
  bool keep_output = true;
  // Standard output is read up to this many bytes; a child that writes more
  // is killed (outcome output_too_large) and what it wrote is not kept.
  std::size_t output_limit = SIZE_MAX;
};

struct ChildResult {
  enum class Outcome {
    exited,           // exit_status holds the status
    killed_by_signal, // ended by a signal it did not get from us
    timed_out,        // the limit passed; we killed it
    failed_to_start,  // not found, not executable, no resources; see error
    output_too_large, // its standard output passed output_limit; we killed it
    status_lost,      // it ended, but its exit status could not be collected
                      // (SIGCHLD ignored): never taken for a success
  };
  Outcome outcome = Outcome::failed_to_start;
  int exit_status = -1;  // the exit status, or the signal number
  std::string output;    // standard output, when kept
  std::string errors;    // standard error, when kept
  std::string error;     // why it could not be started

  bool succeeded() const { return outcome == Outcome::exited && exit_status == 0; }
};

// Starts argv[0], looked up through PATH, with the arguments as given: no
// shell ever sees them. The child gets its own process group so that a kill
// at the limit also ends anything it started. Never throws for anything the
// child does; throws std::invalid_argument for an empty argv.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// For the end of the process: kills every child run_child is waiting for
// (with what each started), so none goes on writing after the program has
// gone, and lets no new one start; run_child then reports failed_to_start.
void end_children_for_good();

}  // namespace orlavo
