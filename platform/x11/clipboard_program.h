#pragma once
// Clipboard programs fed through a pipe: the clipboard fallback on Linux, and
// the way wl-clipboard puts data on the Wayland clipboard.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

// The read end of a clipboard program's standard error, kept after the
// program itself has ended. It reaches end of file once every copy of the
// program has ended, including the one it left serving the clipboard.
class ServingProgram {
 public:
  explicit ServingProgram(int errors_fd) : fd_(errors_fd) {}
  ~ServingProgram();
  ServingProgram(ServingProgram&& other) noexcept;
  ServingProgram& operator=(ServingProgram&&) = delete;
  ServingProgram(const ServingProgram&) = delete;

  // Waits up to `limit` for every copy to end; true when they have.
  bool wait_until_ended(std::chrono::duration<double> limit);
  // Waits for as long as it takes.
  void wait_until_ended();

 private:
  bool wait(std::optional<std::chrono::steady_clock::time_point> deadline);
  int fd_ = -1;
};

// Runs `argv` (looked up through PATH, no shell), writes `data` to its
// standard input, closes it and waits for the program itself to end, not for
// a copy of itself that it leaves serving the clipboard. Throws
// std::runtime_error when the program can't be started, fails, or outlives
// `limit` (it is killed then).
ServingProgram run_clipboard_program(const std::vector<std::string>& argv, const std::string& data,
                                     std::chrono::duration<double> limit);

class ClipboardProgram : public ClipboardCommand {
 public:
  ClipboardProgram(std::vector<std::string> command, std::chrono::duration<double> limit)
      : command_(std::move(command)), limit_(limit) {}

  // Runs the program with the text as its input; throws as run_clipboard_program.
  void copy(const std::string& utf8) override;

  static std::vector<std::string> xclip() { return {"xclip", "-selection", "clipboard"}; }
  static std::vector<std::string> wl_copy() { return {"wl-copy"}; }

 private:
  std::vector<std::string> command_;
  std::chrono::duration<double> limit_;
};

}  // namespace orlavo
