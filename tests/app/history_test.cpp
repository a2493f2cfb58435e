// What the menu keeps of past dictations, on the fake desktop: the last
// recording after a failure a later try could cure, and its retry from the
// menu; the recent results; and hold to talk on the hotkey.
#include "app/recent_results.h"
#include "tests/app/flow_fixture.h"

namespace orlavo {
namespace {

using namespace orlavo::flow;

constexpr const char* RETRY = "重試上一段錄音";

class HistoryTest : public FlowTest {
 protected:
  static Timing history_timing() {
    Timing timing = fast_timing();
    timing.server_error_wait = 0.01s;
    timing.rate_limit_wait = 0.01s;
    timing.transcribe_read = 0.3s;
    timing.capture_delay = 0.05s;
    timing.hold_minimum = 0.2s;
    return timing;
  }

  OrlavoApp& start_history(const std::string& config = R"({"smart_cleanup": false})") {
    write_config(config);
    return start(history_timing());
  }

  // What the user sees at the top of the menu.
  bool retry_offered() const { return bar_.menu_titles().front() == RETRY; }
  void choose_retry() {
    fake::FakeMenuItem* item = bar_.top_item(RETRY);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(bar_.visible(*item));
    bar_.click(*item);
  }

  MenuItem& recent_menu() const { return *bar_.top_item("最近的聽寫"); }
  std::vector<std::string> recent_titles() const { return bar_.submenu_titles(recent_menu()); }
};

TEST_F(HistoryTest, AFailedRunKeepsTheRecordingAndTheRetryItemPastesItOnceTheServiceAnswers) {
  start_history();
  EXPECT_FALSE(retry_offered()) << "nothing to retry yet";
  const Answer unavailable = Answer::json(503, R"({"error":"unavailable"})");
  service_.script({unavailable, unavailable});
  dictate(speech());
  EXPECT_EQ(status(), "[API 伺服器錯誤: 503]");
  ASSERT_TRUE(retry_offered()) << ::testing::PrintToString(bar_.menu_titles());

  // The service still fails: the recording stays for another try.
  service_.script({unavailable, unavailable});
  choose_retry();
  EXPECT_FALSE(retry_offered()) << "hidden while the retry runs";
  wait_until_idle();
  EXPECT_TRUE(retry_offered());

  service_.script({Answer::transcript("重试后的文字")});
  choose_retry();
  wait_until_idle();
  EXPECT_THAT(pasted(), ElementsAre("重試後的文字"));
  EXPECT_EQ(status(), "上次：重試後的文字");
  EXPECT_FALSE(retry_offered()) << "gone after a successful run";
  EXPECT_EQ(service_.request_count(), 5u);

  // Each try is a whole run, logged as one, on the same samples.
  const std::string text = log();
  std::size_t runs = 0;
  for (std::size_t at = 0; (at = text.find("Audio samples: 16000, amp: 0.3000\n", at)) != std::string::npos; ++at) ++runs;
  EXPECT_EQ(runs, 3u) << text;
  EXPECT_THAT(text, HasSubstr("Retrying the last recording (16000 samples)"));
}

TEST_F(HistoryTest, OnlyFailuresALaterTryCouldCureOfferTheRetry) {
  start_history();
  const Answer dropped = [] {
    Answer answer = Answer::transcript("半途斷線");
    answer.drop_connection = true;
    return answer;
  }();
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool refused = false;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"rate limited twice", {Answer::json(429, "{}"), Answer::json(429, "{}")}, false, true},
      {"timed out twice", {Answer::stall(), Answer::stall()}, false, true},
      {"connection refused", {}, true, true},
      {"connection broken off", {dropped}, false, true},
      {"key rejected", {Answer::json(401, "{}")}, false, false},
      {"request refused", {Answer::json(400, "{}")}, false, false},
      {"nothing recognised", {Answer::transcript("")}, false, false},
      {"a hallucination", {Answer::transcript("Thanks for watching")}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> elsewhere;
    if (c.refused) elsewhere.emplace("GROQ_BASE_URL", orlavo::testing::refused_base_address());
    service_.script(c.answers);
    dictate(speech());
    EXPECT_TRUE(pasted().empty()) << status();
    EXPECT_EQ(retry_offered(), c.offered) << status();
  }
}

TEST_F(HistoryTest, ANewRecordingDropsTheKeptOne) {
  start_history();
  service_.script({Answer::json(500, "{}"), Answer::json(502, "{}")});
  dictate(speech());
  ASSERT_TRUE(retry_offered());

  click_record();
  EXPECT_FALSE(retry_offered()) << "the new recording is the last one now";
  ASSERT_TRUE(microphone_->deliver(speech()));
  service_.script({Answer::transcript("新的一段")});
  click_record();
  wait_until_idle();
  EXPECT_THAT(pasted(), ElementsAre("新的一段"));
  EXPECT_FALSE(retry_offered());
}

TEST_F(HistoryTest, ARecordingWhoseRunCouldNotStartIsKeptForTheRetry) {
  start_history();
  click_record();
  ASSERT_TRUE(microphone_->deliver(speech()));
  app_->fail_thread_starts_for_testing(2);  // the stop cue and the processing run
  click_record();
  EXPECT_EQ(status(), "⚠️ 無法開始辨識，請重試");
  ASSERT_TRUE(retry_offered());

  service_.script({Answer::transcript("沒有遺失的一段")});
  choose_retry();
  wait_until_idle();
  EXPECT_THAT(pasted(), ElementsAre("沒有遺失的一段"));
}

TEST_F(HistoryTest, ARunOfAnOlderRecordingThatFailsLateKeepsNothing) {
  start_history();
  // The first run fails only after the second recording has started.
  service_.script({Answer::json(503, "{}"), [] {
                     Answer late = Answer::json(503, "{}");
                     late.delay = 0.2s;
                     return late;
                   }()});
  record(speech());
  ASSERT_TRUE(app_->_processing);
  click_record();  // the record item starts a new recording during the run
  ASSERT_TRUE(app_->_recording);
  ASSERT_TRUE(eventually([&] { return status() == "[API 伺服器錯誤: 503]"; })) << status() << log();
  EXPECT_FALSE(retry_offered()) << "the older recording is not the last one";
}

TEST_F(HistoryTest, RecentResultsListThePastedTextsNewestFirstAndCopyTheWholeText) {
  start_history();
  const std::string recent = "最近的聽寫 >";
  EXPECT_THAT(bar_.menu_titles(), Not(::testing::Contains(recent))) << "hidden while empty";
  const std::string long_text = "一二三四五六七八九十一二三四五六七八九十多";  // 21 code points
  service_.script({Answer::transcript("第一段"), Answer::transcript(long_text)});
  dictate(speech());
  dictate(speech());
  EXPECT_THAT(bar_.menu_titles(), ::testing::Contains(recent));
  EXPECT_THAT(recent_titles(), ElementsAre("一二三四五六七八九十一二三四五六七八九十...", "第一段", "---", "清除"));

  bar_.click(*bar_.items(recent_menu())[0]);
  ASSERT_TRUE(eventually([&] { return status() == "已複製到剪貼簿"; }));
  EXPECT_THAT(fake_.pasteboard.content(),
              ElementsAre(ElementsAre(::testing::Pair(fake::kPlainTextType, long_text))));
  EXPECT_FALSE(fake_.pasteboard.text_marked()) << "a copy stays, as one made by hand";

  bar_.click(*bar_.find(&recent_menu(), "清除"));
  EXPECT_THAT(recent_titles(), ElementsAre("---", "清除"));
  EXPECT_THAT(bar_.menu_titles(), Not(::testing::Contains(recent))) << "hidden again";
}

TEST(RecentResultsTest, KeepsTheLastTenNewestFirst) {
  RecentResults recent;
  for (int i = 1; i <= 12; ++i) recent.add(std::to_string(i));
  EXPECT_THAT(recent.texts(), ElementsAre("12", "11", "10", "9", "8", "7", "6", "5", "4", "3"));
  EXPECT_EQ(recent.at(9), "3");
  EXPECT_EQ(recent.at(10), std::nullopt);
  recent.clear();
  EXPECT_THAT(recent.texts(), IsEmpty());
}

TEST(RecentResultsTest, TitlesShowTwentyCodePointsOnOneLine) {
  const struct {
    std::string text, title;
  } cases[] = {
      {"一二三四五六七八九十一二三四五六七八九十", "一二三四五六七八九十一二三四五六七八九十"},
      {"一二三四五六七八九十一二三四五六七八九十多", "一二三四五六七八九十一二三四五六七八九十..."},
      {"第一行\n第二行\t完", "第一行 第二行 完"},
      {"🎙️ emoji", "🎙️ emoji"},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_result_title(c.text), c.title) << c.text;
}

// Hold to talk: with the switch on and a single-key hotkey, the release of a
// key held at least Timing::hold_minimum stops the recording. A tap is a
// press and release with nothing but the recording's start between them: a
// minimum no loaded machine can outlast makes it a tap for certain.
TEST_F(HistoryTest, HoldToTalkStopsOnTheReleaseOfAHeldKeyAndATapStillToggles) {
  const KeyIdentity right_option = NamedKey{Key::RightOption};
  const char* const hold_on = R"({"smart_cleanup": false, "hotkey": "right_option", "hold_to_talk": true})";
  struct Case {
    const char* name;
    const char* config;
    Seconds hold_minimum;
    Seconds held;  // slept between the samples and the release
    bool stopped_by_release;
  };
  const std::vector<Case> cases = {
      {"held", hold_on, 0.2s, 0.3s, true},
      {"tapped", hold_on, 1h, 0s, false},
      {"switch off", R"({"smart_cleanup": false, "hotkey": "right_option"})", 0.2s, 0.3s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    write_config(c.config);
    Timing timing = history_timing();
    timing.hold_minimum = c.hold_minimum;
    start(timing);
    service_.set_fallback(Answer::transcript("按住說的話"));
    const std::size_t before = pasted().size();
    ASSERT_TRUE(fake_.key_listener.press(right_option));
    ASSERT_TRUE(app_->_recording);
    ASSERT_TRUE(microphone_->deliver(speech()));
    std::this_thread::sleep_for(c.held);  // the key is held this long, at least
    fake_.key_listener.release(right_option);
    EXPECT_EQ(!app_->_recording, c.stopped_by_release);
    if (app_->_recording) {
      // A press still stops it, as without the switch.
      ASSERT_TRUE(fake_.key_listener.press(right_option));
      fake_.key_listener.release(right_option);
      EXPECT_FALSE(app_->_recording);
    }
    wait_until_idle();
    EXPECT_EQ(pasted().size(), before + 1);
  }
}

TEST_F(HistoryTest, HoldToTalkLeavesCombinationsAndARepeatedPressAlone) {
  start_history(R"({"smart_cleanup": false, "hotkey": "ctrl+shift+k", "hold_to_talk": true})");
  const KeyIdentity control = NamedKey{Key::LeftControl}, shift = NamedKey{Key::LeftShift}, k = KeyCode{40, "k"};
  fake_.key_listener.press(control);
  fake_.key_listener.press(shift);
  fake_.key_listener.press(k);
  ASSERT_TRUE(app_->_recording);
  std::this_thread::sleep_for(0.3s);
  fake_.key_listener.release(k);
  EXPECT_TRUE(app_->_recording) << "a combination toggles, held or not";
  fake_.key_listener.press(k);
  EXPECT_FALSE(app_->_recording);
  fake_.key_listener.release(k);
  fake_.key_listener.release(shift);
  fake_.key_listener.release(control);
  wait_until_idle();

  // A key held down repeats its press: that is not a second press. (A key
  // bound by its code is a single-key binding; "f6" would be a combination.)
  app_.reset();
  start_history(R"({"smart_cleanup": false, "hotkey": "vk_97", "hold_to_talk": true})");
  const KeyIdentity f6 = KeyCode{97, std::nullopt};
  fake_.key_listener.press(f6);
  ASSERT_TRUE(app_->_recording);
  ASSERT_TRUE(microphone_->deliver(speech()));
  std::this_thread::sleep_for(0.3s);
  fake_.key_listener.press(f6);
  EXPECT_TRUE(app_->_recording) << "the key's auto-repeat";
  fake_.key_listener.release(f6);
  EXPECT_FALSE(app_->_recording);
  wait_until_idle();
}

TEST_F(HistoryTest, AReleaseDuringHotkeyCaptureLeavesTheRecordingGoing) {
  start_history(R"({"smart_cleanup": false, "hotkey": "right_option", "hold_to_talk": true})");
  const KeyIdentity right_option = NamedKey{Key::RightOption};
  ASSERT_TRUE(fake_.key_listener.press(right_option));
  ASSERT_TRUE(app_->_recording);
  bar_.click(*bar_.find(bar_.top_item("快捷鍵"), "自訂快捷鍵..."));
  ASSERT_TRUE(eventually([&] { return app_->_capturing_hotkey.load(); }));
  std::this_thread::sleep_for(0.3s);
  fake_.key_listener.release(right_option);
  EXPECT_TRUE(app_->_recording) << "capture took the release";

  fake_.key_listener.press(NamedKey{Key::Esc});  // capture cancelled
  ASSERT_FALSE(app_->_capturing_hotkey);
  ASSERT_TRUE(fake_.key_listener.press(right_option));
  EXPECT_FALSE(app_->_recording) << "the next press stops it";
}

TEST_F(HistoryTest, TheHoldSwitchIsStoredOnlyOnceChanged) {
  start_history();
  const std::string before = read_file(paths().CONFIG_FILE);
  MenuItem* hotkey_menu = bar_.top_item("快捷鍵");
  ASSERT_NE(hotkey_menu, nullptr);
  MenuItem* hold = bar_.find(hotkey_menu, "  按住說話");
  ASSERT_NE(hold, nullptr);
  EXPECT_EQ(read_file(paths().CONFIG_FILE), before) << "off, and not written, by default";

  bar_.click(*hold);
  EXPECT_EQ(bar_.item_title(*hold), "● 按住說話");
  EXPECT_EQ(load_config()["hold_to_talk"], true);
  bar_.click(*hold);
  EXPECT_EQ(bar_.item_title(*hold), "  按住說話");
  EXPECT_EQ(load_config()["hold_to_talk"], false);
}

}  // namespace
}  // namespace orlavo
