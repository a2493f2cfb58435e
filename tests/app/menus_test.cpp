// The mode menu, the cleanup switch, the guides, the hotkey menu with hotkey
// capture, and the dictionary menu, on the fake desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/orlavo_app.h"
#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "base/json_text.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"
#include "base/unicode.h"

namespace orlavo {
namespace {

using testing::read_file;
using testing::write_file;

const std::string NO_KEY_STATUS = "⚠️ 請先設定 Groq API Key";
const std::string CAPTURE_ON = "⌨️ 請按下你要的按鍵...（Esc 取消）";
const std::string AFTER_CAPTURE = "按住錄音（或用快捷鍵）";

// The preset specs in menu order, with their labels on a Mac and on a PC.
struct Preset {
  std::string spec;
  std::string on_mac;
  std::string on_pc;
};
const std::vector<Preset> PRESETS = {
    {"right_cmd", "右邊 ⌘ Cmd", "右邊 Super"},
    {"right_option", "右邊 ⌥ Option", "右邊 Alt"},
    {"right_ctrl", "右邊 ⌃ Control", "右邊 Ctrl"},
    {"right_shift", "右邊 ⇧ Shift", "右邊 Shift"},
    {"option+space", "⌥ Option + 空白鍵", "Alt + 空白鍵"},
    {"ctrl+space", "⌃ Control + 空白鍵", "Ctrl + 空白鍵"},
    {"f5", "F5", "F5"}, {"f6", "F6", "F6"}, {"f7", "F7", "F7"}, {"f8", "F8", "F8"},
};

// The hotkey submenu as the user sees it when `chosen` is the current spec.
std::vector<std::string> hotkey_titles(const std::string& chosen, std::optional<std::string> current_item = {},
                                       const Vocabulary& vocabulary = MAC_VOCABULARY) {
  std::vector<std::string> titles;
  for (const Preset& preset : PRESETS)
    titles.push_back((preset.spec == chosen ? "● " : "  ") +
                     (&vocabulary == &MAC_VOCABULARY ? preset.on_mac : preset.on_pc));
  titles.push_back("---");
  titles.push_back("自訂快捷鍵...");
  if (current_item) titles.push_back(*current_item);
  titles.push_back("---");
  titles.push_back("  按住說話");
  return titles;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') lines.emplace_back();
    else lines.back() += c;
  }
  return lines;
}

// One run of the application on the fake desktop, with config.json and
// dictionary.json written beforehand when given. Lives inside a TempHome.
class Session {
 public:
  explicit Session(std::optional<std::string> config = {}, std::optional<std::string> dictionary = {},
                   Timing timing = fast_capture(), const Vocabulary& vocabulary = MAC_VOCABULARY)
      : desktop(fake.desktop(vocabulary)) {
    std::filesystem::create_directories(paths().CONFIG_DIR);
    if (config) write_file(paths().CONFIG_FILE, *config);
    if (dictionary) write_file(paths().DICT_FILE, *dictionary);
    app = std::make_unique<OrlavoApp>(desktop, timing);
    EXPECT_TRUE(bar().wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 30.0))
        << "the readiness check never ended";
  }

  static Timing fast_capture() {
    Timing timing;
    timing.capture_delay = Seconds{0.02};
    return timing;
  }

  fake::FakeStatusBar& bar() { return fake.status_bar; }
  std::string status() { return bar().item_title(*app->status_item); }
  std::string record_item() { return bar().item_title(*app->record_item); }
  MenuItem& top(const std::string& first_title) {
    MenuItem* item = bar().find(nullptr, first_title);
    if (!item) throw std::runtime_error("no menu item " + first_title);
    return *item;
  }
  MenuItem& in(const std::string& submenu, const std::string& first_title) {
    MenuItem* item = bar().find(&top(submenu), first_title);
    if (!item) throw std::runtime_error("no item " + first_title + " in " + submenu);
    return *item;
  }
  std::vector<std::string> titles(const std::string& submenu) { return bar().submenu_titles(top(submenu)); }
  void choose(const std::string& submenu, const std::string& first_title) { bar().click(in(submenu, first_title)); }

  // Chooses "自訂快捷鍵..." and waits until capture is on.
  void start_capture() {
    choose("快捷鍵", "自訂快捷鍵...");
    ASSERT_TRUE(wait_for_capture()) << "capture never began";
  }

