#include "tools/orlavo-cli/hotkey_command.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "hotkey/hotkey_names.h"
#include "hotkey/hotkey_spec.h"

namespace orlavo::cli {
namespace {

// A trigger by the name a spec would use for it.
ordered_json trigger_name(const KeyIdentity& trigger) {
  return std::visit(
      [](const auto& key) -> ordered_json {
        using T = std::decay_t<decltype(key)>;
        if constexpr (std::is_same_v<T, NamedKey>) {
          auto name = key_to_str(key);
          return name ? ordered_json(*name) : ordered_json(nullptr);
        } else if constexpr (std::is_same_v<T, KeyCode>) {
          return "vk_" + std::to_string(key.code);
        } else {
          return key.character;
        }
      },
      trigger);
}

}  // namespace

ordered_json describe_hotkey(std::string_view spec, const Vocabulary& vocabulary) {
  const Binding binding = parse_hotkey(spec);
  std::vector<std::string> mods;
  for (Key mod : binding.mods) mods.emplace_back(MOD_NAMES.at(mod));
  std::sort(mods.begin(), mods.end());
  ordered_json described;
  described["mods"] = mods;
  described["trigger"] = binding.trigger ? trigger_name(*binding.trigger) : ordered_json(nullptr);
  described["single_mod"] = binding.single_mod;
  described["display"] = hotkey_display(spec, vocabulary);
  return described;
}

}  // namespace orlavo::cli
