#pragma once
// The global keyboard listener: every key press and release in any
// application, reported on a thread of its own. It only observes.
#include <functional>

#include "platform/key_identity.h"

namespace orlavo {

using KeyHandler = std::function<void(const KeyIdentity&)>;

class KeyListener {
 public:
  virtual ~KeyListener() = default;
  // Starts calling the handlers, one event at a time, in event order, on the
  // listener's own background thread (quitting never waits for it).
  virtual void start(KeyHandler on_press, KeyHandler on_release) = 0;
  // No handler is called once stop() has returned.
  virtual void stop() = 0;
};

}  // namespace orlavo