  // Whether the capture timer has fired and finished its texts, within 30 s.
  bool wait_for_capture() {
    for (int i = 0; i < 3000; ++i) {
      if (app->_capturing_hotkey && status() == CAPTURE_ON) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string saved(const std::string& key) {
    ordered_json value = parse_json_text(read_file(paths().CONFIG_FILE))[key];
    return value.dump();
  }

  fake::FakeDesktop fake;
  Desktop desktop;
  std::unique_ptr<OrlavoApp> app;
};

// A directory where the file belongs: the atomic replace cannot rename over it.
void make_unsavable(const std::filesystem::path& file) {
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "inside");
}

void use_environment_key(const std::string& key) {
  ::setenv("GROQ_API_KEY", key.c_str(), 1);
  init_key_cache_from_environment();
}

// ---- Mode menu ----

TEST(ModeMenu, MarkAndStatusFollowEachChoice) {
  testing::TempHome home;
  Session s;
  EXPECT_EQ(s.titles("模式"), (std::vector<std::string>{"● 打字模式", "  會議記錄", "  摘要重點"}));
  struct Step {
    const char* item;  // the title it was created with
    const char* mode;
    const char* status;
    std::vector<std::string> titles;
  } steps[] = {
      {"  會議記錄", "meeting", "模式：會議記錄", {"  打字模式", "● 會議記錄", "  摘要重點"}},
      {"  會議記錄", "meeting", "模式：會議記錄", {"  打字模式", "● 會議記錄", "  摘要重點"}},
      {"  摘要重點", "summary", "模式：摘要重點", {"  打字模式", "  會議記錄", "● 摘要重點"}},
      {"● 打字模式", "typing", "模式：打字模式", {"● 打字模式", "  會議記錄", "  摘要重點"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.mode);
    s.choose("模式", step.item);
    EXPECT_EQ(s.app->_mode.get(), step.mode);
    EXPECT_EQ(s.status(), step.status);
    EXPECT_EQ(s.titles("模式"), step.titles);
  }
  s.app->_set_mode("dictation");  // a key without a row stands for itself and marks nothing
  EXPECT_EQ(s.status(), "模式：dictation");
  EXPECT_EQ(s.titles("模式"), (std::vector<std::string>{"  打字模式", "  會議記錄", "  摘要重點"}));
}

// ---- Cleanup switch ----

TEST(CleanupSwitch, EachClickFlipsSavesRetitlesAndReports) {
  struct Case {
    const char* name;
    const char* config;
    bool on_at_start;
  } cases[] = {
      {"on", R"({"smart_cleanup": true})", true},
      {"missing", R"({"hotkey": "right_option"})", true},
      {"off", R"({"smart_cleanup": false})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    Session s(c.config);
    const std::string created = std::string(c.on_at_start ? "● " : "  ") + "智能整理（去廢話）";
    MenuItem& toggle = s.top(created);
    for (bool on : {!c.on_at_start, c.on_at_start}) {
      s.bar().click(toggle);
      EXPECT_EQ(s.saved("smart_cleanup"), on ? "true" : "false");
      EXPECT_EQ(s.app->cfg.get_bool("smart_cleanup", !on), on);
      EXPECT_EQ(s.bar().item_title(toggle), std::string(on ? "● " : "  ") + "智能整理（去廢話）");
      EXPECT_EQ(s.status(), std::string("智能整理已") + (on ? "開啟" : "關閉"));
    }
  }
}

TEST(CleanupSwitch, FailedSaveKeepsRecordFileAndItemTogetherAndSaysSo) {
  testing::TempHome home;
  Session s(R"({"smart_cleanup": true})");
  make_unsavable(paths().CONFIG_FILE);
  MenuItem& toggle = s.top("● 智能整理（去廢話）");
  s.bar().click(toggle);
  EXPECT_EQ(s.status(), "⚠️ 無法儲存設定，智能整理維持開啟");
  EXPECT_TRUE(s.app->cfg.get_bool("smart_cleanup", false)) << "processing runs go on with the saved value";
  EXPECT_EQ(s.bar().item_title(toggle), "● 智能整理（去廢話）");
  EXPECT_NE(read_file(paths().DEBUG_LOG).find("Cannot save config.json"), std::string::npos);
}

// ---- Character forms and full-width punctuation ----

std::vector<std::string> text_form_titles(int chosen) {
  const char* labels[] = {"臺灣字形（s2tw）", "臺灣字形與用語（s2twp）", "OpenCC 標準字形（s2t）"};
  std::vector<std::string> titles;
  for (int i = 0; i < 3; ++i) titles.push_back((i == chosen ? "● " : "  ") + std::string(labels[i]));
  return titles;
}

TEST(TextFormMenu, TheDefaultWritesNothingAndEachOtherChoiceIsSavedMarkedAndReported) {
  testing::TempHome home;
  Session s;
  const std::string first_file = read_file(paths().CONFIG_FILE);
  EXPECT_EQ(s.titles("繁體字形"), text_form_titles(0));
  s.choose("繁體字形", "● 臺灣字形（s2tw）");
  EXPECT_EQ(s.status(), "繁體字形：臺灣字形（s2tw）");
  EXPECT_EQ(read_file(paths().CONFIG_FILE), first_file) << "the default is no change";

  struct Step {
    const char* item;  // the title it was created with
    const char* saved;
    int chosen;
    const char* status;
  } steps[] = {
      {"  臺灣字形與用語（s2twp）", "\"s2twp\"", 1, "繁體字形：臺灣字形與用語（s2twp）"},
      {"  OpenCC 標準字形（s2t）", "\"s2t\"", 2, "繁體字形：OpenCC 標準字形（s2t）"},
      {"● 臺灣字形（s2tw）", "\"s2tw\"", 0, "繁體字形：臺灣字形（s2tw）"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.saved);
    s.choose("繁體字形", step.item);
    EXPECT_EQ(s.saved("conversion"), step.saved);
    EXPECT_EQ(s.app->cfg.get_string("conversion", ""), parse_json_text(step.saved).get<std::string>());
    EXPECT_EQ(s.titles("繁體字形"), text_form_titles(step.chosen));
    EXPECT_EQ(s.status(), step.status);
  }
}

TEST(TextFormMenu, AValueThatNamesNoConversionCountsAsTheDefaultAndIsLogged) {
  testing::TempHome home;
  Session s(R"({"conversion": "s2hk"})");
  EXPECT_EQ(s.titles("繁體字形"), text_form_titles(0));
  EXPECT_EQ(configured_conversion(s.app->cfg), Conversion::s2tw);
  EXPECT_NE(read_file(paths().DEBUG_LOG).find(R"(config.json: "conversion" is "s2hk", which names no conversion; using s2tw)"),
            std::string::npos);
  s.choose("繁體字形", "● 臺灣字形（s2tw）");
  EXPECT_EQ(s.saved("conversion"), "\"s2tw\"") << "choosing it puts a valid value in place";
}

TEST(TextFormMenu, FailedSaveKeepsTheConversionAndSaysSo) {
  testing::TempHome home;
  Session s;
  make_unsavable(paths().CONFIG_FILE);
  s.choose("繁體字形", "  臺灣字形與用語（s2twp）");
  EXPECT_EQ(s.status(), "⚠️ 無法儲存設定");
  EXPECT_EQ(configured_conversion(s.app->cfg), Conversion::s2tw);
  EXPECT_EQ(s.titles("繁體字形"), text_form_titles(0));
}

TEST(FullwidthSwitch, OffUntilClickedThenEachClickFlipsSavesRetitlesAndReports) {
  testing::TempHome home;
  Session s;
  MenuItem& toggle = s.top("  全形標點");
  EXPECT_EQ(s.saved("fullwidth_punctuation"), "null") << "not written before it changes";
  for (bool on : {true, false}) {
    s.bar().click(toggle);
    EXPECT_EQ(s.saved("fullwidth_punctuation"), on ? "true" : "false");
    EXPECT_EQ(s.app->cfg.get_bool("fullwidth_punctuation", !on), on);
    EXPECT_EQ(s.bar().item_title(toggle), std::string(on ? "● " : "  ") + "全形標點");
    EXPECT_EQ(s.status(), std::string("全形標點已") + (on ? "開啟" : "關閉"));
  }
  make_unsavable(paths().CONFIG_FILE);
  s.bar().click(toggle);
  EXPECT_EQ(s.status(), "⚠️ 無法儲存設定");
  EXPECT_FALSE(s.app->cfg.get_bool("fullwidth_punctuation", true));
  EXPECT_EQ(s.bar().item_title(toggle), "  全形標點");
}

// ---- Guides ----

// What a Mac says and a PC keyboard's desktop must not.
const char* const MAC_WORDS[] = {"⌘", "⌥", "⌃", "⇧", "Option", "Cmd", "Control",
                                 "macOS", "系統設定", "輔助使用", "選單列"};

void expect_no_mac_words(const std::string& text) {
  for (const char* word : MAC_WORDS) EXPECT_EQ(text.find(word), std::string::npos) << word << " in:\n" << text;
}

// The help begins with the hotkey in the desktop's own words: a preset's
// label, or else the spec itself. On a Mac the whole text is fixed; on Linux
// it speaks of PC keys and points to the permission guide.
TEST(Guides, UsageHelpNamesThePresetLabelOrTheSpecItself) {
  struct Case {
    const Vocabulary& vocabulary;
    const char* spec;
    const char* shown;
  };
  const Case cases[] = {
      {MAC_VOCABULARY, "right_option", "右邊 ⌥ Option"},
      {MAC_VOCABULARY, "f5", "F5"},
      {MAC_VOCABULARY, "vk_179", "vk_179"},              // not its display text
      {MAC_VOCABULARY, "RIGHT_OPTION", "RIGHT_OPTION"},  // presets compare exactly
      {LINUX_VOCABULARY, "right_option", "右邊 Alt"},
      {LINUX_VOCABULARY, "right_cmd", "右邊 Super"},
      {LINUX_VOCABULARY, "ctrl+space", "Ctrl + 空白鍵"},
      {LINUX_VOCABULARY, "vk_179", "vk_179"},
  };
  for (const Case& c : cases) {
    const bool on_mac = &c.vocabulary == &MAC_VOCABULARY;
    SCOPED_TRACE(std::string(c.spec) + (on_mac ? " on a Mac" : " on Linux"));
    testing::TempHome home;
    Session s(std::string(R"({"hotkey": ")") + c.spec + "\"}", {}, Session::fast_capture(), c.vocabulary);
    s.bar().click(s.top("使用說明"));
    ASSERT_EQ(s.bar().alerts_shown().size(), 1u);
    const fake::AlertShown alert = s.bar().alerts_shown()[0];
    EXPECT_EQ(alert.title, "Orlavo 使用說明");
    EXPECT_EQ(alert.ok_label, std::nullopt);
    const std::vector<std::string> lines = lines_of(alert.message);
    const std::string first = std::string("1. 按一下 ") + c.shown + " 開始錄音，再按一下停止，文字自動輸入";
    if (on_mac) {
      EXPECT_EQ(lines, (std::vector<std::string>{first, "", "2. 也可以點選單列圖示手動錄音", "",
                                                 "3. 「快捷鍵」→「自訂快捷鍵」可改成任意按鍵", "",
                                                 "4. 「字典」可新增專有名詞自動替換", "", "5. 「模型」可切換辨識品質",
                                                 "", "需要在「系統設定 → 隱私權與安全性 → 輔助使用」允許"}));
      continue;
    }
    EXPECT_EQ(lines.front(), first);
    EXPECT_EQ(lines.back(), "X11 桌面不需要另外授權；Wayland 桌面的設定請見「權限設定教學」");
    for (const char* item : {"「重試上一段錄音」", "「最近的聽寫」", "「按住說話」"})
      EXPECT_NE(alert.message.find(item), std::string::npos) << "names the menu item " << item;
    expect_no_mac_words(alert.message);
  }
}

TEST(Guides, PermissionGuideHasItsThirtySevenLines) {
  testing::TempHome home;
  Session s;
  s.bar().click(s.top("權限設定教學"));
  ASSERT_EQ(s.bar().alerts_shown().size(), 1u);
  const fake::AlertShown alert = s.bar().alerts_shown()[0];
  EXPECT_EQ(alert.title, "權限設定教學");
  EXPECT_EQ(alert.ok_label, std::nullopt);
  const std::vector<std::string> expected = {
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
  };
  ASSERT_EQ(expected.size(), 37u);
  const std::vector<std::string> shown = lines_of(alert.message);
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i], expected[i]) << "line " << i + 1;
}

TEST(Guides, OnLinuxThePermissionGuideCoversX11WaylandTheMicrophoneAndTheLog) {
  testing::TempHome home;
  Session s({}, {}, Session::fast_capture(), LINUX_VOCABULARY);
  s.bar().click(s.top("權限設定教學"));
  ASSERT_EQ(s.bar().alerts_shown().size(), 1u);
  const fake::AlertShown alert = s.bar().alerts_shown()[0];
  EXPECT_EQ(alert.title, "權限設定教學");
  EXPECT_EQ(alert.ok_label, std::nullopt);
  for (const char* fact : {"━━━━━ Linux 設定步驟 ━━━━━", "【1. X11 桌面】", "不需要另外授權",
                           "【2. Wayland 桌面】", "orlavo --toggle",
                           "會自動按 Ctrl+V 貼上", "狀態列會提示您按 Ctrl+V 貼上", "「按快捷鍵開始/停止錄音」隨時都能用",
                           "PulseAudio／PipeWire 的預設來源", "~/.orlavo/debug.log"})
    EXPECT_NE(alert.message.find(fact), std::string::npos) << fact;
  expect_no_mac_words(alert.message);
}

// ---- Hotkey menu ----

TEST(HotkeyMenu, SpeaksOfTheKeysOfTheDesktopsKeyboard) {
  struct Case {
    const Vocabulary& vocabulary;
    const char* spec;
    std::optional<std::string> current_item;
    const char* item;  // chosen next, by the title it was created with
    const char* chosen_spec;
    const char* status;
  } cases[] = {
      {MAC_VOCABULARY, "vk_179", "● 目前：🌐 Fn/Globe", "  右邊 ⌘ Cmd", "right_cmd", "快捷鍵已改為：右邊 ⌘ Cmd"},
      {LINUX_VOCABULARY, "vk_179", "● 目前：按鍵 vk_179", "  右邊 Super", "right_cmd", "快捷鍵已改為：右邊 Super"},
      {LINUX_VOCABULARY, "RIGHT_OPTION", "● 目前：右 Alt", "  Alt + 空白鍵", "option+space",
       "快捷鍵已改為：Alt + 空白鍵"},
      {LINUX_VOCABULARY, "right_option", std::nullopt, "● 右邊 Alt", "right_option", "快捷鍵已改為：右邊 Alt"},
      {LINUX_VOCABULARY, "ctrl+space", std::nullopt, "  右邊 Ctrl", "right_ctrl", "快捷鍵已改為：右邊 Ctrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    testing::TempHome home;
    Session s(std::string(R"({"hotkey": ")") + c.spec + "\"}", {}, Session::fast_capture(), c.vocabulary);
    EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles(c.spec, c.current_item, c.vocabulary));
    s.choose("快捷鍵", c.item);
    EXPECT_EQ(s.saved("hotkey"), "\"" + std::string(c.chosen_spec) + "\"") << "specs are the same on every desktop";
    EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles(c.chosen_spec, c.current_item, c.vocabulary));
    EXPECT_EQ(s.status(), c.status);
  }
}

