// The shipped Taiwan dictionary, read the way the program reads it: through the
// regional stage beside an executable, followed by the conversion to
// Traditional Chinese.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "tests/support/temp_home.h"
#include "text/regional_dict.h"
#include "text/traditional.h"

namespace orlavo {
namespace {

const std::filesystem::path SHIPPED = ORLAVO_SHIPPED_TW_DICTIONARY;

// Taiwan forms that s2t writes with other characters afterwards: s2t is
// OpenCC's own output, and its choice wins. The Taiwan conversions keep
// what the dictionary wrote.
const std::map<std::string, std::string> S2T_REWRITES = {
    {"游標", "遊標"},
    {"社群媒體", "社羣媒體"},
};

// Pairs (key, value) where the value deliberately contains another key. None:
// a value holding a key would be rewritten again, so text that is already in
// Taiwan usage would not pass through unchanged.
const std::set<std::pair<std::string, std::string>> INTENDED_CHAINS = {};

class ShippedTwDictionary : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    text = read_whole_file(SHIPPED);
    parsed = parse_json_text(text);
    // The program looks beside its own executable; pretend it lives with the file.
    set_program_path((SHIPPED.parent_path() / "orlavo").string());
  }

  // The entries as the stage sees them: members without a leading "_".
  std::map<std::string, std::string> entries() const {
    std::map<std::string, std::string> result;
    for (auto& [key, value] : parsed.items())
      if (!key.starts_with('_')) result[key] = value.get<std::string>();
    return result;
  }

  std::string text;
  ordered_json parsed;
};

TEST_F(ShippedTwDictionary, IsAnObjectOfStringsWrittenInTheProjectJsonForm) {
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(to_json_text(parsed), text) << "re-save it with the project's JSON layout";
  ASSERT_TRUE(parsed.contains("_about"));
  EXPECT_TRUE(parsed["_about"].is_string());
  EXPECT_FALSE(parsed["_about"].get<std::string>().empty());
  for (auto& [key, value] : parsed.items()) {
    EXPECT_TRUE(value.is_string()) << key << ": one non-string value disables the whole file";
    EXPECT_FALSE(key.empty()) << "an empty key inserts its value between every character";
  }
  EXPECT_FALSE(entries().empty());
}

TEST_F(ShippedTwDictionary, ListsEveryMainlandWordInSimplifiedAndTraditionalScript) {
  const auto dictionary = entries();
  for (auto& [key, value] : dictionary) {
    const std::string traditional = to_traditional(key, Conversion::s2t);
    if (traditional == value) continue;
    auto found = dictionary.find(traditional);
    if (found == dictionary.end()) {
      ADD_FAILURE() << key << " has no Traditional-script key " << traditional;
    } else {
      EXPECT_EQ(found->second, value) << key << " and " << traditional << " disagree";
    }
  }
}

// The regional stage and the default conversion, as a processing run does them.
std::string corrected(std::string_view dictated, Conversion conversion = DEFAULT_CONVERSION) {
  const RegionalCorrection regional = apply_regional_dict_noting(dictated);
  return to_traditional(regional.text, conversion, regional.written);
}

TEST_F(ShippedTwDictionary, TaiwanFormsSurviveTheTaiwanConversions) {
  for (auto& [key, value] : entries())
    for (Conversion conversion : {Conversion::s2tw, Conversion::s2twp})
      EXPECT_EQ(corrected(key, conversion), value) << key << " through " << conversion_name(conversion);
}

TEST_F(ShippedTwDictionary, TaiwanFormsThatS2tRewritesAreKnown) {
  std::set<std::string> rewritten;
  for (auto& [key, value] : entries()) {
    const std::string converted = to_traditional(value, Conversion::s2t);
    if (converted == value) continue;
    rewritten.insert(value);
    auto known = S2T_REWRITES.find(value);
    if (known == S2T_REWRITES.end()) {
      ADD_FAILURE() << key << " → " << value << " ends up as " << converted << " after s2t";
    } else {
      EXPECT_EQ(converted, known->second);
    }
  }
  for (auto& [value, converted] : S2T_REWRITES)
    EXPECT_TRUE(rewritten.contains(value)) << value << " is no longer in the file or no longer rewritten";
}

TEST_F(ShippedTwDictionary, LeavesTextAlreadyInTaiwanUsageUnchanged) {
  const auto dictionary = entries();
  for (auto& [key, value] : dictionary) {
    for (auto& [other, other_value] : dictionary) {
      if (value.find(other) != std::string::npos && !INTENDED_CHAINS.contains({key, other}))
        ADD_FAILURE() << "value " << value << " of " << key << " contains the key " << other;
    }
    EXPECT_EQ(apply_regional_dict(value), value);
  }
}

struct Sentence {
  const char* dictated;  // what the recogniser wrote
  const char* inserted;  // what reaches the focused window
};

TEST_F(ShippedTwDictionary, TurnsMainlandSentencesIntoTaiwanUsage) {
  const Sentence cases[] = {
      {"这个软件可以把视频上传到服务器", "這個軟體可以把影片上傳到伺服器"},
      {"默认打印机没有连上网络", "預設印表機沒有連上網路"},
      {"我的硬盘坏了，内存不足", "我的硬碟壞了，記憶體不足"},
      {"登录账号以后在系统设置修改用户名", "登入帳號以後在系統設定修改使用者名稱"},
      {"程序员用编程语言写源代码", "程式設計師用程式語言寫原始碼"},
      {"激光打印机和笔记本电脑", "雷射印表機和筆記型電腦"},
      {"视频会议结束后请发信息给我", "視訊會議結束後請發訊息給我"},
      // Whisper may answer in Traditional script with mainland wording.
      {"用戶界面的鼠標和屏幕都要重新設計", "使用者介面的滑鼠和螢幕都要重新設計"},
      // Latin letters in a key match in either case.
      {"把文档拷到u盘", "把文件拷到隨身碟"},
  };
  for (const Sentence& c : cases)
    EXPECT_EQ(corrected(c.dictated), c.inserted) << c.dictated;
}

// Words left out because their replacement is wrong in everyday use, and word
// pairs whose join would look like an entry. Only the conversion may change these.
TEST_F(ShippedTwDictionary, KeepsWordsWhoseReplacementWouldBeWrong) {
  const Sentence cases[] = {
      {"请按程序办理", "請按程序辦理"},          // 程序: a procedure, not a program
      {"餐厅的菜单", "餐廳的菜單"},              // 菜单: a restaurant's menu
      {"去银行窗口办事", "去銀行窗口辦事"},      // 窗口: a service counter
      {"世界面临挑战", "世界面臨挑戰"},          // 世界|面临, not 界面
      {"大多数组织都在用", "大多數組織都在用"},  // 多数|组织, not 数组
      {"完全屏蔽广告", "完全屏蔽廣告"},          // 完全|屏蔽, not 全屏
      {"电脑明显卡顿", "電腦明顯卡頓"},          // 明显|卡顿, not 显卡
      {"字节跳动的新产品", "字節跳動的新產品"},  // a company's name
      {"国内存在的问题", "國內存在的問題"},      // 国内|存在, not 内存
      {"说明见 _about", "說明見 _about"},        // the file's note is never applied
  };
  for (const Sentence& c : cases)
    EXPECT_EQ(corrected(c.dictated), c.inserted) << c.dictated;
}

}  // namespace
}  // namespace orlavo
