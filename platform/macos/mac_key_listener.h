#pragma once
// The global key listener on macOS: a listen-only Quartz event tap for key
// down, key up and flags changed, on a thread of its own with its own run
// loop. It sees the key events of every application and changes none.
#include <memory>
#include <mutex>

#include "platform/key_listener.h"

namespace orlavo {

class MacKeyListener : public KeyListener {
 public:
  MacKeyListener();
  ~MacKeyListener() override;

  // Throws KeyListenerRefused when Input Monitoring is not granted (after
  // asking for it, which shows the system's prompt once) or the system
  // refuses the event tap (Accessibility not granted). A handler that throws is
  // logged; the next event still arrives. A second start() while running
  // does nothing.
  void start(KeyHandler on_press, KeyHandler on_release) override;

  // Stops the thread's run loop and waits for the thread; no handler runs
  // afterwards. Called from inside a handler it only stops the run loop, and
  // the thread is waited for by the destructor.
  void stop() override;

  struct Session;

 private:
  std::mutex mutex_;  // start and stop
  std::unique_ptr<Session> session_;
};

}  // namespace orlavo