TEST(HotkeyMenu, MarksTheConfiguredPresetOrAddsTheCurrentHotkeyItem) {
  struct Case {
    const char* spec;
    std::optional<std::string> current_item;
  } cases[] = {
      {"right_option", std::nullopt},
      {"vk_179", "● 目前：🌐 Fn/Globe"},
      {"RIGHT_OPTION", "● 目前：右⌥"},  // presets compare exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    testing::TempHome home;
    Session s(std::string(R"({"hotkey": ")") + c.spec + "\"}");
    EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles(c.spec, c.current_item));
    if (c.current_item) {
      EXPECT_FALSE(s.bar().enabled(s.in("快捷鍵", *c.current_item)));
    }
    // A later choice moves the marks; the current-hotkey item keeps its text.
    s.choose("快捷鍵", "  F6");
    EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles("f6", c.current_item));
  }
}

TEST(HotkeyMenu, PresetIsSavedRebindsMovesTheMarkAndReports) {
  testing::TempHome home;
  Session s(R"({"hotkey": "right_option"})");
  struct Step {
    const char* item;  // the title it was created with
    const char* spec;
    const char* status;
  } steps[] = {
      {"  F6", "f6", "快捷鍵已改為：F6"},
      {"● 右邊 ⌥ Option", "right_option", "快捷鍵已改為：右邊 ⌥ Option"},
      {"  ⌃ Control + 空白鍵", "ctrl+space", "快捷鍵已改為：⌃ Control + 空白鍵"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.spec);
    s.choose("快捷鍵", step.item);
    EXPECT_EQ(s.saved("hotkey"), "\"" + std::string(step.spec) + "\"");
    EXPECT_EQ(*s.app->binding.load(), parse_hotkey(step.spec));
    EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles(step.spec));
    EXPECT_EQ(s.status(), step.status);
  }
}

