#pragma once
// The desktop of the machine Orlavo runs on. Which implementation is built is
// chosen in CMake; main() is the only caller.
#include <memory>

#include "platform/desktop.h"
#include "settings/paths.h"

namespace orlavo {

class NativeDesktop {
 public:
  virtual ~NativeDesktop() = default;
  virtual Desktop desktop() = 0;
};

// Where this system keeps the single-instance lock while TMPDIR is unset.
LockFolder native_lock_folder();

// Whether there is a desktop session to connect to; without one the toolkit
// cannot start.
bool desktop_session_present();

// Connects to the desktop session. `argc` and `argv` must outlive the result.
std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv);

}  // namespace orlavo
