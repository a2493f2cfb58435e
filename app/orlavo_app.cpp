// Construction of the application object, the menu layout and the helpers
// that set the title icon and the status line.
#include "app/orlavo_app.h"

#include <thread>

#include "app/app_log.h"
#include "settings/atomic_file.h"
#include "settings/paths.h"

namespace orlavo {
namespace {

constexpr const char* RECORD_ITEM_TITLE = "按快捷鍵開始/停止錄音";
constexpr const char* CLEANUP_LABEL = "智能整理（去廢話）";

// The mark of a choice item: "● " when chosen (or switched on), two spaces otherwise.
std::string marked(const std::string& label, bool chosen) {
  return (chosen ? "● " : "  ") + label;
}

}  // namespace

OrlavoApp::OrlavoApp(Desktop& desktop, Timing timing)
    : desktop_(desktop), timing_(timing), cfg(_load_config_or_defaults()) {
  // `dictionary`, `recorder`, `transcriber` and the hotkey binding are set here,
  // in that order, once their subsystems are wired in.
  set_title(ICON_LOADING);
  // The record item's command, toggle_record, comes with the recording controller;
  // until then the item is shown disabled.
  record_item = &desktop_.status_bar.item(RECORD_ITEM_TITLE);
  status_item = &desktop_.status_bar.item(startup_notice_.empty() ? STATUS_LOADING : startup_notice_);
  desktop_.status_bar.remove_command(*status_item);
  _build_menu();
  std::thread([this] { _init_model(); }).detach();
  _start_kb();
}

ordered_json OrlavoApp::_load_config_or_defaults() {
  try {
    return load_config();
  } catch (const std::exception& error) {
    // The user's file is copied aside before any later save can replace it.
    std::error_code ec;
    std::filesystem::path backup;
    if (std::filesystem::is_regular_file(paths().CONFIG_FILE, ec)) backup = back_up_beside(paths().CONFIG_FILE);
    std::string log_text = std::string("Cannot load config.json (") + error.what() + "); running on the defaults";
    startup_notice_ = "⚠️ 無法讀取設定檔，已改用預設值";
    if (!backup.empty()) {
      log_text += ", the file was copied to " + backup.string();
      startup_notice_ += "（原檔已備份為 " + backup.filename().string() + "）";
    }
    log_line(log_text);
    return DEFAULT_CONFIG();
  }
}

void OrlavoApp::_build_menu() {
  StatusBar& bar = desktop_.status_bar;
  MenuItem& mode_menu = _build_mode_menu();
  MenuItem& hotkey_menu = _build_hotkey_menu();
  MenuItem& dict_menu = _build_dict_menu();
  MenuItem& cleanup_toggle = _build_cleanup_toggle();
  MenuItem& key_item = bar.item("設定 Groq API Key...", [this](MenuItem& item) { setup_groq_key(item); });
  // show_help and show_permissions arrive with the guides; until then both are disabled.
  MenuItem& help_item = bar.item("使用說明");
  MenuItem& permissions_item = bar.item("權限設定教學");
  MenuItem& quit_item = bar.item("離開", [this](MenuItem& item) { quit_app(item); });
  bar.set_menu({record_item, status_item, nullptr,
                &mode_menu, &hotkey_menu, &dict_menu, nullptr,
                &cleanup_toggle, &key_item, &help_item, &permissions_item, nullptr,
                &quit_item});
}

// The three submenus are filled by the mode, hotkey and dictionary features.
MenuItem& OrlavoApp::_build_mode_menu() { return desktop_.status_bar.submenu("模式"); }
MenuItem& OrlavoApp::_build_hotkey_menu() { return desktop_.status_bar.submenu("快捷鍵"); }
MenuItem& OrlavoApp::_build_dict_menu() { return desktop_.status_bar.submenu("字典"); }

MenuItem& OrlavoApp::_build_cleanup_toggle() {
  // _toggle_cleanup comes with the mode menu; until then the switch shows its
  // state but is disabled rather than pretending to work.
  return desktop_.status_bar.item(marked(CLEANUP_LABEL, cfg.get_bool("smart_cleanup", true)));
}

void OrlavoApp::_start_kb() {
  KeyListener& listener = desktop_.key_listener;
  try {
    listener.start([this](const KeyIdentity& key) { _kp(key); },
                   [this](const KeyIdentity& key) { _kr(key); });
    kb_listener = &listener;
  } catch (const std::exception& error) {
    log_line(std::string("Cannot start the key listener: ") + error.what());
  }
}

void OrlavoApp::set_title(const std::string& title) { desktop_.status_bar.set_title(title); }

void OrlavoApp::set_status(const std::string& text) { desktop_.status_bar.set_item_title(*status_item, text); }

}  // namespace orlavo
