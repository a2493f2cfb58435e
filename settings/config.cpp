#include "settings/config.h"

#include <filesystem>
#include <stdexcept>

#include "base/atomic_file.h"
#include "settings/paths.h"

namespace orlavo {

const ordered_json& DEFAULT_CONFIG() {
  static const ordered_json defaults = [] {
    ordered_json d = ordered_json::object();
    d["hotkey"] = "right_option";
    d["model"] = "whisper-large-v3";
    d["language"] = "zh";
    d["sample_rate"] = 16000;
    d["smart_cleanup"] = true;
    return d;
  }();
  return defaults;
}

ordered_json load_config() {
  ensure_config_dir();
  const auto& file = paths().CONFIG_FILE;
  if (!std::filesystem::exists(file)) {
    save_config(DEFAULT_CONFIG());
    return DEFAULT_CONFIG();
  }
  ordered_json parsed = parse_json_text(read_whole_file(file));
  if (!parsed.is_object()) throw std::runtime_error("config.json does not hold a JSON object");
  ordered_json record = DEFAULT_CONFIG();
  for (auto& [key, value] : parsed.items()) record[key] = value;
  return record;
}

namespace {

std::mutex& save_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_config(const ordered_json& cfg) {
  ensure_config_dir();
  write_file_atomically(paths().CONFIG_FILE, to_json_text(cfg), DATA_FILE_MODE, false);
}

// config.json as it is now; `fallback` when the file is missing or unusable,
// after an unusable one has been copied aside.
ordered_json current_file_or(const ordered_json& fallback) {
  const auto& file = paths().CONFIG_FILE;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return fallback;
  try {
    ordered_json parsed = parse_json_text(read_whole_file(file));
    if (parsed.is_object()) return parsed;
  } catch (const std::exception&) {
  }
  if (std::filesystem::is_regular_file(file, ec)) back_up_beside(file);
  return fallback;
}

}  // namespace

void save_config(const ordered_json& cfg) {
  std::lock_guard lock(save_mutex());
  write_config(cfg);
}

void save_config_value(const std::string& key, const ordered_json& value, const ordered_json& record) {
  std::lock_guard lock(save_mutex());
  ordered_json current = current_file_or(record);
  current[key] = value;
  write_config(current);
}

void remove_config_value(const std::string& key, const ordered_json& record) {
  std::lock_guard lock(save_mutex());
  ordered_json current = current_file_or(record);
  current.erase(key);
  write_config(current);
}

PasteSettings configured_paste_settings() {
  PasteSettings settings;
  ordered_json file;
  try {
    const auto& path = paths().CONFIG_FILE;
    if (!std::filesystem::exists(path)) return settings;
    file = parse_json_text(read_whole_file(path));
  } catch (const std::exception&) {
    return settings;  // reported where config.json is loaded
  }
  if (!file.is_object()) return settings;
  const auto chosen = file.find(PASTE_KEY_KEY);
  if (chosen != file.end() && chosen->is_string()) settings.paste_key = chosen->get<std::string>();
  const auto listed = file.find("terminal_window_classes");
  if (listed != file.end() && listed->is_array())
    for (const auto& entry : *listed)
      if (entry.is_string()) settings.terminal_classes.push_back(entry.get<std::string>());
  return settings;
}

ConfigRecord::ConfigRecord(ordered_json initial) : record_(std::move(initial)) {}

ordered_json ConfigRecord::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = record_.find(key);
  return it == record_.end() ? ordered_json() : *it;
}

std::string ConfigRecord::get_string(const std::string& key, const std::string& fallback) const {
  ordered_json value = get(key);
  return value.is_string() ? value.get<std::string>() : fallback;
}

long long ConfigRecord::get_int(const std::string& key, long long fallback) const {
  ordered_json value = get(key);
  return value.is_number_integer() ? value.get<long long>() : fallback;
}

bool ConfigRecord::get_bool(const std::string& key, bool fallback) const {
  ordered_json value = get(key);
  return value.is_boolean() ? value.get<bool>() : fallback;
}

void ConfigRecord::set(const std::string& key, ordered_json value) {
  std::lock_guard lock(mutex_);
  record_[key] = std::move(value);
}

ordered_json ConfigRecord::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void ConfigRecord::set_and_save(const std::string& key, ordered_json value) {
  std::lock_guard lock(mutex_);
  const bool existed = record_.contains(key);
  ordered_json old = existed ? record_[key] : ordered_json();
  record_[key] = std::move(value);
  try {
    save_config_value(key, record_[key], record_);
  } catch (...) {
    if (existed) record_[key] = std::move(old);
    else record_.erase(key);
    throw;
  }
}

void ConfigRecord::erase_and_save(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = record_.find(key);
  if (found == record_.end()) return;
  ordered_json old = *found;
  record_.erase(key);
  try {
    remove_config_value(key, record_);
  } catch (...) {
    record_[key] = std::move(old);
    throw;
  }
}

}  // namespace orlavo
