#pragma once
// The desktop of the machine Orlavo runs on. Which implementation is built is
// chosen in CMake; main() is the only caller.
#include <memory>

#include "platform/desktop.h"
#include "settings/paths.h"
#include "settings/timing.h"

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
// Returns without waiting for what the session has to answer: a desktop that
// chooses its methods later says so in its session report.
std::unique_ptr<NativeDesktop> make_native_desktop(int& argc, char** argv, const Timing& timing = Timing{});

}  // namespace orlavo
