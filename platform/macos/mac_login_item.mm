#include "platform/macos/mac_login_item.h"

#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include <string>

#include "platform/macos/main_thread.h"

namespace orlavo {

bool MacLoginItem::enabled() {
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      return SMAppService.mainAppService.status == SMAppServiceStatusEnabled;
    }
  }
  return false;
}

void MacLoginItem::set_enabled(bool on) {
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      SMAppService* service = SMAppService.mainAppService;
      NSError* error = nil;
      const BOOL done = on ? [service registerAndReturnError:&error] : [service unregisterAndReturnError:&error];
      if (!done)
        throw LoginItemError(std::string(on ? "registering" : "unregistering") + " the login item failed: " +
                             (error ? utf8_string(error.localizedDescription) : std::string("no reason given")));
      if (on && service.status == SMAppServiceStatusRequiresApproval) [SMAppService openSystemSettingsLoginItems];
      return;
    }
  }
  throw LoginItemError("starting at login needs macOS 13 or later");
}

}  // namespace orlavo