TEST(HotkeyMenu, FailedSaveKeepsTheHotkeyWhereverItCameFrom) {
  for (bool from_capture : {false, true}) {
    SCOPED_TRACE(from_capture ? "capture" : "preset");
    testing::TempHome home;
    Session s(R"({"hotkey": "right_option"})");
    make_unsavable(paths().CONFIG_FILE);
    if (from_capture) {
      s.start_capture();
      s.fake.key_listener.press(KeyCode{12, "q"});  // must not throw into the listener
      EXPECT_FALSE(s.app->_capturing_hotkey);
      EXPECT_EQ(s.record_item(), AFTER_CAPTURE);
      EXPECT_EQ(s.bar().title(), ICON_LOADING);
    } else {
      s.choose("快捷鍵", "  F6");
    }
    EXPECT_EQ(s.status(), "⚠️ 無法儲存設定，快捷鍵維持：右邊 ⌥ Option");
    EXPECT_EQ(s.app->cfg.get_string("hotkey", ""), "right_option");
    EXPECT_EQ(*s.app->binding.load(), parse_hotkey("right_option"));
    EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles("right_option"));
    EXPECT_NE(read_file(paths().DEBUG_LOG).find("Cannot save config.json"), std::string::npos);
  }
}

// ---- Hotkey capture ----

