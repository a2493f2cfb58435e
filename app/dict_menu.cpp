// The dictionary submenu: adding, removing and listing user dictionary entries.
#include <string>

#include "app/app_log.h"
#include "app/orlavo_app.h"
#include "base/unicode.h"
#include "text/user_dict.h"

namespace orlavo {
namespace {

// The removal dialog shows this many characters of the list at most.
constexpr std::size_t REMOVAL_LIST_LIMIT = 500;

}  // namespace

MenuItem& OrlavoApp::_build_dict_menu() {
  StatusBar& bar = desktop_.status_bar;
  MenuItem& menu = bar.submenu("字典");
  bar.add(menu, bar.item("新增詞彙...", [this](MenuItem& item) { dict_add(item); }));
  bar.add(menu, bar.item("刪除詞彙...", [this](MenuItem& item) { dict_remove(item); }));
  bar.add(menu, bar.item("列出全部...", [this](MenuItem& item) { dict_list(item); }));
  bar.add_separator(menu);
  std::size_t count;
  {
    std::lock_guard lock(dictionary_mutex);
    count = dictionary.size();
  }
  // The start-up count; never retitled afterwards.
  bar.add(menu, bar.item("共 " + std::to_string(count) + " 組"));
  return menu;
}

Dictionary OrlavoApp::_dictionary_copy() {
  std::lock_guard lock(dictionary_mutex);
  return dictionary;
}

bool OrlavoApp::_change_dictionary(const std::function<bool(Dictionary&)>& change) {
  // The lock is held across the save, so a processing run never copies a
  // change that a failed save is about to take back.
  std::lock_guard lock(dictionary_mutex);
  Dictionary before = dictionary;
  if (!change(dictionary)) return true;
  try {
    save_dict(dictionary);
    return true;
  } catch (const std::exception& error) {
    dictionary = std::move(before);
    log_line(std::string("Cannot save dictionary.json: ") + error.what());
    return false;
  }
}

void OrlavoApp::dict_add(MenuItem&) {
  const TextEntryResult answer = desktop_.status_bar.text_entry(
      {"新增字典詞彙", "格式：辨識可能出現的詞,要替換成的詞\n例如：卡倫德,KALUNDE", "", "新增", "取消", 320, 25});
  const std::string text = strip_white_space(answer.text);
  const std::size_t comma = text.find(',');  // the full-width "，" is no separator
  if (!answer.ok || comma == std::string::npos) return;
  const std::string from = strip_white_space(std::string_view(text).substr(0, comma));
  const std::string to = strip_white_space(std::string_view(text).substr(comma + 1));
  if (from.empty() || to.empty()) return;
  const bool saved = _change_dictionary([&](Dictionary& d) {
    d[from] = to;  // an existing key keeps its place
    return true;
  });
  set_status((saved ? "已新增：" : "⚠️ 無法儲存字典，未新增：") + from + " → " + to);
}

void OrlavoApp::dict_remove(MenuItem&) {
  const Dictionary shown = _dictionary_copy();
  if (shown.empty()) {
    set_status("字典是空的");
    return;
  }
  std::string list;
  int number = 0;
  for (const auto& [from, to] : shown) {
    if (number > 0) list += '\n';
    list += std::to_string(++number) + ". " + from + " → " + to;
  }
  const TextEntryResult answer = desktop_.status_bar.text_entry(
      {"刪除字典詞彙", "輸入要刪除的「辨識詞」：\n\n" + first_code_points(list, REMOVAL_LIST_LIMIT), "", "刪除",
       "取消", 320, 25});
  const std::string key = strip_white_space(answer.text);
  if (!answer.ok || key.empty()) return;
  // The entry is named by its key, exactly as written; a list number is just text.
  bool found = false;
  const bool saved = _change_dictionary([&](Dictionary& d) {
    found = d.erase(key) > 0;
    return found;
  });
  if (!found) set_status("找不到：" + key);
  else if (saved) set_status("已刪除：" + key);
  else set_status("⚠️ 無法儲存字典，未刪除：" + key);
}

void OrlavoApp::dict_list(MenuItem&) {
  const Dictionary shown = _dictionary_copy();
  if (shown.empty()) {
    desktop_.status_bar.alert("字典", "字典是空的");
    return;
  }
  std::string list;
  for (const auto& [from, to] : shown) {
    if (!list.empty()) list += '\n';
    list += "• " + from + " → " + to;
  }
  desktop_.status_bar.alert("字典（" + std::to_string(shown.size()) + " 組）", list);
}

}  // namespace orlavo
