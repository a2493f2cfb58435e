/*
 * Runs a whole OrlavoApp against a fake desktop inside a temporary home, and judges it by what a
 * user could see or find: the bar title, the menu texts, dialogs, alerts, the log and the files
 * left behind. A test first arranges files, key and fake, then builds the app, whose construction
 * starts the key listener and a background readiness check. The title leaving ICON_LOADING marks
 * the end of that check, so the tests wait for it before they look at results. Table tests give
 * each case its own home, fake and app, declared in that order so that the app is destroyed first.
 */
#include "app/orlavo_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// The whole dialog text for a missing key, compared byte for byte. Its first line carries the same
// "(未設定)" that masked_key() returns for an empty key, so a change to either wording has to be made
// in both places.
const std::string kNoKeyMessage =
    "目前：(未設定)\n"
    "\n"
    "Groq 提供免費的 Whisper 語音辨識 API，速度超快！\n"
    "\n"
    "取得步驟：\n"
    "1. 到 https://console.groq.com 註冊帳號\n"
    "2. 點「API Keys」→「Create API Key」\n"
    "3. 複製 Key 貼到下面\n";

// Sets the variable, replacing an earlier value, and then refills the key cache from it. The
// refill has to come second, and the call has to precede building the app, whose readiness check
// looks for a key.
void use_environment_key(const std::string& key) {
  ::setenv("GROQ_API_KEY", key.c_str(), 1);
  init_key_cache_from_environment();
}

class OrlavoAppTest : public testing::TempHomeTest {
 protected:
  // Builds the application and waits for the readiness check to end, so no
  // background thread outlives the test.
  OrlavoApp& start() {
    app_ = std::make_unique<OrlavoApp>(desktop_);
    // Waiting for anything but ICON_LOADING suits tests with and without a key. A timeout after 5
    // seconds is recorded as a failure but does not stop the caller.
    EXPECT_TRUE(bar().wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 5.0))
        << "the readiness check never ended";
    return *app_;
  }

  fake::FakeStatusBar& bar() { return fake_.status_bar; }
  std::string status() { return bar().item_title(*app_->status_item); }
  // Looks an item up by the title it was created with, even if its text has changed since. A
  // missing item throws, so the test fails with the title in the message instead of dereferencing
  // null.
  MenuItem& top(const std::string& first_title) {
    MenuItem* item = bar().find(nullptr, first_title);
    if (!item) throw std::runtime_error("no menu item " + first_title);
    return *item;
  }
  std::string log() { return read_file(paths().DEBUG_LOG); }

  // The order of these members matters: desktop_ is initialised from fake_, and app_, declared
  // last, is destroyed first, while the desktop it uses still exists.
  fake::FakeDesktop fake_;
  Desktop desktop_ = fake_.desktop();
  std::unique_ptr<OrlavoApp> app_;
};

TEST_F(OrlavoAppTest, MenuHasItsPlacesInOrderWithOnlyBuiltCommandsEnabled) {
  start();
  // No key is set in this test, so the second entry already shows the no-key status. A leading "●
  // " marks a switch that is on, two spaces one that is off.
  EXPECT_EQ(bar().menu_titles(),
            (std::vector<std::string>{"按快捷鍵開始/停止錄音", "⚠️ 請先設定 Groq API Key", "---",
                                      "模式 >", "繁體字形 >", "快捷鍵 >", "字典 >", "---",
                                      "● 智能整理（去廢話）", "  全形標點", "  登入時啟動", "設定 Groq API Key...",
                                      "語音服務...", "使用說明", "權限設定教學", "---", "離開"}));
  // The status item is still found by its first text although it now shows another, which proves
  // both what it started with and that it is the same item.
  EXPECT_EQ(bar().find(nullptr, "狀態：載入模型中..."), app_->status_item) << "first status text";
  EXPECT_FALSE(bar().enabled(*app_->status_item));
  EXPECT_TRUE(bar().enabled(top("設定 Groq API Key...")));
  EXPECT_TRUE(bar().enabled(top("離開")));
  for (const char* command : {"● 智能整理（去廢話）", "  全形標點", "  登入時啟動", "語音服務...", "使用說明",
                              "權限設定教學"})
    EXPECT_TRUE(bar().enabled(top(command))) << command;
  EXPECT_EQ(bar().title_history().front(), ICON_LOADING);
  EXPECT_TRUE(fake_.key_listener.started());
  EXPECT_EQ(app_->_mode.get(), "typing");
  EXPECT_FALSE(app_->_recording || app_->_processing || app_->_capturing_hotkey);
}