TEST(HotkeyCapture, CommandShowsTheWaitingTextsAndCaptureBeginsAfterTheDelay) {
  testing::TempHome home;
  {
    // A delay no loaded machine can outlast, so the waiting state is seen for certain.
    Timing waiting;
    waiting.capture_delay = Seconds{3600};
    Session s({}, {}, waiting);
    s.choose("快捷鍵", "自訂快捷鍵...");
    EXPECT_EQ(s.bar().title(), "⌨️");
    EXPECT_EQ(s.status(), "⌨️ 準備中...請稍候");
    EXPECT_EQ(s.record_item(), "（等待按鍵中...）");
    EXPECT_FALSE(s.app->_capturing_hotkey) << "not before the menu has closed";
    s.fake.key_listener.press(NamedKey{Key::F9});  // matched, not captured
    EXPECT_EQ(s.app->cfg.get_string("hotkey", ""), "right_option");
    EXPECT_EQ(s.status(), "⌨️ 準備中...請稍候") << "a press while waiting is not captured";
  }  // the waiting timer ends with the application, unfired

  Session s({}, {}, Timing{});  // the product's 0.8 s
  const auto chosen = std::chrono::steady_clock::now();
  s.choose("快捷鍵", "自訂快捷鍵...");
  EXPECT_TRUE(s.wait_for_capture());
  EXPECT_GE(std::chrono::steady_clock::now() - chosen, Timing{}.capture_delay) << "capture began early";
}

