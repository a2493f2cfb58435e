#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "text/dictionary.h"

namespace orlavo {
namespace {

Dictionary dict(std::vector<std::pair<std::string, std::string>> entries) {
  Dictionary d;
  for (auto& [key, value] : entries) d[key] = value;
  return d;
}

struct Case {
  const char* behaviour;
  std::vector<std::pair<std::string, std::string>> entries;
  std::string text;
  std::string expected;
};

const Case kCases[] = {
    {"the longer of two keys with a common start wins; the shorter matches only what is left",
     {{"ab", "2"}, {"abc", "3"}}, "abcab", "32"},
    {"keys of equal length apply in dictionary order", {{"ab", "1"}, {"bc", "2"}}, "abc", "1c"},
    {"moving an entry changes which overlapping key wins", {{"bc", "2"}, {"ab", "1"}}, "abc", "a2"},
    {"length is counted in code points, not bytes", {{"文字", "X"}, {"字ab", "Y"}}, "文字ab", "文Y"},
    {"a lower-case key matches any case and the value goes in as stored",
     {{"github", "GitHub"}}, "GITHUB, gitHub, github", "GitHub, GitHub, GitHub"},
    {"an identity entry brings every case variant into its stored form", {{"GPU", "GPU"}}, "gpu Gpu gPU",
     "GPU GPU GPU"},
    {"case folding works beyond ASCII", {{"σοφία", "Sophia"}}, "ΣΟΦΊΑ", "Sophia"},
    {"simple folding: capital sharp s matches sharp s", {{"ß", "X"}}, "ẞ", "X"},
    {"no character matches a folding of several characters", {{"ss", "X"}}, "ß", "ß"},
    {"no character matches a folding of several characters, the other way", {{"ß", "X"}}, "ss SS", "ss SS"},
    {"occurrences are taken left to right without overlap", {{"aa", "b"}}, "aaaaa", "bba"},
    {"the search goes on behind each inserted value", {{"a", "aa"}}, "aXa", "aaXaa"},
    {"a later key matches what an earlier key inserted", {{"abc", "xy"}, {"y", "z"}}, "abc y", "xz z"},
    {"a key that begins its own value expands again in the full value", {{"AB", "ABCD"}}, "ABCD", "ABCDCD"},
    {"the value is inserted character for character",
     {{"x", R"(\1 $0 \\ <a> $& \g<0>)"}}, "x", R"(\1 $0 \\ <a> $& \g<0>)"},
    {"the empty key inserts its value before every character and at the end", {{"", "-"}}, "ab中", "-a-b-中-"},
    {"the empty key comes last, after every other key", {{"", "-"}, {"b", "B"}}, "ab", "-a-B-"},
    {"the empty key on an empty text inserts its value once", {{"", "-"}}, "", "-"},
    {"an empty dictionary leaves the text unchanged", {}, "any Text 中文", "any Text 中文"},
    {"mixed Chinese and Latin keys", {{"git哈布", "GitHub"}}, "我把程式放上GIT哈布了", "我把程式放上GitHub了"},
};

TEST(ApplyDict, FollowsEveryReplacementRule) {
  for (const Case& c : kCases) {
    EXPECT_EQ(apply_dict(c.text, dict(c.entries)), c.expected) << c.behaviour;
  }
}

TEST(ApplyDict, LeavesTheDictionaryAsItWas) {
  const Dictionary d = dict({{"a", "b"}, {"abc", "x"}});
  const Dictionary before = d;
  apply_dict("abc a", d);
  EXPECT_EQ(d, before);
}

TEST(ApplyDict, TextWithoutAMatchComesBackByteForByte) {
  const std::string not_utf8 = "abc\xff\xfe def";
  EXPECT_EQ(apply_dict(not_utf8, dict({{"xyz", "1"}})), not_utf8);
}

// Every misrecognition the built-in vocabulary lists, as the recogniser
// writes it inside a sentence, comes out as the term it stands for.
TEST(DefaultDict, CorrectsEachMisrecognitionItListsInsideASentence) {
  const std::pair<const char*, const char*> cases[] = {
      {"我在吉特哈布上", "我在GitHub上"},       {"我在git哈布上", "我在GitHub上"},
      {"我在Git哈布上", "我在GitHub上"},        {"I use get hub daily", "I use GitHub daily"},
      {"Get hub is down", "GitHub is down"},    {"the in video card", "the NVIDIA card"},
      {"Envidia 的股價", "NVIDIA 的股價"},       {"恩維迪亞的股價", "NVIDIA的股價"},
      {"用 USB C 充電", "用 USB-C 充電"},       {"用 U S B C 充電", "用 USB-C 充電"},
      {"my apple watch", "my Apple Watch"},     {"Apple watch 的錶帶", "Apple Watch 的錶帶"},
      {"新的愛派", "新的iPad"},                 {"新的哀派", "新的iPad"},
      {"the gpu is hot", "the GPU is hot"},     {"天機晶片", "天璣晶片"},
      {"天基晶片", "天璣晶片"},                 {"添機晶片", "天璣晶片"},
      {"黃仁熏說", "黃仁勳說"},                 {"黃人勳說", "黃仁勳說"},
      {"皇仁勳說", "黃仁勳說"},                 {"新的演蒜法", "新的演算法"},
      {"新的眼算法", "新的演算法"},             {"用接口支付付錢", "用街口支付付錢"},
      {"用街口之付付錢", "用街口支付付錢"},     {"在蝦皮買的", "在蝦皮購物買的"},
  };
  for (const auto& [heard, written] : cases) EXPECT_EQ(apply_dict(heard, DEFAULT_DICT()), written) << heard;
  EXPECT_EQ(std::size(cases), DEFAULT_DICT().size()) << "one sentence for each entry";
}

TEST(DefaultDict, CorrectsTypicalMisrecognitions) {
  EXPECT_EQ(apply_dict("我在 get hub 上看到 in video 的 gpu 新聞，用 USB C 接 apple watch", DEFAULT_DICT()),
            "我在 GitHub 上看到 NVIDIA 的 GPU 新聞，用 USB-C 接 Apple Watch");
  EXPECT_EQ(apply_dict("天機晶片的演蒜法，黃仁熏說的", DEFAULT_DICT()), "天璣晶片的演算法，黃仁勳說的");
}

// The terms, written right, stay as they are; only the short form grows
// again, as a key that begins its own value does.
TEST(DefaultDict, LeavesTheTermsThemselvesAlone) {
  const std::string right = "GitHub、NVIDIA、USB-C、Apple Watch、iPad、GPU、天璣、黃仁勳、演算法、街口支付";
  EXPECT_EQ(apply_dict(right, DEFAULT_DICT()), right);
  EXPECT_EQ(apply_dict("蝦皮購物", DEFAULT_DICT()), "蝦皮購物購物");
}

}  // namespace
}  // namespace orlavo