TEST_F(OrlavoAppTest, CleanupSwitchShowsTheStoredState) {
  // The config has to be in place before start(), because the switch takes its title from the
  // stored value while the app is being built.
  std::filesystem::create_directory(temp_home.data_dir());
  write_file(paths().CONFIG_FILE, R"({"smart_cleanup": false})");
  start();
  EXPECT_NE(bar().find(nullptr, "  智能整理（去廢話）"), nullptr);
}

// Covers both sources of a key and both ways of having none. A directory in place of the key file
// makes reading fail for every user, root included, which changed permissions would not. That case
// shares its icon with the missing key and differs in the status text.
TEST_F(OrlavoAppTest, ReadinessFollowsWhereTheKeyComesFrom) {
  struct Case {
    const char* name;
    std::function<void(OrlavoAppTest&)> arrange;  // runs in the case's own home
    std::string icon, status;
    bool ready;
  } cases[] = {
      {"environment", [](OrlavoAppTest&) { use_environment_key("gsk_from_environment"); }, ICON_READY,
       STATUS_READY, true},
      {"key file",
       [](OrlavoAppTest&) {
         std::filesystem::create_directory(paths().CONFIG_DIR);
         // The spaces and the newline around the key must not keep it from being accepted.
         write_file(paths().GROQ_KEY_FILE, "  gsk_from_file\n");
       },
       ICON_READY, STATUS_READY, true},
      {"none", [](OrlavoAppTest&) {}, ICON_NO_KEY, STATUS_NO_KEY, false},
      {"unreadable key file",
       [](OrlavoAppTest&) { std::filesystem::create_directories(paths().GROQ_KEY_FILE); },
       ICON_NO_KEY, STATUS_KEY_FILE_UNREADABLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fixture's home for this case, so a key or file left by the case before does not
    // count. The "none" case, which runs after two cases with keys, depends on this.
    testing::TempHome home;
    fake::FakeDesktop fake;
    Desktop desktop = fake.desktop();
    c.arrange(*this);
    OrlavoApp app(desktop);
    // Status text and _model_ready are read right after this wait, so the app must have set them
    // by the time the title changes.
    ASSERT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 5.0));
    // Comparing the full history also rules out a wrong icon that flashes up between loading and
    // the result.
    EXPECT_EQ(fake.status_bar.title_history(), (std::vector<std::string>{ICON_LOADING, c.icon}));
    EXPECT_EQ(fake.status_bar.item_title(*app.status_item), c.status);
    EXPECT_EQ(app._model_ready, c.ready);
  }
}

TEST_F(OrlavoAppTest, UnreadableKeyFileIsLoggedWithoutItsContent) {
  // Spelling the name out, rather than asking paths(), also pins what the key file is called on
  // disk.
  std::filesystem::create_directories(temp_home.data_dir() / "groq_key.txt");
  start();
  EXPECT_NE(log().find("Cannot read the API key file"), std::string::npos) << log();
}

