#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using testing::read_file;
using testing::write_file;

class ConfigTest : public testing::TempHomeTest {};

const char* kDefaultFile =
    "{\n"
    "  \"hotkey\": \"right_option\",\n"
    "  \"model\": \"whisper-large-v3\",\n"
    "  \"language\": \"zh\",\n"
    "  \"sample_rate\": 16000,\n"
    "  \"smart_cleanup\": true\n"
    "}";

TEST_F(ConfigTest, FirstStartCreatesTheDataDirectoryAndTheExactDefaultFile) {
  ordered_json cfg = load_config();
  EXPECT_TRUE(std::filesystem::is_directory(temp_home.data_dir()));
  EXPECT_EQ(read_file(paths().CONFIG_FILE), kDefaultFile);
  EXPECT_EQ(cfg, DEFAULT_CONFIG());
  cfg["hotkey"] = "f6";
  EXPECT_EQ(DEFAULT_CONFIG()["hotkey"], "right_option") << "the defaults must not change";
}

TEST_F(ConfigTest, PasteSettingsComeOnlyFromWhatTheUserWrote) {
  struct Case {
    const char* file;  // nullptr: no config.json
    std::vector<std::string> classes;
    const char* paste_key = "auto";
  };
  const Case cases[] = {
      {nullptr, {}},
      {kDefaultFile, {}},
      {R"({"terminal_window_classes": ["Cool-retro-term", "XTerm"]})", {"Cool-retro-term", "XTerm"}},
      {R"({"terminal_window_classes": ["XTerm", 3, null]})", {"XTerm"}},
      {R"({"terminal_window_classes": "XTerm"})", {}},
      {"not json", {}},
      {R"({"paste_key": "shift_insert", "terminal_window_classes": ["XTerm"]})", {"XTerm"}, "shift_insert"},
      {R"({"paste_key": 3})", {}, "auto"},
      {R"(["paste_key", "shift_insert"])", {}, "auto"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(paths().CONFIG_FILE);
    if (c.file) {
      ensure_config_dir();
      write_file(paths().CONFIG_FILE, c.file);
    }
    const PasteSettings settings = configured_paste_settings();
    EXPECT_EQ(settings.terminal_classes, c.classes) << (c.file ? c.file : "no file");
    EXPECT_EQ(settings.paste_key, c.paste_key) << (c.file ? c.file : "no file");
    EXPECT_EQ(std::filesystem::exists(paths().CONFIG_FILE), c.file != nullptr) << "the file is never written";
  }
}

TEST_F(ConfigTest, PartialFileIsCompletedInMemoryAndLeftUntilTheNextSave) {
  std::filesystem::create_directory(temp_home.data_dir());
  write_file(paths().CONFIG_FILE, R"({"hotkey":"f6"})");
  ordered_json cfg = load_config();
  EXPECT_EQ(cfg["hotkey"], "f6");
  EXPECT_EQ(cfg.size(), 5u);
  EXPECT_EQ(read_file(paths().CONFIG_FILE), R"({"hotkey":"f6"})");
  save_config(cfg);
  std::string expected = kDefaultFile;
  expected.replace(expected.find("right_option"), 12, "f6");
  EXPECT_EQ(read_file(paths().CONFIG_FILE), expected);
}

TEST_F(ConfigTest, KnownKeysComeFirstInDefaultOrderAndOtherKeysRideAlong) {
  std::filesystem::create_directory(temp_home.data_dir());
  write_file(paths().CONFIG_FILE,
             R"({"smart_cleanup": false, "mine": {"a": [1, 2], "b": {}, "c": []}, "hotkey": "ctrl+space", "名字": "語音"})");
  ordered_json cfg = load_config();
  std::vector<std::string> keys;
  for (auto& [key, value] : cfg.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"hotkey", "model", "language", "sample_rate", "smart_cleanup",
                                            "mine", "名字"}));
  save_config(cfg);
  EXPECT_EQ(read_file(paths().CONFIG_FILE),
            "{\n"
            "  \"hotkey\": \"ctrl+space\",\n"
            "  \"model\": \"whisper-large-v3\",\n"
            "  \"language\": \"zh\",\n"
            "  \"sample_rate\": 16000,\n"
            "  \"smart_cleanup\": false,\n"
            "  \"mine\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"b\": {},\n"
            "    \"c\": []\n"
            "  },\n"
            "  \"名字\": \"語音\"\n"
            "}");
}

TEST_F(ConfigTest, OnlyQuotesBackslashesAndControlCharactersAreEscaped) {
  ordered_json cfg = ordered_json::object();
  cfg["t"] = "引號\"\\\n\t/é";
  EXPECT_EQ(to_json_text(cfg), "{\n  \"t\": \"引號\\\"\\\\\\n\\t/é\"\n}");
}

TEST_F(ConfigTest, UnusableFilesFailToLoad) {
  std::filesystem::create_directory(temp_home.data_dir());
  for (const char* content : {"not json", "[1, 2]", "\"text\"", ""}) {
    write_file(paths().CONFIG_FILE, content);
    EXPECT_ANY_THROW(load_config()) << content;
    EXPECT_EQ(read_file(paths().CONFIG_FILE), content) << "the user's file is never rewritten";
  }
}

TEST_F(ConfigTest, SaveRecreatesARemovedDataDirectory) {
  load_config();
  std::filesystem::remove_all(temp_home.data_dir());
  save_config(DEFAULT_CONFIG());
  EXPECT_EQ(read_file(paths().CONFIG_FILE), kDefaultFile);
}

TEST_F(ConfigTest, FailedSaveLeavesNoTemporaryFileBehind) {
  load_config();
  std::filesystem::remove(paths().CONFIG_FILE);
  std::filesystem::create_directories(paths().CONFIG_FILE / "blocker");  // rename cannot replace it
  EXPECT_ANY_THROW(save_config(DEFAULT_CONFIG()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_home.data_dir()), {}), 1);
}

