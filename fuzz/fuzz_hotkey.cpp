// Hotkey specs come from config.json, which the user may edit by hand.
#include "fuzz/fuzz_support.h"
#include "hotkey/hotkey_names.h"
#include "hotkey/hotkey_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  const std::string spec(fuzz::as_text(data, size));

  const Binding binding = parse_hotkey(spec);
  FUZZ_EXPECT(is_dead_spec(spec) == !binding.trigger.has_value());
  // Surrounding white space never changes what a spec means.
  FUZZ_EXPECT(parse_hotkey(" \t" + spec + "\n ") == binding);
  // A single-key binding has a trigger and no modifiers.
  if (binding.single_mod) FUZZ_EXPECT(binding.trigger && binding.mods.empty());

  // Must not crash, whatever the bytes.
  hotkey_display(spec, MAC_VOCABULARY);
  hotkey_display(spec, LINUX_VOCABULARY);
  return 0;
}