TEST_F(OrlavoAppTest, KeyListenerThatCannotStartIsExplainedAndOutlastsTheReadyText) {
  struct Case {
    const char* name;
    // An exception_ptr lets one table hold different exception types. KeyListenerRefused brings
    // its own text for the user; another exception gets the general notice that points to the
    // menu.
    std::exception_ptr error;
    std::string notice;
  } cases[] = {
      {"refused permission",
       std::make_exception_ptr(KeyListenerRefused("event tap refused", "⚠️ 請在輸入監控中允許 Orlavo")),
       "⚠️ 請在輸入監控中允許 Orlavo"},
      {"other failure", std::make_exception_ptr(std::runtime_error("no display")),
       "⚠️ 無法啟動全域快捷鍵，請用選單的錄音項目"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    // With a key the readiness check succeeds and would normally show STATUS_READY, which is the
    // text the notice has to outlast.
    use_environment_key("gsk_0123456789abcdef");
    fake::FakeDesktop fake;
    fake.key_listener.fail_start(c.error);
    Desktop desktop = fake.desktop();
    OrlavoApp app(desktop);
    ASSERT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 5.0));
    EXPECT_EQ(fake.status_bar.item_title(*app.status_item), c.notice);
    EXPECT_EQ(app.kb_listener, nullptr);
    EXPECT_NE(read_file(paths().DEBUG_LOG).find("Cannot start the key listener"), std::string::npos);
  }
}

TEST_F(OrlavoAppTest, MicrophoneIsAskedForAtStartAndARefusalJoinsTheOtherNotices) {
  use_environment_key("gsk_0123456789abcdef");
  fake_.key_listener.fail_start(std::make_exception_ptr(KeyListenerRefused("tap refused", "⚠️ 快捷鍵")));
  start();
  // Comparing the whole list shows that the microphone was requested once and that nothing else
  // was asked of this interface.
  EXPECT_EQ(fake_.accessibility.calls, std::vector<std::string>{"microphone"});
  EXPECT_EQ(status(), "⚠️ 快捷鍵");
  // The user answers the system's prompt later, from the system's queue.
  std::thread([this] { fake_.accessibility.deny_microphone("Microphone access was refused", "⚠️ 麥克風"); })
      .join();
  EXPECT_EQ(status(), "⚠️ 快捷鍵；⚠️ 麥克風");
  EXPECT_NE(log().find("Microphone access was refused"), std::string::npos) << log();
}

// The threads of this process at this moment.
std::size_t thread_count() {
  // Linux lists one directory per thread here, so a process with a single thread gives 1.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A listener that fails to start, noting whether the readiness check had
// begun by then: its thread would still run (a thread more than before the
// application was made; nothing else starts one this early) or it would
// have ended (the title changed).
class ListenerWatchingReadiness : public KeyListener {
 public:
  explicit ListenerWatchingReadiness(const fake::FakeStatusBar& bar) : bar_(bar) {}
  // Called while the app is being constructed, so both values are a snapshot of that moment. The
  // throw then sends the app down its failure path, whose notice the test checks at the end.
  void start(KeyHandler, KeyHandler) override {
    threads_at_start = thread_count();
    title_at_start = bar_.title();
    throw std::runtime_error("no display");
  }
  void stop() override {}
  // Counted when the listener is constructed, which therefore has to happen before the app is
  // built.
  const std::size_t threads_before = thread_count();
  std::size_t threads_at_start = 0;
  std::string title_at_start;

 private:
  const fake::FakeStatusBar& bar_;
};

TEST_F(OrlavoAppTest, ReadinessCheckStartsOnlyOnceTheKeyListenerHasStartedOrFailed) {
  use_environment_key("gsk_0123456789abcdef");
  ListenerWatchingReadiness listener(fake_.status_bar);
  // Built by position to swap in the special listener; the rest still comes from fake_, so bar()
  // sees this app too. The app is a local and app_ stays null, so status() must not be used here.
  Desktop desktop{fake_.status_bar,      listener,           fake_.pasteboard,  fake_.paste_keystroke,
                  fake_.clipboard_command, fake_.accessibility, fake_.system_sound, MAC_VOCABULARY};
  OrlavoApp app(desktop);
  ASSERT_TRUE(bar().wait_for_title([](const std::string& t) { return t == ICON_READY; }, 5.0));
  // Begun earlier, the check could overwrite a failing listener's notice.
  EXPECT_EQ(listener.threads_at_start, listener.threads_before) << "the readiness check's thread was running";
  EXPECT_EQ(listener.title_at_start, ICON_LOADING) << "the readiness check had ended";
  EXPECT_EQ(bar().item_title(*app.status_item), "⚠️ 無法啟動全域快捷鍵，請用選單的錄音項目");
}

TEST_F(OrlavoAppTest, UnusableConfigRunsOnDefaultsKeepsACopyAndSaysSo) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: a directory stands where the file belongs
  } cases[] = {{"not JSON", "{\"hotkey\": "}, {"not an object", "[1, 2]"}, {"unreadable", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    // A key is present, so reaching ICON_READY shows that a bad config does not hold up readiness.
    use_environment_key("gsk_ready_anyway");
    std::filesystem::create_directory(home.data_dir());
    if (c.content) write_file(paths().CONFIG_FILE, c.content);
    else std::filesystem::create_directory(paths().CONFIG_FILE);
    fake::FakeDesktop fake;
    Desktop desktop = fake.desktop();
    OrlavoApp app(desktop);
    ASSERT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 5.0));

    // The whole snapshot is compared, so no value from a half-read file may survive.
    EXPECT_EQ(app.cfg.snapshot(), DEFAULT_CONFIG());
    const std::string shown = fake.status_bar.item_title(*app.status_item);
    // rfind with position 0 is a prefix test: it gives 0 if the text starts with the notice and
    // npos otherwise. What follows differs between cases.
    EXPECT_EQ(shown.rfind("⚠️ 無法讀取設定檔，已改用預設值", 0), 0u) << shown;
    EXPECT_NE(read_file(paths().DEBUG_LOG).find("Cannot load config.json"), std::string::npos);
    if (c.content) {
      EXPECT_EQ(read_file(paths().CONFIG_FILE), c.content) << "the user's file is left as it was";
      // The number is 1 in both cases with content because each has a fresh home.
      EXPECT_EQ(read_file(home.data_dir() / "config.json.unreadable-1"), c.content);
      EXPECT_NE(shown.find("（原檔已備份為 config.json.unreadable-1）"), std::string::npos) << shown;
    }
  }
}

