// The mode submenu, the cleanup switch and the two guides.
#include <array>
#include <string_view>

#include "app/app_log.h"
#include "app/menu_mark.h"
#include "app/orlavo_app.h"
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

std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) text += '\n';
    first = false;
    text += line;
  }
  return text;
}

const std::string PERMISSIONS_MESSAGE = join_lines({
    "━━━━━ macOS 設定步驟 ━━━━━",
    "",
    "Orlavo 需要兩個權限才能正常運作：",
    "",
    "【1. 輔助使用（必要 — 讓快捷鍵能全域生效）】",
    "   ① 打開「系統設定」",
    "   ② 點「隱私權與安全性」",
    "   ③ 左側選「輔助使用」",
    "   ④ 按左下角「+」按鈕",
    "   ⑤ 到「應用程式」資料夾找到 Orlavo",
    "   ⑥ 點「打開」並確認開關是開啟的",
    "",
    "【2. 麥克風（必要 — 讓 App 能錄音）】",
    "   ① 打開「系統設定」",
    "   ② 點「隱私權與安全性」",
    "   ③ 左側選「麥克風」",
    "   ④ 找到 Orlavo，確認開關是開啟的",
    "   （首次錄音時系統會自動跳出詢問）",
    "",
    "設定完成後，請重新啟動 Orlavo。",
    "",
    "━━━━━ Windows 設定步驟 ━━━━━",
    "",
    "【1. 麥克風權限】",
    "   ① 按 Win + I 打開「設定」",
    "   ② 點「隱私與安全性」",
    "   ③ 點「麥克風」",
    "   ④ 確認「麥克風存取」是開啟的",
    "   ⑤ 確認「允許應用程式存取麥克風」是開啟的",
    "",
    "【2. 以系統管理員執行（如快捷鍵無效）】",
    "   ① 右鍵點擊 Orlavo",
    "   ② 選「以系統管理員身分執行」",
    "   ③ 或在「內容 → 相容性」勾選「以系統管理員身分執行」",
    "",
    "Windows 不需要額外的輔助使用權限，",
    "快捷鍵通常直接就能全域生效。",
});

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
  const std::string spec = cfg.get_string("hotkey", "");
  const HotkeyOption* preset = find_hotkey_option(spec);
  const std::string hotkey = preset ? std::string(preset->label) : spec;
  desktop_.status_bar.alert("Orlavo 使用說明",
                            join_lines({
                                "1. 按一下 " + hotkey + " 開始錄音，再按一下停止，文字自動輸入",
                                "",
                                "2. 也可以點選單列圖示手動錄音",
                                "",
                                "3. 「快捷鍵」→「自訂快捷鍵」可改成任意按鍵",
                                "",
                                "4. 「字典」可新增專有名詞自動替換",
                                "",
                                "5. 「模型」可切換辨識品質",
                                "",
                                "需要在「系統設定 → 隱私權與安全性 → 輔助使用」允許",
                            }));
}

void OrlavoApp::show_permissions(MenuItem&) { desktop_.status_bar.alert("權限設定教學", PERMISSIONS_MESSAGE); }

}  // namespace orlavo
