#pragma once
#include <string>

namespace orlavo {

// Plays a short system sound without waiting ("Tink" on macOS).
class SystemSound {
 public:
  virtual ~SystemSound() = default;
  virtual void play(const std::string& name) = 0;
};

}  // namespace orlavo