TEST_F(OrlavoAppTest, TheSameUnusableConfigIsBackedUpOnceAndLaterStartsSaySo) {
  use_environment_key("gsk_ready_anyway");
  std::filesystem::create_directory(temp_home.data_dir());
  write_file(paths().CONFIG_FILE, "{\"hotkey\": ");
  // All three starts share one home and one broken file, while fake and app are new each time, as
  // they would be after a restart. Start 1 makes the copy; starts 2 and 3 find it and must name it
  // without adding a "-2".
  for (int start = 1; start <= 3; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    fake::FakeDesktop fake;
    Desktop desktop = fake.desktop();
    OrlavoApp app(desktop);
    ASSERT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 5.0));
    const std::string shown = fake.status_bar.item_title(*app.status_item);
    const std::string said = start == 1 ? "（原檔已備份為 config.json.unreadable-1）" : "（原檔的備份已在 config.json.unreadable-1）";
    EXPECT_NE(shown.find(said), std::string::npos) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(temp_home.data_dir() / "config.json.unreadable-2"));
  EXPECT_NE(log().find("an identical copy is already at"), std::string::npos) << log();
}

TEST_F(OrlavoAppTest, KeyDialogAsksWithTheExactRequest) {
  start();
  bar().click(top("設定 Groq API Key..."));
  // Stops the test if no dialog was shown, so the index below stays in range.
  ASSERT_EQ(bar().text_entries_shown().size(), 1u);
  const TextEntryRequest shown = bar().text_entries_shown()[0];
  EXPECT_EQ(shown.title, "設定 Groq API Key");
  EXPECT_EQ(shown.message, kNoKeyMessage);
  EXPECT_EQ(shown.default_text, "");
  EXPECT_EQ(shown.ok_label, "儲存");
  EXPECT_EQ(shown.cancel_label, "取消");
  EXPECT_EQ(shown.width, 400);
  EXPECT_EQ(shown.height, 25);
}

