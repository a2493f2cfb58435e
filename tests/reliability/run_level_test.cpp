// The hostile service and a broken debug.log seen from the application: a
// dictation through the recording controller and the processing run on the
// fake desktop ends with the right text on the status line, the title back
// at idle (by the watchdog when the run takes too long), nothing pasted that
// should not be, and no temporary file left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/orlavo_app.h"
#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "tests/reliability/reliability_support.h"
#include "tests/speech/transcriber_support.h"
#include "tests/support/local_service.h"
#include "tests/support/scripted_audio_input.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::LocalService;
using orlavo::testing::ScopedEnv;
using orlavo::testing::ScriptedAudioInput;
using namespace std::chrono_literals;
using orlavo::testing::eventually;

constexpr const char* KEY = "gsk_run_level_Vb51secretvalue";
constexpr const char* STATUS_TIMED_OUT = "狀態：辨識逾時，請重試";


class RunLevelTest : public orlavo::testing::TempHomeTest {
 protected:
  RunLevelTest() {
    ::setenv("GROQ_API_KEY", KEY, 1);
    init_key_cache_from_environment();
    timing_.ticker_period = 0.05s;
    timing_.paste_settle = 0.01s;
    timing_.paste_restore = 0.01s;
  }
  ~RunLevelTest() override {
    if (app_ && app_->_recording) app_->_stop_rec();
    app_.reset();
  }

  void start(bool cleanup) {
    fs::create_directories(temp_home.data_dir());
    orlavo::testing::write_file(paths().CONFIG_FILE,
                                std::string(R"({"smart_cleanup": )") + (cleanup ? "true" : "false") + "}");
    app_ = std::make_unique<OrlavoApp>(desktop_, timing_, microphone_);
    ASSERT_TRUE(fake_.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 10.0));
    // The start-up's own log line comes from a thread of its own; a test that
    // breaks debug.log must do so after it.
    ASSERT_TRUE(eventually([&] {
      const std::string log = fs::exists(paths().DEBUG_LOG) ? orlavo::testing::read_file(paths().DEBUG_LOG) : "";
      return log.find("Audio system ready") != std::string::npos ||
             log.find("Cannot prepare the audio system") != std::string::npos;
    }, 15s));
  }

  // Records a second of speech through the record item and stops.
  std::chrono::steady_clock::time_point dictate() {
    fake_.status_bar.click(*app_->record_item);
    EXPECT_TRUE(app_->_recording);
    EXPECT_TRUE(microphone_->deliver(orlavo::testing::tone(1.0)));
    fake_.status_bar.click(*app_->record_item);
    return std::chrono::steady_clock::now();
  }

  bool idle() const { return !app_->_processing && fake_.status_bar.title() == ICON_READY; }
  std::string status() const { return fake_.status_bar.item_title(*app_->status_item); }
  std::vector<std::string> pasted() const { return fake_.paste_keystroke.pasted(); }
  std::vector<fs::path> files_in_tmp() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_home.tmp()))
      if (entry.path().extension() == ".wav" || entry.path().extension() == ".ogg") found.push_back(entry.path());
    return found;
  }

  Timing timing_ = orlavo::testing::hostile_timing();
  LocalService service_;
  ScopedEnv base_address_{"GROQ_BASE_URL", service_.base_address()};
  std::shared_ptr<ScriptedAudioInput> microphone_ = std::make_shared<ScriptedAudioInput>();
  fake::FakeDesktop fake_;
  Desktop desktop_{fake_.status_bar, fake_.key_listener, fake_.pasteboard, fake_.paste_keystroke,
                   fake_.clipboard_command, fake_.accessibility, fake_.system_sound, MAC_VOCABULARY};
  std::unique_ptr<OrlavoApp> app_;
};

struct RunCase {
  const char* name;
  std::function<void(LocalService&)> arrange;
  std::string final_status;
  // The time-outs' bound on the whole run, before the overhead of encoding.
  std::function<Seconds(const Timing&)> bound;
};

