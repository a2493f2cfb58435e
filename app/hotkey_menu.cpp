// The hotkey submenu: the presets, applying a new hotkey, and hotkey capture
// from the menu command to the key press that ends it.
#include <memory>
#include <system_error>

#include "app/app_log.h"
#include "app/menu_mark.h"
#include "app/one_shot_timer.h"
#include "app/orlavo_app.h"
#include "hotkey/hotkey_names.h"
#include "hotkey/hotkey_spec.h"

namespace orlavo {
namespace {

constexpr const char* CUSTOM_HOTKEY_TITLE = "自訂快捷鍵...";
constexpr const char* ICON_CAPTURE = "⌨️";
constexpr const char* STATUS_CAPTURE_PREPARING = "⌨️ 準備中...請稍候";
constexpr const char* STATUS_CAPTURE_ON = "⌨️ 請按下你要的按鍵...（Esc 取消）";
constexpr const char* RECORD_ITEM_CAPTURING = "（等待按鍵中...）";
constexpr const char* RECORD_ITEM_AFTER_CAPTURE = "按住錄音（或用快捷鍵）";

// Where the desktop's own shortcut runs the toggle command: how to bind one on
// each desktop, and what a click on the line copies.
struct ShortcutGuide {
  const char* desktop;
  const char* how;
  const char* copied;
};
constexpr const char* SHORTCUT_GUIDE_TITLE = "在桌面的快捷鍵設定中執行 orlavo --toggle（點一下複製）：";
constexpr ShortcutGuide SHORTCUT_GUIDES[] = {
    {"sway", "bindsym --release Alt_R exec orlavo --toggle", "bindsym --release Alt_R exec orlavo --toggle"},
    {"Hyprland", "bindr = ALT, Alt_R, exec, orlavo --toggle", "bindr = ALT, Alt_R, exec, orlavo --toggle"},
    {"GNOME", "設定 → 鍵盤 → 自訂快捷鍵，指令 orlavo --toggle", "orlavo --toggle"},
    {"KDE", "系統設定 → 快捷鍵 → 新增 → 指令，指令 orlavo --toggle", "orlavo --toggle"},
};

constexpr const char* HOLD_SWITCH_LABEL = "按住說話";

constexpr const char* DESKTOP_BINDING_PENDING = "桌面快捷鍵：準備中...";
constexpr const char* METHODS_PENDING = "正在詢問桌面支援哪些快捷鍵方式...";
constexpr const char* EVDEV_SWITCH_LABEL = "直接讀取鍵盤（可單按右 Alt）";
constexpr const char* EVDEV_CONFIRM_TITLE = "直接讀取鍵盤";
constexpr const char* EVDEV_CONFIRM_MESSAGE =
    "開啟後，Orlavo 會直接讀取 /dev/input 下的鍵盤，讓單按右 Alt 在任何桌面都能當快捷鍵。\n"
    "\n"
    "這需要把你的帳號加入 input 群組（sudo usermod -aG input $USER，然後重新登入）。"
    "請注意：input 群組的程式可以讀取你按下的每一個按鍵，包括密碼。\n"
    "\n"
    "重新啟動 Orlavo 後生效。";

}  // namespace

void OrlavoApp::_add_evdev_switch(MenuItem& menu) {
  StatusBar& bar = desktop_.status_bar;
  bar.add_separator(menu);
  bar.add(menu, bar.item(menu_mark(EVDEV_SWITCH_LABEL, cfg.get_bool(EVDEV_SWITCH_KEY, false)),
                         [this](MenuItem& item) { _toggle_evdev(item); }));
}

// Stored once changed, so the configuration file of a user who never touches
// it stays as it was.
void OrlavoApp::_add_hold_switch(MenuItem& menu) {
  StatusBar& bar = desktop_.status_bar;
  bar.add_separator(menu);
  bar.add(menu, bar.item(menu_mark(HOLD_SWITCH_LABEL, cfg.get_bool(HOLD_TO_TALK_KEY, false)),
                         [this](MenuItem& item) { _toggle_hold_to_talk(item); }));
}

void OrlavoApp::_toggle_hold_to_talk(MenuItem& item) {
  const bool on = !cfg.get_bool(HOLD_TO_TALK_KEY, false);
  if (!_save_setting(HOLD_TO_TALK_KEY, on)) return;
  desktop_.status_bar.set_item_title(item, menu_mark(HOLD_SWITCH_LABEL, on));
  if (!on) set_status("已關閉按住說話");
  else if (binding.load()->single_mod || desktop_.session.hotkey_by_portal)
    set_status("已開啟按住說話：按住快捷鍵說話，放開即停止");
  else set_status("已開啟按住說話（只適用於單一按鍵的快捷鍵）");
}

void OrlavoApp::_toggle_evdev(MenuItem& item) {
  StatusBar& bar = desktop_.status_bar;
  const bool on = !cfg.get_bool(EVDEV_SWITCH_KEY, false);
  if (on && !bar.confirm(EVDEV_CONFIRM_TITLE, EVDEV_CONFIRM_MESSAGE, "開啟", "取消")) return;
  if (!_save_setting(EVDEV_SWITCH_KEY, on)) return;
  bar.set_item_title(item, menu_mark(EVDEV_SWITCH_LABEL, on));
  set_status(on ? "已開啟直接讀取鍵盤：重新啟動 Orlavo 後生效" : "已關閉直接讀取鍵盤：重新啟動 Orlavo 後生效");
}

void OrlavoApp::_build_shortcut_guide(MenuItem& menu) {
  StatusBar& bar = desktop_.status_bar;
  bar.add(menu, bar.item(SHORTCUT_GUIDE_TITLE));
  for (const ShortcutGuide& guide : SHORTCUT_GUIDES) {
    std::string copied = guide.copied;
    // A program started from the build tree is not on PATH: the line names it by its path.
    const std::string plain = "orlavo --toggle";
    if (const auto at = copied.find(plain); at != std::string::npos)
      copied.replace(at, plain.size(), desktop_.session.toggle_command);
    bar.add(menu, bar.item(std::string(guide.desktop) + "：" + guide.how, [this, copied](MenuItem&) {
      try {
        desktop_.clipboard_command.copy(copied);
        set_status("已複製：" + copied);
      } catch (const std::exception& error) {
        log_line(std::string("Cannot copy the shortcut line: ") + error.what());
        set_status("⚠️ 無法複製，請自行輸入：" + copied);
      }
    }));
  }
}

MenuItem& OrlavoApp::_build_hotkey_menu() {
  StatusBar& bar = desktop_.status_bar;
  MenuItem& menu = bar.submenu("快捷鍵");
  hotkey_menu_ = &menu;
  if (desktop_.session.later) {
    // Filled once the desktop has chosen how keys reach Orlavo.
    methods_pending_item_ = &bar.item(METHODS_PENDING);
    bar.add(menu, *methods_pending_item_);
  } else {
    _fill_hotkey_menu(menu);
  }
  return menu;
}

void OrlavoApp::_fill_hotkey_menu(MenuItem& menu) {
  StatusBar& bar = desktop_.status_bar;
  if (desktop_.session.hotkey_by_portal) {
    // The desktop binds the keys in a dialog of its own; this item shows them.
    desktop_binding_item_ = &bar.item(DESKTOP_BINDING_PENDING);
    bar.add(menu, *desktop_binding_item_);
    _add_hold_switch(menu);
    if (desktop_.session.offers_evdev_switch) _add_evdev_switch(menu);
    return;
  }
  if (desktop_.session.hotkey_by_desktop_shortcut) {
    _build_shortcut_guide(menu);
    if (desktop_.session.offers_evdev_switch) _add_evdev_switch(menu);
    return;
  }
  const std::string configured = cfg.get_string("hotkey", "");
  for (const HotkeyOption& option : HOTKEY_OPTIONS) {
    std::string spec(option.spec);
    bar.add(menu, bar.item(menu_mark(preset_label(option, desktop_.vocabulary), option.spec == configured),
                           [this, spec](MenuItem&) { _set_hotkey(spec); }));
  }
  bar.add_separator(menu);
  bar.add(menu, bar.item(CUSTOM_HOTKEY_TITLE, [this](MenuItem& item) { _custom_hotkey(item); }));
  // Built once: this item keeps showing the hotkey the program started with.
  if (!find_hotkey_option(configured)) bar.add(menu, bar.item("● 目前：" + _hotkey_display(configured)));
  _add_hold_switch(menu);
  if (desktop_.session.offers_evdev_switch) _add_evdev_switch(menu);
}

std::string OrlavoApp::_hotkey_display(const std::string& spec) const {
  return hotkey_display(spec, desktop_.vocabulary);
}

void OrlavoApp::_set_hotkey(const std::string& spec) {
  std::lock_guard lock(hotkey_change_mutex_);
  const std::string previous = cfg.get_string("hotkey", "");
  try {
    // A failed save puts the old spec back: the record, the file, the
    // binding and the marks all keep the hotkey that still works.
    cfg.set_and_save("hotkey", spec);
  } catch (const std::exception& error) {
    log_line(std::string("Cannot save config.json: ") + error.what());
    set_status("⚠️ 無法儲存設定，快捷鍵維持：" + _hotkey_display(previous));
    return;
  }
  binding.store(parse_hotkey(spec));
  StatusBar& bar = desktop_.status_bar;
  for (const HotkeyOption& option : HOTKEY_OPTIONS) {
    // The item is known by the title it was created with, marked or not.
    const std::string label = preset_label(option, desktop_.vocabulary);
    MenuItem* item = bar.find(hotkey_menu_, menu_mark(label, true));
    if (!item) item = bar.find(hotkey_menu_, menu_mark(label, false));
    if (item) bar.set_item_title(*item, menu_mark(label, option.spec == spec));
  }
  set_status("快捷鍵已改為：" + _hotkey_display(spec));
}

void OrlavoApp::_custom_hotkey(MenuItem&) {
  set_title(ICON_CAPTURE);
  set_status(STATUS_CAPTURE_PREPARING);
  desktop_.status_bar.set_item_title(*record_item, RECORD_ITEM_CAPTURING);
  // Capture starts once the menu has closed, so the click that chose this
  // item is never taken for the new hotkey. Every timer that fires switches
  // capture on, even when choosing the item again started another one.
  try {
    OneShotTimer(background_, timing_.capture_delay, [this] { _activate_capture(); }).start();
  } catch (const std::system_error& error) {
    log_line(std::string("Cannot start the capture timer: ") + error.what());
    _cancel_capture();
  }
}

void OrlavoApp::_activate_capture() {
  _capturing_hotkey = true;
  set_status(STATUS_CAPTURE_ON);
}

void OrlavoApp::_capture_press(const KeyIdentity& key) {
  // Runs on the listener thread: nothing may escape and stop the listener.
  try {
    const CaptureStep step = capture_key(key);
    switch (step.kind) {
      case CaptureStep::Kind::cancel: _cancel_capture(); break;
      case CaptureStep::Kind::finish: _finish_capture(step.spec); break;
      case CaptureStep::Kind::refuse: set_status(capture_refused_text(step.spec, desktop_.vocabulary)); break;
      case CaptureStep::Kind::wait: break;
    }
  } catch (const std::exception& error) {
    log_line(std::string("Hotkey capture failed: ") + error.what());
  }
}

void OrlavoApp::_finish_capture(const std::string& spec) {
  _capturing_hotkey = false;
  // When the save fails, the status line says so and the old hotkey stays;
  // capture has ended either way, so the capture texts go.
  _set_hotkey(spec);
  desktop_.status_bar.set_item_title(*record_item, RECORD_ITEM_AFTER_CAPTURE);
  set_title(_model_ready ? ICON_READY : ICON_LOADING);
}

void OrlavoApp::_cancel_capture() {
  _capturing_hotkey = false;
  desktop_.status_bar.set_item_title(*record_item, RECORD_ITEM_AFTER_CAPTURE);
  set_status("已取消，維持：" + _hotkey_display(cfg.get_string("hotkey", "")));
  set_title(_model_ready ? ICON_READY : ICON_LOADING);
}

}  // namespace orlavo
