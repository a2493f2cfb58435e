#pragma once
// System sounds by name through NSSound ("Tink" and the other sounds of
// /System/Library/Sounds), played by the system's sound service.
#include "platform/system_sound.h"

namespace orlavo {

class MacSystemSound : public SystemSound {
 public:
  // Returns at once; a sound that is missing or fails to play stays silent.
  void play(const std::string& name) override;
};

}  // namespace orlavo
