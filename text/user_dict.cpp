#include "text/user_dict.h"

#include <filesystem>
#include <mutex>

#include "base/atomic_file.h"
#include "settings/debug_log.h"
#include "base/json_text.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

std::string backup_note(const std::filesystem::path& backup) {
  return backup.empty() ? "it could not be backed up" : "backed up to " + backup.string();
}

std::string backup_mark(const std::filesystem::path& backup) {
  return backup.empty() ? "（備份失敗）" : "（已備份）";
}

LoadedDict unusable_file(const std::string& why) {
  auto backup = back_up_beside(paths().DICT_FILE).copy;
  return {Dictionary{}, "狀態：字典檔無法使用" + backup_mark(backup) + "，目前使用空字典",
          stamped("dictionary.json unusable (" + why + "); " + backup_note(backup) +
                  "; running with an empty dictionary\n")};
}

LoadedDict read_dict_file() {
  std::string content;
  ordered_json parsed;
  try {
    content = read_whole_file(paths().DICT_FILE);
  } catch (const std::exception& e) {
    return unusable_file(e.what());
  }
  try {
    parsed = parse_json_text(content);
  } catch (const std::exception& e) {
    return unusable_file(std::string("not JSON: ") + e.what());
  }
  if (!parsed.is_object()) return unusable_file("not a JSON object");

  LoadedDict loaded;
  int skipped = 0;
  for (auto& [key, value] : parsed.items()) {
    if (value.is_string())
      loaded.dictionary[key] = value.get<std::string>();
    else
      ++skipped;
  }
  if (skipped > 0) {
    auto backup = back_up_beside(paths().DICT_FILE).copy;
    loaded.status = "狀態：字典檔有 " + std::to_string(skipped) + " 組的值不是文字，已略過" + backup_mark(backup);
    loaded.log = stamped("dictionary.json: " + std::to_string(skipped) +
                         " entries whose value is not a string were skipped; " + backup_note(backup) + "\n");
  }
  return loaded;
}

}  // namespace

LoadedDict load_dict() {
  try {
    ensure_config_dir();
    std::error_code ec;
    if (std::filesystem::exists(paths().DICT_FILE, ec) || ec) return read_dict_file();
    save_dict(DEFAULT_DICT());
    return {DEFAULT_DICT(), {}, {}};
  } catch (const std::exception& e) {
    // The data directory or the new file could not be made: the defaults still serve.
    return {DEFAULT_DICT(), "狀態：無法建立字典檔，目前使用預設字典",
            stamped(std::string("dictionary.json could not be written (") + e.what() +
                    "); running with the default dictionary\n")};
  }
}

void save_dict(const Dictionary& dictionary) {
  static std::mutex save_mutex;
  std::lock_guard lock(save_mutex);
  ensure_config_dir();
  ordered_json object = ordered_json::object();
  for (const auto& [key, value] : dictionary) object[key] = value;
  write_file_atomically(paths().DICT_FILE, to_json_text(object), DATA_FILE_MODE, false);
}

}  // namespace orlavo
