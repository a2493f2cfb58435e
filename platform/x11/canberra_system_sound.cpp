#include "platform/x11/canberra_system_sound.h"

#include <canberra.h>

#include <cctype>

namespace orlavo {

CanberraSystemSound::CanberraSystemSound() {
  if (ca_context_create(&context_) != CA_SUCCESS) context_ = nullptr;
  if (context_)
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Orlavo",
                            CA_PROP_APPLICATION_ID, "orlavo", nullptr);
}

CanberraSystemSound::~CanberraSystemSound() {
  if (context_) ca_context_destroy(context_);
}

std::string CanberraSystemSound::theme_event_for(const std::string& name) {
  // "Tink" is a short, light tick; the theme's "message" is its nearest
  // short, unobtrusive relative. Other names are taken as theme event ids.
  if (name == "Tink") return "message";
  std::string id;
  for (char c : name) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

int CanberraSystemSound::play_event(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!context_) return CA_ERROR_STATE;
  return ca_context_play(context_, 0, CA_PROP_EVENT_ID, theme_event_for(name).c_str(),
                         CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
}

void CanberraSystemSound::play(const std::string& name) { play_event(name); }

}  // namespace orlavo
