#pragma once
// A private X server (Xvfb) for desktop tests, on a display number the
// server picks itself, so parallel tests never collide.
#include <sys/types.h>

#include <string>

namespace orlavo::testing {

class XServer {
 public:
  // Starts Xvfb and waits until it accepts connections; throws when it can't.
  XServer();
  // Stops the server and waits for it.
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // The display name, such as ":3".
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Sets DISPLAY to the server's display for the lifetime of the object and
// puts the earlier value back afterwards.
class UseDisplay {
 public:
  explicit UseDisplay(const XServer& server);
  ~UseDisplay();
  UseDisplay(const UseDisplay&) = delete;
  UseDisplay& operator=(const UseDisplay&) = delete;

 private:
  std::string old_;
  bool had_old_ = false;
};

}  // namespace orlavo::testing