// Each key ends capture with the hotkey it makes, or keeps capture on; the
// texts name the keys of the desktop's keyboard, the spec is the same on both.
TEST(HotkeyCapture, EachKeyEndsCaptureOrKeepsItOn) {
  struct Case {
    const char* name;
    std::vector<KeyIdentity> presses;
    std::string spec;  // configured afterwards
    std::string on_mac, on_pc;
    bool still_on;
  } cases[] = {
      {"Esc", {NamedKey{Key::Esc}}, "right_option", "已取消，維持：右邊 ⌥ Option", "已取消，維持：右邊 Alt", false},
      {"right Command", {NamedKey{Key::RightCommand}}, "right_cmd", "快捷鍵已改為：右邊 ⌘ Cmd",
       "快捷鍵已改為：右邊 Super", false},
      {"right Control", {NamedKey{Key::RightControl}}, "right_ctrl", "快捷鍵已改為：右邊 ⌃ Control",
       "快捷鍵已改為：右邊 Ctrl", false},
      {"a letter", {KeyCode{12, "q"}}, "q", "快捷鍵已改為：Q", "快捷鍵已改為：Q", false},
      {"Fn", {KeyCode{63, std::nullopt}}, "vk_63", "快捷鍵已改為：Fn", "快捷鍵已改為：按鍵 vk_63", false},
      {"Globe", {KeyCode{179, std::nullopt}}, "vk_179", "快捷鍵已改為：🌐 Fn/Globe", "快捷鍵已改為：按鍵 vk_179",
       false},
      {"code 100", {KeyCode{100, std::nullopt}}, "vk_100", "快捷鍵已改為：按鍵 vk_100", "快捷鍵已改為：按鍵 vk_100",
       false},
      {"code 0", {KeyCode{0, std::nullopt}}, "right_option", CAPTURE_ON, CAPTURE_ON, true},
      {"unknown named key", {NamedKey{Key::Return}}, "right_option", CAPTURE_ON, CAPTURE_ON, true},
      {"left Option would never fire", {NamedKey{Key::LeftOption}}, "right_option",
       "⌨️ ⌥ 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）", "⌨️ Alt 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）",
       true},
      {"left Command would never fire", {NamedKey{Key::LeftCommand}}, "right_option",
       "⌨️ ⌘ 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）", "⌨️ Super 不能單獨當快捷鍵，請改按其他按鍵...（Esc 取消）",
       true},
      {"Tab refused, then Esc", {NamedKey{Key::Tab}, NamedKey{Key::Esc}}, "right_option",
       "已取消，維持：右邊 ⌥ Option", "已取消，維持：右邊 Alt", false},
      {"F1 refused, then F9", {NamedKey{Key::F1}, NamedKey{Key::F9}}, "f9", "快捷鍵已改為：F9", "快捷鍵已改為：F9",
       false},
  };
  for (const Case& c : cases) {
    for (const Vocabulary* vocabulary : {&MAC_VOCABULARY, &LINUX_VOCABULARY}) {
      const bool on_mac = vocabulary == &MAC_VOCABULARY;
      SCOPED_TRACE(std::string(c.name) + (on_mac ? " on a Mac" : " on a PC"));
      testing::TempHome home;
      Session s(R"({"hotkey": "right_option"})", {}, Session::fast_capture(), *vocabulary);
      s.start_capture();
      for (const KeyIdentity& key : c.presses) s.fake.key_listener.press(key);
      EXPECT_EQ(s.status(), on_mac ? c.on_mac : c.on_pc);
      EXPECT_EQ(s.app->_capturing_hotkey, c.still_on);
      EXPECT_EQ(s.app->cfg.get_string("hotkey", ""), c.spec);
      EXPECT_EQ(s.saved("hotkey"), "\"" + c.spec + "\"");
      EXPECT_EQ(*s.app->binding.load(), parse_hotkey(c.spec));
      EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles(c.spec, {}, *vocabulary));
      EXPECT_EQ(s.record_item(), c.still_on ? "（等待按鍵中...）" : AFTER_CAPTURE);
      EXPECT_EQ(s.bar().title(), c.still_on ? "⌨️" : ICON_LOADING) << "no API key: not ready";
    }
  }
}

TEST(HotkeyCapture, EndsWithTheReadyIconWhenAKeyIsPresent) {
  testing::TempHome home;
  use_environment_key("gsk_capture_test_key");
  Session s;
  s.start_capture();
  s.fake.key_listener.press(NamedKey{Key::RightShift});
  EXPECT_EQ(s.bar().title(), ICON_READY);
  EXPECT_EQ(s.app->cfg.get_string("hotkey", ""), "right_shift");
}

TEST(HotkeyCapture, PresetChosenDuringCaptureIsReplacedByTheCapturedKey) {
  testing::TempHome home;
  Session s;
  s.start_capture();
  s.choose("快捷鍵", "  F6");
  EXPECT_EQ(s.status(), "快捷鍵已改為：F6");
  EXPECT_TRUE(s.app->_capturing_hotkey);
  s.fake.key_listener.press(NamedKey{Key::RightCommand});
  EXPECT_EQ(s.app->cfg.get_string("hotkey", ""), "right_cmd");
  EXPECT_EQ(s.titles("快捷鍵"), hotkey_titles("right_cmd"));
}

