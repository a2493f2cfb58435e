#pragma once
// System sounds on Linux: events of the freedesktop sound theme, played by
// libcanberra through the desktop's sound server without waiting.
#include <mutex>
#include <string>

#include "platform/system_sound.h"

struct ca_context;

namespace orlavo {

class CanberraSystemSound : public SystemSound {
 public:
  CanberraSystemSound();
  ~CanberraSystemSound() override;
  CanberraSystemSound(const CanberraSystemSound&) = delete;
  CanberraSystemSound& operator=(const CanberraSystemSound&) = delete;

  // Plays the theme event standing for a macOS sound name; failures are silent.
  void play(const std::string& name) override;

  // The same, reporting libcanberra's result (0 is success).
  int play_event(const std::string& name);

  // The sound-theme event id used for a macOS sound name ("Tink" -> "message").
  static std::string theme_event_for(const std::string& name);

 private:
  std::mutex mutex_;  // a ca_context is not meant for concurrent calls
  ca_context* context_ = nullptr;
};

}  // namespace orlavo
