#include "platform/macos/mac_system_sound.h"

#import <AppKit/AppKit.h>

#include "platform/macos/main_thread.h"

namespace orlavo {

void MacSystemSound::play(const std::string& name) {
  const std::string sound_name = name;
  // -play starts the sound and returns; the main thread keeps the NSSound
  // alive while it plays.
  on_main_thread(^{
    @autoreleasepool {
      @try {
        [[NSSound soundNamed:ns_string(sound_name)] play];
      } @catch (NSException*) {
        // A cue never disturbs anything else.
      }
    }
  });
}

}  // namespace orlavo