TEST(HotkeyCapture, ReleasesAreIgnoredAndHeldModifiersStayWhileCapturing) {
  testing::TempHome home;
  Session s(R"({"hotkey": "option+space"})");
  s.fake.key_listener.press(NamedKey{Key::LeftOption});
  s.start_capture();
  s.fake.key_listener.release(NamedKey{Key::LeftOption});
  s.fake.key_listener.press(NamedKey{Key::Space});  // captured, not matched
  EXPECT_FALSE(s.app->_recording);
  EXPECT_EQ(s.app->cfg.get_string("hotkey", ""), "space");
  EXPECT_EQ(s.app->hotkey_matcher.pressed_mods(), std::set<Key>{Key::Option})
      << "the release seen during capture was not applied";
}

// ---- Dictionary menu ----

const char* TWO_ENTRIES = R"({"alpha": "Alpha", "Key": "KEY"})";

std::vector<std::pair<std::string, std::string>> entries(const Dictionary& d) {
  return {d.begin(), d.end()};
}

std::vector<std::pair<std::string, std::string>> entries_in_file() {
  std::vector<std::pair<std::string, std::string>> found;
  const ordered_json file = parse_json_text(read_file(paths().DICT_FILE));
  for (const auto& [key, value] : file.items()) found.emplace_back(key, value.get<std::string>());
  return found;
}

TEST(DictionaryMenu, ListsTheCommandsAndTheStartUpCount) {
  testing::TempHome home;
  Session s({}, TWO_ENTRIES);
  const std::vector<std::string> expected{"新增詞彙...", "刪除詞彙...", "列出全部...", "---", "共 2 組"};
  EXPECT_EQ(s.titles("字典"), expected);
  EXPECT_FALSE(s.bar().enabled(s.in("字典", "共 2 組")));
  s.bar().script_text_entry({true, "gamma,Gamma"});
  s.choose("字典", "新增詞彙...");
  EXPECT_EQ(s.titles("字典"), expected) << "the count is the start-up count";
}

