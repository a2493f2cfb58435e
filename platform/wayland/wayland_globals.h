#pragma once
// Which protocols the Wayland compositor offers, from its registry.
#include <optional>
#include <set>
#include <string>

namespace orlavo {

// The interface names of the compositor's globals ($WAYLAND_DISPLAY); nothing
// when no compositor answers.
std::optional<std::set<std::string>> wayland_globals();

}  // namespace orlavo
