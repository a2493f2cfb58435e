#pragma once
// Hotkey specs as the user reads them, and the names hotkey capture stores.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hotkey/hotkey_spec.h"
#include "platform/key_identity.h"
#include "platform/vocabulary.h"

namespace orlavo {

// A preset's menu label in the words of `vocabulary`.
std::string preset_label(const HotkeyOption& option, const Vocabulary& vocabulary);

// The text shown for a spec, in the words of `vocabulary`: a preset's label;
// for a "vk_" spec the code's own name ("🌐 Fn/Globe") or "按鍵 {spec}"; else
// each "+" part as its key symbol or in upper case, joined with " + "
// ("ctrl+shift+k" -> "⌃ + ⇧ + K" on a Mac, "Ctrl + Shift + K" on a PC).
std::string hotkey_display(std::string_view spec, const Vocabulary& vocabulary);

// Capture names of the modifier keys (generic, left and right forms) and of
// the other named keys. (The leading underscore of the application's own
// member names is left off: at namespace scope it would be reserved.)
extern const std::map<Key, std::string_view> MOD_NAMES;
extern const std::map<Key, std::string_view> KEY_NAMES;

// The spec name of a pressed key for capture: its MOD_NAMES or KEY_NAMES
// name, else the lower-cased character a key given by code produced, else
// nothing.
std::optional<std::string> key_to_str(const KeyIdentity& key);

// What one key press does while hotkey capture is on.
struct CaptureStep {
  enum class Kind {
    cancel,  // Esc: end capture, keep the hotkey
    finish,  // store `spec` as the new hotkey
    refuse,  // `spec` would never fire on this key: keep waiting for another
    wait,    // nothing to store for this key: keep waiting
  };
  Kind kind = Kind::wait;
  std::string spec;
};

// Esc cancels; a key with a capture name or a code other than 0 gives its
// spec ("vk_" and the code when it has no name). A spec whose binding would
// not fire on the very key that was pressed ("tab", "f1", the generic and
// left modifiers "option", "cmd", ...) is refused rather than stored.
CaptureStep capture_key(const KeyIdentity& key);

// Status line text for a refused key: it can't be the hotkey alone.
std::string capture_refused_text(std::string_view spec, const Vocabulary& vocabulary);

}  // namespace orlavo
