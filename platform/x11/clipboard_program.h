#pragma once
// The clipboard fallback on Linux: a clipboard program fed through a pipe.
#include <chrono>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

class ClipboardProgram : public ClipboardCommand {
 public:
  explicit ClipboardProgram(std::chrono::duration<double> limit) : limit_(limit) {}

  // Runs the program, writes the text to its standard input, closes it and
  // waits for the program to end. Throws std::runtime_error when the program
  // can't be started, fails, or outlives the limit (it is killed then).
  void copy(const std::string& utf8) override;

  // `wl-copy` when WAYLAND_DISPLAY is set, else `xclip -selection clipboard`;
  // either is looked up through PATH.
  static std::vector<std::string> command_line();

 private:
  std::chrono::duration<double> limit_;
};

}  // namespace orlavo
