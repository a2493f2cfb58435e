#pragma once
// The global key listener on X11, through the RECORD extension: it sees the
// key events of every client and changes none of them.
#include <memory>
#include <mutex>
#include <string>

#include "platform/key_listener.h"

namespace orlavo {

class X11KeyListener : public KeyListener {
 public:
  // An empty display name means $DISPLAY.
  explicit X11KeyListener(std::string display_name = {});
  ~X11KeyListener() override;

  // Throws std::runtime_error when the display can't be opened or lacks the
  // RECORD extension. A handler that throws is logged; the next event still
  // arrives. A second start() while running does nothing.
  void start(KeyHandler on_press, KeyHandler on_release) override;

  // Ends the listener thread and waits for it; no handler runs afterwards.
  // Called from inside a handler it only ends the recording, and the thread
  // is waited for by the destructor.
  void stop() override;

  struct Session;

 private:
  std::string display_name_;
  std::mutex mutex_;  // start and stop
  std::unique_ptr<Session> session_;
};

}  // namespace orlavo
