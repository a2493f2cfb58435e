#pragma once
// The desktop of the machine Orlavo runs on. Which implementation is built is
// chosen in CMake; main() is the only caller.
#include <memory>

#include "platform/desktop.h"

namespace orlavo {

class NativeDesktop {
 public:
  virtual ~NativeDesktop() = default;
  virtual Desktop desktop() = 0;
};

// Connects to the desktop session. `argc` and `argv` must outlive the result.
std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv);

}  // namespace orlavo
