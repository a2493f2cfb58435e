#pragma once
// The global keyboard listener: every key press and release in any
// application, reported on a thread of its own. It only observes.
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/key_identity.h"

namespace orlavo {

using KeyHandler = std::function<void(const KeyIdentity&)>;

// Thrown by start() when the system refuses global key events to this
// program. what() is the English text for the log; user_hint() is the
// Traditional-Chinese status-line text that names the setting to change.
class KeyListenerRefused : public std::runtime_error {
 public:
  KeyListenerRefused(const std::string& what, std::string user_hint)
      : std::runtime_error(what), user_hint_(std::move(user_hint)) {}
  const std::string& user_hint() const { return user_hint_; }

 private:
  std::string user_hint_;
};

class KeyListener {
 public:
  virtual ~KeyListener() = default;
  // Starts calling the handlers, one event at a time, in event order, on the
  // listener's own background thread (quitting never waits for it).
  virtual void start(KeyHandler on_press, KeyHandler on_release) = 0;
  // No handler is called once stop() has returned.
  virtual void stop() = 0;

  // For listeners whose keys the desktop binds (a shortcuts portal): the
  // configured hotkey spec to propose to it, and where to report what the
  // hotkey submenu should say about the binding. Called before start();
  // other listeners ignore it.
  virtual void use_desktop_binding(std::string spec, std::function<void(const std::string&)> on_text) {
    (void)spec;
    (void)on_text;
  }
};

}  // namespace orlavo
