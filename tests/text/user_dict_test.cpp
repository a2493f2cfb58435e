#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/json_text.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"
#include "text/user_dict.h"

namespace orlavo {
namespace {

using testing::read_file;
using testing::write_file;

class UserDictTest : public testing::TempHomeTest {
 protected:
  void write_dict_file(const std::string& content) {
    std::filesystem::create_directories(temp_home.data_dir());
    write_file(paths().DICT_FILE, content);
  }
  std::filesystem::path first_backup() const { return paths().DICT_FILE.string() + ".unreadable-1"; }
};

TEST_F(UserDictTest, FirstStartWritesTheDefaultsAndReturnsAnIndependentCopy) {
  LoadedDict loaded = load_dict();
  EXPECT_FALSE(loaded.has_problem());
  EXPECT_EQ(loaded.dictionary, DEFAULT_DICT());
  EXPECT_EQ(read_file(paths().DICT_FILE), to_json_text(ordered_json(DEFAULT_DICT())));
  EXPECT_TRUE(read_file(paths().DICT_FILE).starts_with("{\n  \"吉特哈布\": \"GitHub\",\n  \"git哈布\": \"GitHub\",\n"));

  loaded.dictionary["new"] = "entry";
  EXPECT_EQ(DEFAULT_DICT().size(), 26u) << "changes to the user dictionary must not touch the built-in table";
}

TEST_F(UserDictTest, AnExistingFileIsTakenExactlyInItsOrderWithoutDefaults) {
  write_dict_file(R"({ "zeta": "Z",
      "alpha" : "A", "中文":"Chinese" })");
  LoadedDict loaded = load_dict();
  EXPECT_FALSE(loaded.has_problem());
  std::vector<std::string> keys;
  for (auto& [key, value] : loaded.dictionary) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "中文"}));

  write_dict_file("{}");
  EXPECT_TRUE(load_dict().dictionary.empty()) << "an empty file means an empty dictionary";
}

TEST_F(UserDictTest, SaveWritesTheExactFormAndKeepsEntryOrderThroughEdits) {
  Dictionary d;
  d["a"] = "1";
  d["quote\"back\\slash"] = "tab\there\nnew line";
  d["中文"] = "繁體";
  d["a"] = "changed";  // stays in its place
  d.erase("quote\"back\\slash");
  d["last"] = "L";
  save_dict(d);
  EXPECT_EQ(read_file(paths().DICT_FILE),
            "{\n  \"a\": \"changed\",\n  \"中文\": \"繁體\",\n  \"last\": \"L\"\n}");

  d.clear();
  d["q\"\\"] = "\x01";
  save_dict(d);
  EXPECT_EQ(read_file(paths().DICT_FILE), "{\n  \"q\\\"\\\\\": \"\\u0001\"\n}");

  save_dict(Dictionary{});
  EXPECT_EQ(read_file(paths().DICT_FILE), "{}");
  EXPECT_TRUE(load_dict().dictionary.empty());
}

TEST_F(UserDictTest, AFileThatCannotBeUsedIsKeptAndBackedUpAndTheRunGoesOnEmpty) {
  const std::string kUnusable[] = {"{\"a\": \"1\"", "not json at all", "[\"a\", \"b\"]", "\"just text\"", ""};
  for (const std::string& content : kUnusable) {
    write_dict_file(content);
    LoadedDict loaded = load_dict();
    EXPECT_TRUE(loaded.dictionary.empty()) << content;
    EXPECT_TRUE(loaded.has_problem()) << content;
    EXPECT_TRUE(loaded.status.starts_with("狀態：")) << loaded.status;
    EXPECT_NE(loaded.log.find("dictionary.json unusable"), std::string::npos) << loaded.log;
    EXPECT_TRUE(loaded.log.ends_with("\n"));
    EXPECT_EQ(read_file(paths().DICT_FILE), content) << "the file itself stays as it was";
    EXPECT_EQ(read_file(first_backup()), content) << "and a copy sits beside it";
    std::filesystem::remove(first_backup());
  }
}

TEST_F(UserDictTest, ADirectoryWhereTheFileBelongsIsReportedNotThrown) {
  std::filesystem::create_directories(paths().DICT_FILE);
  LoadedDict loaded = load_dict();
  EXPECT_TRUE(loaded.dictionary.empty());
  EXPECT_NE(loaded.log.find("could not be backed up"), std::string::npos) << loaded.log;
  EXPECT_NE(loaded.status.find("備份失敗"), std::string::npos) << loaded.status;
  EXPECT_THROW(save_dict(loaded.dictionary), std::exception) << "a save cannot replace a directory";
}

TEST_F(UserDictTest, ValuesThatAreNotStringsAreSkippedAndTheOriginalIsBackedUp) {
  const std::string original = R"({"a": "1", "b": 2, "c": "3", "d": null, "e": ["x"]})";
  write_dict_file(original);
  LoadedDict loaded = load_dict();
  Dictionary expected;
  expected["a"] = "1";
  expected["c"] = "3";
  EXPECT_EQ(loaded.dictionary, expected);
  EXPECT_NE(loaded.status.find("3"), std::string::npos) << loaded.status;
  EXPECT_NE(loaded.log.find("3 entries"), std::string::npos) << loaded.log;

  loaded.dictionary["f"] = "6";
  save_dict(loaded.dictionary);  // what a later menu command does
  EXPECT_EQ(read_file(first_backup()), original) << "the skipped values survive in the backup";
}

TEST_F(UserDictTest, ADataDirectoryThatCannotBeMadeLeavesTheDefaultsInUse) {
  write_file(temp_home.data_dir(), "a regular file where the data directory belongs");
  LoadedDict loaded = load_dict();
  EXPECT_EQ(loaded.dictionary, DEFAULT_DICT());
  EXPECT_TRUE(loaded.has_problem());
  EXPECT_NE(loaded.log.find("could not be written"), std::string::npos) << loaded.log;
}

}  // namespace
}  // namespace orlavo
