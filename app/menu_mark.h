#pragma once
// The mark of a choice item, shared by the mode, hotkey and cleanup items.
#include <string>
#include <string_view>

namespace orlavo {

// "● " before the label when it is the current choice (or a switch is on),
// two spaces otherwise, so the labels of a submenu line up.
inline std::string menu_mark(std::string_view label, bool chosen) {
  return (chosen ? "● " : "  ") + std::string(label);
}

}  // namespace orlavo
