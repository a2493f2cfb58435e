#pragma once
// Whether the system starts Orlavo when the user logs in.
#include <stdexcept>

namespace orlavo {

// The system refused the change; the message says why, for the log.
class LoginItemError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // What is registered now, as the system sees it: an entry the user removed
  // or turned off outside Orlavo counts as off. Never throws.
  virtual bool enabled() = 0;
  // Registers Orlavo or removes it. Throws LoginItemError.
  virtual void set_enabled(bool on) = 0;
};

}  // namespace orlavo
