#pragma once
// Starting at login on macOS: the app registered as its own login item with
// ServiceManagement's SMAppService, which macOS 13 and later offer.
#include "platform/login_item.h"

namespace orlavo {

class MacLoginItem : public LoginItem {
 public:
  // On only while the system lists the app as an enabled login item; one
  // that waits for the user's approval in System Settings is not on yet.
  bool enabled() override;
  // Turning it on may leave it waiting for approval: System Settings then
  // opens at its login items. Before macOS 13 there is nothing to register.
  void set_enabled(bool on) override;
};

}  // namespace orlavo
