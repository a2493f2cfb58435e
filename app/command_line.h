#pragma once
// The one place that reads the program's command line. Orlavo reads no
// options of its own; the toolkit is given the program's name alone, so that
// options it would read itself (-reverse, -style, -platform ...) cannot change
// how Orlavo looks or where it connects.
#include <string>

namespace orlavo {

class CommandLine {
 public:
  CommandLine(int argc, char** argv) : program_(argc > 0 && argv[0] ? argv[0] : "orlavo") {}
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The path the program was started by.
  const std::string& program() const { return program_; }

  // The arguments the toolkit is made with; they live as long as this object.
  int& toolkit_argc() { return toolkit_argc_; }
  char** toolkit_argv() { return toolkit_argv_; }

 private:
  std::string program_;
  int toolkit_argc_ = 1;
  char* toolkit_argv_[2] = {program_.data(), nullptr};
};

}  // namespace orlavo