std::vector<RunCase> run_cases() {
  return {
      {"NeverAnswers", [](LocalService& s) { s.set_fallback(Answer::stall()); }, "[辨識逾時，請重試]",
       [](const Timing& t) { return 2 * t.transcribe_read; }},
      {"Drips",
       [](LocalService& s) { s.set_fallback(Answer::drip(orlavo::testing::drip_interval())); },
       "[辨識逾時，請重試]", [](const Timing& t) { return 2 * t.transcribe_deadline; }},
      {"AnswersAGigabyte", [](LocalService& s) { s.set_fallback(Answer::huge(std::size_t(1) << 30)); },
       "[辨識失敗: answer longer than 4194304 bytes]", [](const Timing&) { return Seconds(0); }},
      {"RateLimitStorm", [](LocalService& s) { s.set_fallback(Answer::json(429, "{}")); },
       "[API 忙碌中，請稍後再試]", [](const Timing& t) { return t.rate_limit_wait; }},
      {"Redirects", [](LocalService& s) { s.set_fallback(Answer::redirect(302, "http://127.0.0.1:9/")); },
       "[API 錯誤: 302]", [](const Timing&) { return Seconds(0); }},
  };
}

class HostileRunTest : public RunLevelTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(HostileRunTest, DictationEndsWithTheErrorTextAndTheUiIdle) {
  start(false);
  GetParam().arrange(service_);
  const auto stopped = dictate();

  // The title is back at idle within the run's watchdog, whatever the service does.
  const Seconds watchdog = watchdog_for(16000, 16000, timing_);  // a second of sound
  ASSERT_TRUE(eventually([&] { return idle(); }, watchdog + 3s));
  const double to_idle = orlavo::testing::seconds_since(stopped);
  // The run's own end: its error text on the status line.
  const Seconds bound = GetParam().bound(timing_) + 10s;
  ASSERT_TRUE(eventually([&] { return status() == GetParam().final_status; }, bound)) << status();
  const double to_text = orlavo::testing::seconds_since(stopped);
  std::printf("[ hostile  ] run %s: idle after %.2f s, \"%s\" after %.2f s\n", GetParam().name, to_idle,
              GetParam().final_status.c_str(), to_text);

  EXPECT_TRUE(idle());
  EXPECT_THAT(pasted(), ::testing::IsEmpty());
  ASSERT_TRUE(app_->wait_for_background_threads(30s));
  EXPECT_THAT(files_in_tmp(), ::testing::IsEmpty());
  // When the run outlasted the watchdog, the watchdog said so first.
  if (to_text > watchdog.count() + 1.0) {
    EXPECT_THAT(fake_.system_sound.played().size(), ::testing::Ge(2u)) << "end cue and the watchdog's cue";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRunTest, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A chat service that never finishes: the run pastes the uncleaned text once
// the chat deadline has passed.
TEST_F(RunLevelTest, DrippingChatServiceStillPastesTheTranscript) {
  start(true);
  service_.script({Answer::transcript("我們今天討論軟體開發的進度")});
  service_.set_fallback(Answer::drip(orlavo::testing::drip_interval()));
  const auto stopped = dictate();
  ASSERT_TRUE(eventually([&] { return !pasted().empty(); }, timing_.chat_deadline + 10s));
  std::printf("[ hostile  ] run with a dripping chat service: pasted after %.2f s\n",
              orlavo::testing::seconds_since(stopped));
  EXPECT_THAT(pasted(), ::testing::ElementsAre("我們今天討論軟體開發的進度"));
  EXPECT_TRUE(eventually([&] { return idle(); }, 5s));
}

// debug.log cannot be written (a directory stands in its place), not even the
// retry's log line: the recording still stops, the text still arrives, the
// run ends at idle and leaves no temporary file.
TEST_F(RunLevelTest, UnwritableDebugLogNeverCostsTheDictation) {
  start(false);
  fs::remove(paths().DEBUG_LOG);
  fs::create_directories(paths().DEBUG_LOG);
  service_.script({Answer::json(429, "{}"), Answer::transcript("記錄檔寫不進去也要貼上")});
  dictate();
  EXPECT_FALSE(app_->_recording);
  EXPECT_EQ(fake_.status_bar.item_title(*app_->record_item), "按快捷鍵開始錄音");
  ASSERT_TRUE(eventually([&] { return idle() && !pasted().empty(); }, 10s)) << status();
  EXPECT_THAT(pasted(), ::testing::ElementsAre("記錄檔寫不進去也要貼上"));
  EXPECT_TRUE(eventually([&] { return status() == "上次：記錄檔寫不進去也要貼上"; }, 5s)) << status();
  ASSERT_TRUE(app_->wait_for_background_threads(30s));
  EXPECT_THAT(files_in_tmp(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace orlavo
