#pragma once
// The clipboard fallback on macOS: pbcopy, fed UTF-8 through a pipe. Plain
// C++ over the child-process runner, so it is built and tested everywhere.
#include <chrono>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

class PbcopyCommand : public ClipboardCommand {
 public:
  explicit PbcopyCommand(std::chrono::duration<double> limit) : limit_(limit) {}

  // Runs pbcopy, writes the text to its standard input, closes it and waits
  // for it. Throws std::runtime_error when pbcopy can't be started, outlives
  // the limit (it is killed then) or fails, since the pasteboard then does not
  // hold the text and a paste would insert something else.
  void copy(const std::string& utf8) override;

  // pbcopy reads its input in the encoding of the locale, and a program
  // started from Finder has no locale in its environment, so the locale is
  // set to UTF-8 for it; `env` looks pbcopy up through PATH.
  static std::vector<std::string> command_line();

 private:
  std::chrono::duration<double> limit_;
};

}  // namespace orlavo
