#include "platform/vocabulary.h"

#include <initializer_list>

namespace orlavo {
namespace {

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

}  // namespace

std::string Vocabulary::usage_help_for(std::string_view hotkey) const {
  std::string help = usage_help;
  if (auto at = help.find(HOTKEY_PLACEHOLDER); at != std::string::npos)
    help.replace(at, HOTKEY_PLACEHOLDER.size(), hotkey);
  return help;
}

const Vocabulary MAC_VOCABULARY{
    .preset_labels{
        {"right_cmd", "右邊 ⌘ Cmd"},
        {"right_option", "右邊 ⌥ Option"},
        {"right_ctrl", "右邊 ⌃ Control"},
        {"right_shift", "右邊 ⇧ Shift"},
        {"option+space", "⌥ Option + 空白鍵"},
        {"ctrl+space", "⌃ Control + 空白鍵"},
        {"f5", "F5"},
        {"f6", "F6"},
        {"f7", "F7"},
        {"f8", "F8"},
    },
    .key_symbols{
        {"cmd", "⌘"},         {"command", "⌘"},      {"option", "⌥"},      {"alt", "⌥"},
        {"opt", "⌥"},         {"ctrl", "⌃"},         {"control", "⌃"},     {"shift", "⇧"},
        {"space", "空白鍵"},  {"right_cmd", "右⌘"},  {"right_option", "右⌥"},
        {"right_ctrl", "右⌃"}, {"right_shift", "右⇧"},
    },
    .key_code_names{
        {"vk_179", "🌐 Fn/Globe"},
        {"vk_63", "Fn"},
    },
    .usage_help = join_lines({
        "1. 按一下 {hotkey} 開始錄音，再按一下停止，文字自動輸入",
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
    }),
    .permission_guide = join_lines({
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
    }),
};

namespace {

// What a Wayland session allows, in the permission guide. No program may hear
// every key there, so the desktop's own shortcut runs `orlavo --toggle`; the
// paste keystroke needs the compositor's virtual-keyboard protocol.
const std::string LINUX_WAYLAND_GUIDE = join_lines({
    "【2. Wayland 桌面】",
    "   ① 程式無法監看所有按鍵：請在桌面的鍵盤快捷鍵設定",
    "      加入指令 orlavo --toggle（「快捷鍵」子選單有各桌面的寫法）",
    "   ② 支援模擬按鍵的桌面（sway、Hyprland 等）會自動按 Ctrl+V 貼上",
    "   ③ 其他桌面會把文字留在剪貼簿，狀態列會提示您按 Ctrl+V 貼上",
    "   ④ 選單的第一項「按快捷鍵開始/停止錄音」隨時都能用",
});

}  // namespace

const Vocabulary LINUX_VOCABULARY{
    .preset_labels{
        {"right_cmd", "右邊 Super"},
        {"right_option", "右邊 Alt"},
        {"right_ctrl", "右邊 Ctrl"},
        {"right_shift", "右邊 Shift"},
        {"option+space", "Alt + 空白鍵"},
        {"ctrl+space", "Ctrl + 空白鍵"},
        {"f5", "F5"},
        {"f6", "F6"},
        {"f7", "F7"},
        {"f8", "F8"},
    },
    .key_symbols{
        {"cmd", "Super"},           {"command", "Super"},     {"option", "Alt"},
        {"alt", "Alt"},             {"opt", "Alt"},           {"ctrl", "Ctrl"},
        {"control", "Ctrl"},        {"shift", "Shift"},       {"space", "空白鍵"},
        {"right_cmd", "右 Super"},  {"right_option", "右 Alt"}, {"right_ctrl", "右 Ctrl"},
        {"right_shift", "右 Shift"},
    },
    // X keycodes differ from keyboard to keyboard: none has a name of its own.
    .key_code_names{},
    .usage_help = join_lines({
        "1. 按一下 {hotkey} 開始錄音，再按一下停止，文字自動輸入",
        "",
        "2. 也可以點系統匣圖示，用選單第一項手動錄音",
        "",
        "3. 「快捷鍵」→「自訂快捷鍵」可改成任意按鍵",
        "",
        "4. 「字典」可新增專有名詞自動替換",
        "",
        "5. 辨識因網路或服務問題失敗時，選單最上方的「重試上一段錄音」會重新辨識；",
        "   「最近的聽寫」可再複製最近十段文字（都只存在記憶體裡）",
        "",
        "6. 「快捷鍵」→「按住說話」：按住快捷鍵說話，放開就停止",
        "",
        "X11 桌面不需要另外授權；Wayland 桌面的設定請見「權限設定教學」",
    }),
    .permission_guide = join_lines({
        "━━━━━ Linux 設定步驟 ━━━━━",
        "",
        "【1. X11 桌面】",
        "   不需要另外授權：快捷鍵在所有應用程式中有效，",
        "   文字以 Ctrl+V 貼上，終端機則用 Ctrl+Shift+V",
        "",
        LINUX_WAYLAND_GUIDE,
        "",
        "【3. 麥克風】",
        "   ① 錄音來自系統預設的輸入裝置",
        "      （PulseAudio／PipeWire 的預設來源）",
        "   ② 在系統的「聲音」設定選擇輸入裝置，並確認沒有靜音",
        "   ③ 不需要另外授權",
        "",
        "【4. 問題排查】",
        "   每次錄音與辨識的經過都記在 ~/.orlavo/debug.log",
    }),
};

}  // namespace orlavo