TEST_F(ConfigTest, RecordSetAndSaveRollsBackWhenTheSaveFails) {
  ConfigRecord record;
  std::filesystem::remove_all(temp_home.data_dir());
  write_file(temp_home.data_dir(), "a file where the data directory belongs");
  EXPECT_ANY_THROW(record.set_and_save("smart_cleanup", false));
  EXPECT_EQ(record.get_bool("smart_cleanup", false), true);
  EXPECT_ANY_THROW(record.set_and_save("new_key", 1));
  EXPECT_FALSE(record.snapshot().contains("new_key"));
  std::filesystem::remove(temp_home.data_dir());
  record.set_and_save("smart_cleanup", false);
  EXPECT_EQ(record.get_bool("smart_cleanup", true), false);
  EXPECT_EQ(load_config()["smart_cleanup"], false);
}

TEST_F(ConfigTest, RecordSavesItsKeyOnTopOfTheFileAsItIsNow) {
  const std::filesystem::path backup = paths().CONFIG_FILE.string() + ".unreadable-1";
  struct Case {
    const char* name;
    const char* file_now;  // config.json when the value is saved; nullptr: removed
    ordered_json written;  // what config.json holds afterwards
    const char* backed_up;  // the copy kept aside, nullptr: none
  };
  ordered_json defaults_with_f6 = DEFAULT_CONFIG();
  defaults_with_f6["hotkey"] = "f6";
  const Case cases[] = {
      {"a key added by hand stays",
       R"({"hotkey": "right_option", "terminal_window_classes": ["XTerm"]})",
       {{"hotkey", "f6"}, {"terminal_window_classes", ordered_json::array({"XTerm"})}}, nullptr},
      {"a value changed by hand stays", R"({"language": "en", "hotkey": "ctrl+space"})",
       {{"language", "en"}, {"hotkey", "f6"}}, nullptr},
      {"a new key goes last", R"({"language": "en"})", {{"language", "en"}, {"hotkey", "f6"}}, nullptr},
      {"a removed file gets the record", nullptr, defaults_with_f6, nullptr},
      {"a broken file is kept aside", "{broken", defaults_with_f6, "{broken"},
      {"a file that is no object is kept aside", "[1, 2]", defaults_with_f6, "[1, 2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(temp_home.data_dir());
    ConfigRecord record(load_config());
    std::filesystem::remove(paths().CONFIG_FILE);
    if (c.file_now) write_file(paths().CONFIG_FILE, c.file_now);
    record.set_and_save("hotkey", "f6");
    EXPECT_EQ(read_file(paths().CONFIG_FILE), to_json_text(c.written));
    EXPECT_EQ(record.get_string("hotkey", ""), "f6");
    EXPECT_EQ(std::filesystem::exists(backup), c.backed_up != nullptr);
    if (c.backed_up) {
      EXPECT_EQ(read_file(backup), c.backed_up);
    }
  }
}

TEST_F(ConfigTest, RecordRemovesItsKeyFromTheFileAsItIsNow) {
  ensure_config_dir();
  write_file(paths().CONFIG_FILE, R"({"service_url": "http://10.0.0.2:8000/v1", "model": "small"})");
  ConfigRecord record(load_config());
  write_file(paths().CONFIG_FILE,
             R"({"service_url": "http://10.0.0.2:8000/v1", "model": "small", "terminal_window_classes": ["XTerm"]})");
  record.erase_and_save("service_url");
  EXPECT_EQ(read_file(paths().CONFIG_FILE),
            to_json_text({{"model", "small"}, {"terminal_window_classes", ordered_json::array({"XTerm"})}}));
  EXPECT_FALSE(record.snapshot().contains("service_url"));
  write_file(paths().CONFIG_FILE, R"({"model":"small"})");
  record.erase_and_save("service_url");  // absent: the file is not even rewritten
  EXPECT_EQ(read_file(paths().CONFIG_FILE), R"({"model":"small"})");
}

TEST_F(ConfigTest, RecordReadsTypedValuesWithFallbacks) {
  ordered_json initial = DEFAULT_CONFIG();
  initial["sample_rate"] = "16000";  // wrong type in the file
  ConfigRecord record(initial);
  EXPECT_EQ(record.get_int("sample_rate", 16000), 16000);
  EXPECT_EQ(record.get_string("hotkey", ""), "right_option");
  EXPECT_TRUE(record.get("missing").is_null());
}

TEST_F(ConfigTest, BackupKeepsEachDistinctUnreadableFileOnceBesideItself) {
  std::filesystem::create_directory(temp_home.data_dir());
  const std::filesystem::path first = paths().CONFIG_FILE.string() + ".unreadable-1";
  const std::filesystem::path second = paths().CONFIG_FILE.string() + ".unreadable-2";
  struct Step {
    const char* name;
    const char* content;  // of config.json at this backup
    std::filesystem::path copy;
    bool made_now;
  } steps[] = {
      {"first backup", "{broken", first, true},
      {"same file again", "{broken", first, false},
      {"changed file", "{broken, differently", second, true},
      {"the first content once more", "{broken", first, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    write_file(paths().CONFIG_FILE, step.content);
    const Backup backup = back_up_beside(paths().CONFIG_FILE);
    EXPECT_EQ(backup.copy, step.copy);
    EXPECT_EQ(backup.made_now, step.made_now);
    EXPECT_EQ(read_file(backup.copy), step.content);
  }
  EXPECT_FALSE(std::filesystem::exists(paths().CONFIG_FILE.string() + ".unreadable-3"));
}

}  // namespace
}  // namespace orlavo