// A key of 13 or more characters shows its first 8 and last 4, so at least one stays hidden. At 12
// those parts would reveal all of it, so it is shown as not set. Eight three-byte characters plus
// "abcd" take 28 bytes but count as 12 characters and stay masked; one more letter makes 13.
TEST(MaskedKey, ShowsOnlyTheEndsOfKeysLongerThanTwelveCharacters) {
  struct Case {
    std::string key, shown;
  } cases[] = {
      {"", "(未設定)"},
      {"x", "(未設定)"},
      {"abcdefghijkl", "(未設定)"},
      {"abcdefghijklm", "abcdefgh...jklm"},
      {"gsk_0123456789abcdefWXYZ", "gsk_0123...WXYZ"},
      {"鍵鍵鍵鍵鍵鍵鍵鍵abcde", "鍵鍵鍵鍵鍵鍵鍵鍵...bcde"},  // counted in characters, not bytes
      {"鍵鍵鍵鍵鍵鍵鍵鍵abcd", "(未設定)"},
  };
  for (const Case& c : cases) EXPECT_EQ(masked_key(c.key), c.shown) << c.key;
}

TEST_F(OrlavoAppTest, KeyDialogShowsTheCurrentKeyMasked) {
  use_environment_key("gsk_abcdEFGHwxyz");
  start();
  bar().click(top("設定 Groq API Key..."));
  const std::string message = bar().text_entries_shown().at(0).message;
  // Keeps the first line, the one that depends on the key. The key has 16 characters, so the
  // middle "EFGH" is left out.
  EXPECT_EQ(message.substr(0, message.find('\n')), "目前：gsk_abcd...wxyz");
}

TEST_F(OrlavoAppTest, KeyDialogAnswers) {
  struct Case {
    const char* name;
    // The flag says whether the dialog was confirmed; text that comes with a cancel must be
    // ignored. Several cases use Unicode spaces, which take more than one byte in UTF-8, so
    // trimming single bytes would not pass.
    TextEntryResult answer;
    bool saved;
  } cases[] = {
      {"cancel with text", {false, "gsk_cancelled"}, false},
      {"blank", {true, ""}, false},
      {"white space only", {true, " \t \n"}, false},
      {"full-width space only", {true, "\u3000"}, false},
      {"no-break and full-width spaces only", {true, "\u00A0\u3000\u2003"}, false},
      {"surrounded by spaces", {true, "  gsk_trimmed_key  "}, true},
      {"ending in a no-break space", {true, "gsk_trimmed_key\u00A0"}, true},
      {"surrounded by full-width spaces", {true, "\u3000gsk_trimmed_key\u3000\n"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    fake::FakeDesktop fake;
    Desktop desktop = fake.desktop();
    OrlavoApp app(desktop);
    ASSERT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t == ICON_NO_KEY; }, 5.0));
    // The answer has to be queued before the click, since the dialog opens and is answered within
    // it. That is also why the results below are read without waiting.
    fake.status_bar.script_text_entry(c.answer);
    fake.status_bar.click(*fake.status_bar.find(nullptr, "設定 Groq API Key..."));

    if (c.saved) {
      EXPECT_EQ(read_file(paths().GROQ_KEY_FILE), "gsk_trimmed_key");
      EXPECT_EQ(fake.status_bar.title(), ICON_READY);
      EXPECT_EQ(fake.status_bar.item_title(*app.status_item), STATUS_READY);
      EXPECT_TRUE(app._model_ready);
    } else {
      EXPECT_FALSE(std::filesystem::exists(paths().GROQ_KEY_FILE));
      // The two entries are ICON_LOADING and ICON_NO_KEY, both from before the click.
      EXPECT_EQ(fake.status_bar.title_history().size(), 2u) << "no title changes";
      EXPECT_EQ(fake.status_bar.item_title(*app.status_item), STATUS_NO_KEY);
      EXPECT_FALSE(app._model_ready);
    }
    EXPECT_TRUE(fake.status_bar.alerts_shown().empty());
  }
}

