#include "platform/wayland/wayland_globals.h"

#include <wayland-client.h>

namespace orlavo {
namespace {

void add_global(void* names, wl_registry*, uint32_t, const char* interface, uint32_t) {
  static_cast<std::set<std::string>*>(names)->insert(interface);
}

void remove_global(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY_LISTENER = {add_global, remove_global};

}  // namespace

std::optional<std::set<std::string>> wayland_globals() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  std::set<std::string> names;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &REGISTRY_LISTENER, &names);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  return names;
}

}  // namespace orlavo
