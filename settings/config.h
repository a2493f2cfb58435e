#pragma once
// The configuration record and config.json.
#include <mutex>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "settings/paste_settings.h"

namespace orlavo {

// The hotkey submenu's switch that reads the keyboards through evdev. Like
// every key beyond the five, it is written only once the user changes it, so
// the default file stays as it is.
inline constexpr const char* EVDEV_SWITCH_KEY = "evdev_keys";
// Whether a held hotkey records until it is released; off unless set.
inline constexpr const char* HOLD_TO_TALK_KEY = "hold_to_talk";
// The keys of the paste keystroke on Linux: "auto" unless set (Control+V, or
// Control+Shift+V in a known terminal), "ctrl_v", "ctrl_shift_v" or "shift_insert".
inline constexpr const char* PASTE_KEY_KEY = "paste_key";
// The base address, with its version path, of the speech service chosen in
// place of the default one; absent while the default one serves.
inline constexpr const char* SERVICE_URL_KEY = "service_url";
// The conversion to Traditional Chinese: "s2tw" (the default), "s2twp" or "s2t".
inline constexpr const char* CONVERSION_KEY = "conversion";
// Whether ASCII punctuation in Chinese text becomes full-width; off unless set.
inline constexpr const char* FULLWIDTH_PUNCTUATION_KEY = "fullwidth_punctuation";

// The five known keys with their defaults, in their order.
const ordered_json& DEFAULT_CONFIG();

// Reads config.json: the five defaults in their order, overridden in place by
// the file's members, followed by the file's other members in the file's order.
// Writes the defaults when the file is missing. Throws when the data directory
// cannot be created, or the file cannot be read, is not JSON or not an object.
ordered_json load_config();

// Replaces config.json by `cfg` in the written form; saves never interleave.
// Throws on failure.
void save_config(const ordered_json& cfg);

// Writes `value` under `key` into config.json as the file is at this moment,
// read under the lock that keeps saves apart, so keys the user edited while
// Orlavo runs stay as they are. A missing file, or one that cannot be read or
// is not a JSON object (that one copied aside first), is replaced by `record`
// with the value set. Throws on failure.
void save_config_value(const std::string& key, const ordered_json& value, const ordered_json& record);
// The same for removing `key`: the file as it is now, without it.
void remove_config_value(const std::string& key, const ordered_json& record);

// config.json's "paste_key" (a string; "auto" otherwise) and the window
// classes of its optional "terminal_window_classes" (a list of strings, for
// terminals that paste with Control+Shift+V beyond the known ones; Orlavo
// never writes it), from one read of the file as it is now. The defaults when
// the file or a key is missing or not of that shape.
PasteSettings configured_paste_settings();

// The record as the application holds it: single values are read and written
// under one lock, and a save writes the record's content of one moment.
class ConfigRecord {
 public:
  explicit ConfigRecord(ordered_json initial = DEFAULT_CONFIG());

  ordered_json get(const std::string& key) const;  // null when missing
  std::string get_string(const std::string& key, const std::string& fallback) const;
  long long get_int(const std::string& key, long long fallback) const;
  bool get_bool(const std::string& key, bool fallback) const;

  void set(const std::string& key, ordered_json value);
  ordered_json snapshot() const;

  // Sets one value and writes that key alone to config.json (save_config_value);
  // on a failed save the value is put back as it was and the failure is
  // rethrown, so record and file agree.
  void set_and_save(const std::string& key, ordered_json value);
  // Removes a key and writes that removal alone (remove_config_value), the
  // same way; nothing happens when it is absent.
  void erase_and_save(const std::string& key);

 private:
  mutable std::mutex mutex_;
  ordered_json record_;
};

}  // namespace orlavo
