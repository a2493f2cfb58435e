// The mode submenu, the cleanup switch and the two guides, whose texts are the
// desktop's own (Vocabulary).
#include <array>
#include <string_view>

#include "app/app_log.h"
#include "app/menu_mark.h"
#include "app/orlavo_app.h"
#include "hotkey/hotkey_names.h"
#include "hotkey/hotkey_spec.h"

namespace orlavo {
namespace {

struct ModeRow {
  std::string_view key;
  std::string_view label;
};

// The modes in menu order. The mode lasts for one run and is never saved.
constexpr std::array<ModeRow, 3> MODES{{
    {"typing", "打字模式"},
    {"meeting", "會議記錄"},
    {"summary", "摘要重點"},
}};

constexpr const char* CLEANUP_LABEL = "智能整理（去廢話）";

// A mode key's label; a key without a row stands for itself.
std::string mode_label(std::string_view mode_key) {
  for (const ModeRow& row : MODES)
    if (row.key == mode_key) return std::string(row.label);
  return std::string(mode_key);
}

}  // namespace

MenuItem& OrlavoApp::_build_mode_menu() {
  StatusBar& bar = desktop_.status_bar;
  MenuItem& menu = bar.submenu("模式");
  const std::string current = _mode.get();
  for (const ModeRow& row : MODES) {
    std::string key(row.key);
    bar.add(menu, bar.item(menu_mark(row.label, row.key == current),
                           [this, key](MenuItem&) { _set_mode(key); }));
  }
  mode_menu_ = &menu;
  return menu;
}

void OrlavoApp::_set_mode(const std::string& mode_key) {
  _mode.set(mode_key);
  const std::string label = mode_label(mode_key);
  set_status("模式：" + label);
  // Only this command retitles the mode items, so each one still shows its
  // own row's label: the items are the table's rows in order.
  StatusBar& bar = desktop_.status_bar;
  const std::vector<MenuItem*> items = bar.items(*mode_menu_);
  for (std::size_t i = 0; i < items.size() && i < MODES.size(); ++i)
    bar.set_item_title(*items[i], menu_mark(MODES[i].label, MODES[i].label == label));
}

MenuItem& OrlavoApp::_build_cleanup_toggle() {
  return desktop_.status_bar.item(menu_mark(CLEANUP_LABEL, cfg.get_bool("smart_cleanup", true)),
                                  [this](MenuItem& item) { _toggle_cleanup(item); });
}

void OrlavoApp::_toggle_cleanup(MenuItem& item) {
  const bool turned_on = !cfg.get_bool("smart_cleanup", true);
  try {
    // A failed save puts the old value back, so the record, the file and the
    // item keep agreeing and processing runs go on with the old value.
    cfg.set_and_save("smart_cleanup", turned_on);
  } catch (const std::exception& error) {
    log_line(std::string("Cannot save config.json: ") + error.what());
    set_status(std::string("⚠️ 無法儲存設定，智能整理維持") + (turned_on ? "關閉" : "開啟"));
    return;
  }
  desktop_.status_bar.set_item_title(item, menu_mark(CLEANUP_LABEL, turned_on));
  set_status(std::string("智能整理已") + (turned_on ? "開啟" : "關閉"));
}

void OrlavoApp::show_help(MenuItem&) {
  // A preset by its label; any other spec as it is written, not its display.
  const std::string spec = cfg.get_string("hotkey", "");
  const HotkeyOption* preset = find_hotkey_option(spec);
  const std::string hotkey = preset ? preset_label(*preset, desktop_.vocabulary) : spec;
  desktop_.status_bar.alert("Orlavo 使用說明", desktop_.vocabulary.usage_help_for(hotkey));
}

void OrlavoApp::show_permissions(MenuItem&) {
  desktop_.status_bar.alert("權限設定教學", desktop_.vocabulary.permission_guide);
}

}  // namespace orlavo