TEST_F(OrlavoAppTest, KeyThatCannotBeSavedIsUsedForThisRunAndTheUserIsTold) {
  // A directory where the key file belongs: the save cannot replace it.
  std::filesystem::create_directories(temp_home.data_dir() / "groq_key.txt" / "inside");
  start();
  const std::string key = "gsk_secret_never_logged_1234";
  bar().script_text_entry({true, key});
  bar().click(top("設定 Groq API Key..."));

  ASSERT_EQ(bar().alerts_shown().size(), 1u);
  const fake::AlertShown alert = bar().alerts_shown()[0];
  EXPECT_EQ(alert.title, "無法儲存 API Key");
  EXPECT_NE(alert.message.find("這次執行會使用"), std::string::npos);
  EXPECT_EQ(alert.message.find(key), std::string::npos);
  // The file could not be written, so the key can only come from memory.
  EXPECT_EQ(get_groq_key(), key);
  EXPECT_TRUE(app_->_model_ready);
  EXPECT_EQ(bar().title(), ICON_READY);
  EXPECT_EQ(status(), STATUS_READY);
  EXPECT_NE(log().find("Cannot save the API key"), std::string::npos);
  EXPECT_EQ(log().find(key), std::string::npos) << "the key must never reach the log";
}

// A listener whose stop waits until the test lets it go, as one does whose
// thread is inside a handler that waits for a stalled sound server.
class ListenerStuckInStop : public KeyListener {
 public:
  void start(KeyHandler, KeyHandler) override {}
  void stop() override {
    // The flag is changed and tested under the same mutex, so a release cannot slip in between the
    // test and the sleep. It also stays set: a stop() that comes after release() returns at once.
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return release_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

TEST_F(OrlavoAppTest, QuitDoesNotWaitForAListenerThatCannotStop) {
  // Declared before the app, so it is still alive when the app is destroyed.
  ListenerStuckInStop listener;
  Desktop desktop{fake_.status_bar,      listener,           fake_.pasteboard,  fake_.paste_keystroke,
                  fake_.clipboard_command, fake_.accessibility, fake_.system_sound, MAC_VOCABULARY};
  Timing timing;
  // A short limit keeps the test quick, since quitting uses up this wait while stop() is blocked.
  timing.quit_wait = 0.2s;
  write_file(paths().LOCK_FILE, "123");
  OrlavoApp app(desktop, timing);
  ASSERT_TRUE(bar().wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 5.0));

  bar().click(*bar().find(nullptr, "離開"));  // returns, or the test hangs here
  // The lock file has to go even though the listener is still stuck.
  EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE));
  EXPECT_TRUE(bar().quit_called());
  EXPECT_NE(log().find("the key listener did not stop in time"), std::string::npos) << log();
  EXPECT_FALSE(app.wind_down(0.2s)) << "the stop still runs: nothing may be torn down yet";

  listener.release();
  // Waits for the pending stop() to return before the locals go out of scope; otherwise it could
  // still be using the listener's mutex after its destruction.
  EXPECT_TRUE(app.wind_down(10s));
}

// The event loop ends through the quit command, or by the toolkit alone when
// a session manager logs out; the way out is the same from then on.
TEST_F(OrlavoAppTest, QuittingStopsTheListenerAndDeletesTheLockFileHoweverTheLoopEnds) {
  struct Case {
    const char* name;
    bool lock_file_present;
    bool quit_command;
  };
  const Case cases[] = {
      {"the quit command", true, true},
      {"the quit command, the lock file already gone", false, true},
      {"the toolkit ending the loop on its own", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    fake::FakeDesktop fake;
    Desktop desktop = fake.desktop();
    if (c.lock_file_present) write_file(paths().LOCK_FILE, "123");
    OrlavoApp app(desktop);
    ASSERT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t != ICON_LOADING; }, 5.0));
    if (c.quit_command) {
      fake.status_bar.click(*fake.status_bar.find(nullptr, "離開"));
      EXPECT_TRUE(fake.status_bar.quit_called());
      // Called after quit was requested, so it has nothing to wait for.
      EXPECT_EQ(fake.status_bar.run(), 0) << "the event loop returns once quit";
    }
    // In the last case this call alone has to stop the listener and delete the lock file. After
    // the quit command it follows a shutdown already under way, so asking again must do no harm.
    EXPECT_TRUE(app.wind_down(10s));
    EXPECT_TRUE(fake.key_listener.stopped());
    EXPECT_FALSE(fake.key_listener.press(KeyIdentity{})) << "no key reaches the application on its way out";
    EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE));
  }
}

}  // namespace
}  // namespace orlavo