TEST(DictionaryMenu, AddTakesTheTextBeforeTheFirstAsciiComma) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const Entries start{{"alpha", "Alpha"}, {"Key", "KEY"}};
  struct Case {
    const char* name;
    TextEntryResult answer;
    Entries after;  // empty: unchanged and nothing shown
    std::string status;
  } cases[] = {
      {"new key at the end", {true, "卡倫德,KALUNDE"}, {{"alpha", "Alpha"}, {"Key", "KEY"}, {"卡倫德", "KALUNDE"}},
       "已新增：卡倫德 → KALUNDE"},
      {"several commas, spaces dropped", {true, "  gpt , GPT-4o, mini ,x \n"},
       {{"alpha", "Alpha"}, {"Key", "KEY"}, {"gpt", "GPT-4o, mini ,x"}}, "已新增：gpt → GPT-4o, mini ,x"},
      {"existing key keeps its place", {true, "alpha,ALPHA"}, {{"alpha", "ALPHA"}, {"Key", "KEY"}},
       "已新增：alpha → ALPHA"},
      {"keys compare exactly", {true, "key,kee"}, {{"alpha", "Alpha"}, {"Key", "KEY"}, {"key", "kee"}},
       "已新增：key → kee"},
      {"full-width comma", {true, "甲，乙"}, {}, ""},
      {"empty key", {true, " ,乙"}, {}, ""},
      {"empty value", {true, "甲,\u3000"}, {}, ""},
      {"cancelled", {false, "甲,乙"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    Session s({}, TWO_ENTRIES);
    s.bar().script_text_entry(c.answer);
    s.choose("字典", "新增詞彙...");
    if (c.after.empty()) {
      EXPECT_EQ(entries(s.app->dictionary), start);
      EXPECT_EQ(read_file(paths().DICT_FILE), TWO_ENTRIES) << "the file is not rewritten";
      EXPECT_EQ(s.status(), NO_KEY_STATUS);
    } else {
      EXPECT_EQ(entries(s.app->dictionary), c.after);
      EXPECT_EQ(entries_in_file(), c.after);
      EXPECT_EQ(s.status(), c.status);
    }
  }
}

TEST(DictionaryMenu, AddAsksWithTheExactRequest) {
  testing::TempHome home;
  Session s;
  s.choose("字典", "新增詞彙...");
  ASSERT_EQ(s.bar().text_entries_shown().size(), 1u);
  const TextEntryRequest shown = s.bar().text_entries_shown()[0];
  EXPECT_EQ(shown.title, "新增字典詞彙");
  EXPECT_EQ(shown.message, "格式：辨識可能出現的詞,要替換成的詞\n例如：卡倫德,KALUNDE");
  EXPECT_EQ(shown.default_text, "");
  EXPECT_EQ(shown.ok_label, "新增");
  EXPECT_EQ(shown.cancel_label, "取消");
  EXPECT_EQ(shown.width, 320);
  EXPECT_EQ(shown.height, 25);
}

TEST(DictionaryMenu, RemoveTakesAnExactKeyNeverANumber) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  const Entries start{{"alpha", "Alpha"}, {"Key", "KEY"}};
  struct Case {
    const char* name;
    TextEntryResult answer;
    Entries after;
    std::string status;
  } cases[] = {
      {"by key", {true, "  alpha \t"}, {{"Key", "KEY"}}, "已刪除：alpha"},
      {"a list number", {true, "1"}, start, "找不到：1"},
      {"another case", {true, "key"}, start, "找不到：key"},
      {"blank", {true, "   "}, start, NO_KEY_STATUS},
      {"cancelled", {false, "alpha"}, start, NO_KEY_STATUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    Session s({}, TWO_ENTRIES);
    s.bar().script_text_entry(c.answer);
    s.choose("字典", "刪除詞彙...");
    ASSERT_EQ(s.bar().text_entries_shown().size(), 1u);
    const TextEntryRequest shown = s.bar().text_entries_shown()[0];
    EXPECT_EQ(shown.title, "刪除字典詞彙");
    EXPECT_EQ(shown.message, "輸入要刪除的「辨識詞」：\n\n1. alpha → Alpha\n2. Key → KEY");
    EXPECT_EQ(shown.ok_label, "刪除");
    EXPECT_EQ(shown.cancel_label, "取消");
    EXPECT_EQ(shown.width, 320);
    EXPECT_EQ(shown.height, 25);
    EXPECT_EQ(entries(s.app->dictionary), c.after);
    EXPECT_EQ(entries_in_file(), c.after);
    EXPECT_EQ(s.status(), c.status);
  }
}

TEST(DictionaryMenu, LongDictionaryIsCutInTheRemovalDialogAndWholeInTheList) {
  testing::TempHome home;
  ordered_json file = ordered_json::object();
  std::string list, listed;
  for (int i = 1; i <= 60; ++i) {
    const std::string from = "錯字" + std::to_string(i), to = "正字" + std::to_string(i);
    file[from] = to;
    list += (i > 1 ? "\n" : "") + std::to_string(i) + ". " + from + " → " + to;
    listed += (i > 1 ? "\n" : "") + std::string("• ") + from + " → " + to;
  }
  Session s({}, file.dump());
  s.choose("字典", "刪除詞彙...");
  const std::u32string cut = to_code_points(list).substr(0, 500);
  ASSERT_EQ(s.bar().text_entries_shown().size(), 1u);
  EXPECT_EQ(s.bar().text_entries_shown()[0].message, "輸入要刪除的「辨識詞」：\n\n" + to_utf8(cut));

  s.choose("字典", "列出全部...");
  ASSERT_EQ(s.bar().alerts_shown().size(), 1u);
  EXPECT_EQ(s.bar().alerts_shown()[0].title, "字典（60 組）");
  EXPECT_EQ(s.bar().alerts_shown()[0].message, listed);
  EXPECT_EQ(s.bar().alerts_shown()[0].ok_label, std::nullopt);
}

TEST(DictionaryMenu, EmptyDictionaryIsSaidSoWithoutADialog) {
  testing::TempHome home;
  Session s({}, "{}");
  EXPECT_EQ(s.titles("字典").back(), "共 0 組");
  s.choose("字典", "刪除詞彙...");
  EXPECT_EQ(s.status(), "字典是空的");
  EXPECT_TRUE(s.bar().text_entries_shown().empty());
  s.choose("字典", "列出全部...");
  ASSERT_EQ(s.bar().alerts_shown().size(), 1u);
  EXPECT_EQ(s.bar().alerts_shown()[0].title, "字典");
  EXPECT_EQ(s.bar().alerts_shown()[0].message, "字典是空的");
}

TEST(DictionaryMenu, FailedSaveTakesTheChangeBackAndSaysSo) {
  testing::TempHome home;
  Session s({}, TWO_ENTRIES);
  make_unsavable(paths().DICT_FILE);
  const std::vector<std::pair<std::string, std::string>> start{{"alpha", "Alpha"}, {"Key", "KEY"}};

  s.bar().script_text_entry({true, "beta,Beta"});
  s.choose("字典", "新增詞彙...");
  EXPECT_EQ(s.status(), "⚠️ 無法儲存字典，未新增：beta → Beta");
  EXPECT_EQ(entries(s.app->dictionary), start);

  s.bar().script_text_entry({true, "alpha"});
  s.choose("字典", "刪除詞彙...");
  EXPECT_EQ(s.status(), "⚠️ 無法儲存字典，未刪除：alpha");
  EXPECT_EQ(entries(s.app->dictionary), start);
  EXPECT_NE(read_file(paths().DEBUG_LOG).find("Cannot save dictionary.json"), std::string::npos);
}

}  // namespace
}  // namespace orlavo
