#pragma once
// The other clipboard clients of a Wayland session in tests on a headless
// compositor: wl-clipboard's wl-paste and wl-copy, run against WAYLAND_DISPLAY.
#include <chrono>
#include <optional>
#include <string>

#include "base/child_process.h"
#include "platform/x11/clipboard_program.h"

namespace orlavo::testing {

// What a paste of `type` by another program gets now.
inline std::optional<std::string> wl_paste(const std::string& type) {
  const ChildResult result = run_child({"wl-paste", "--no-newline", "--type", type});
  if (!result.succeeded()) return std::nullopt;
  return result.output;
}

// Another program copies: wl-copy leaves a copy of itself serving the data.
inline void wl_copy(const std::string& type, const std::string& data) {
  run_clipboard_program({"wl-copy", "--type", type}, data, std::chrono::seconds(5));
}

}  // namespace orlavo::testing
