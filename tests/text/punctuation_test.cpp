#include <gtest/gtest.h>

#include "text/punctuation.h"

namespace orlavo {
namespace {

TEST(FullwidthPunctuation, ChangesTheMarksOfChineseSentencesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      // Chinese sentences as Whisper writes them.
      {"申請用例之後,我們再談", "申請用例之後，我們再談"},
      {"你好, 我們明天見.", "你好，我們明天見。"},
      {"真的嗎?好!", "真的嗎？好！"},
      {"真的?!", "真的？！"},
      {"注意:明天開會;後天放假", "注意：明天開會；後天放假"},
      {"他說:「好」,然後走了", "他說：「好」，然後走了"},
      {"我們(大家)都去", "我們（大家）都去"},
      {"(笑)", "（笑）"},
      // Mixed sentences: a mark between Latin and Chinese belongs to the Chinese.
      {"我用iPhone,你呢?", "我用iPhone，你呢？"},
      {"Hello,世界", "Hello，世界"},
      {"使用API(應用程式介面)存取", "使用API（應用程式介面）存取"},
      {"我們(Apple)的產品", "我們（Apple）的產品"},
      {"會議在10:30開始,共1,000人參加", "會議在10:30開始，共1,000人參加"},
      {"請看 https://example.com/a?b=1&c=2:8080 的說明", "請看 https://example.com/a?b=1&c=2:8080 的說明"},
      {"把報告.pdf寄給我.好嗎", "把報告.pdf寄給我。好嗎"},
      {"版本3.5, 見附件", "版本3.5，見附件"},
      {"OK, 我知道了", "OK，我知道了"},
      {"價格是3.5元", "價格是3.5元"},
      {"e.g. 這個", "e.g. 這個"},
      {"例如e.g.這個", "例如e.g.這個"},
      {"我想想...好", "我想想...好"},
      {"函式f(x)很好", "函式f(x)很好"},
      {"版本(3.11)很新", "版本（3.11）很新"},
      {"未配對的(括號", "未配對的（括號"},
      // Latin text, numbers, addresses and file names stay as they are.
      {"Hello, world. How are you? Fine!", "Hello, world. How are you? Fine!"},
      {"3.5, 1,000, e.g., i.e.", "3.5, 1,000, e.g., i.e."},
      {"https://example.com/path?q=1;x=2", "https://example.com/path?q=1;x=2"},
      {"report_v2.docx (draft)", "report_v2.docx (draft)"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fullwidth_punctuation(text), expected) << text;
}

}  // namespace
}  // namespace orlavo
