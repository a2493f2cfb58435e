#pragma once
// The fixture of the dictation flow tests: the application on the fake
// desktop, a scripted sample source for the microphone, the real Transcriber
// (with ffmpeg) talking to a local HTTP server, the real OpenCC and
// dictionaries, and the fake pasteboard receiving the insertion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "app/orlavo_app.h"
#include "app/processing_run.h"
#include "base/temporary_files.h"
#include "base/unicode.h"
#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "text/regional_dict.h"
#include "tests/speech/transcriber_support.h"
#include "tests/support/local_service.h"
#include "tests/support/pulse_microphone.h"
#include "tests/support/scripted_audio_input.h"
#include "tests/support/temp_home.h"

namespace orlavo::flow {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::LocalService;
using orlavo::testing::ScopedEnv;
using orlavo::testing::ScriptedAudioInput;
using orlavo::testing::read_file;
using orlavo::testing::tone;
using orlavo::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* KEY = "gsk_flow_test_key_0123456789";
constexpr const char* TRANSCRIPTIONS = "/openai/v1/audio/transcriptions";
constexpr const char* CHAT = "/openai/v1/chat/completions";

// Polls until `condition` holds; the flow's threads report nothing else.
inline bool eventually(const std::function<bool()>& condition, Seconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The fake status bar, also keeping every title the items were given.
class RecordingStatusBar : public fake::FakeStatusBar {
 public:
  void set_item_title(MenuItem& item, std::string title) override {
    {
      std::lock_guard lock(mutex_);
      item_titles_.push_back(title);
    }
    fake::FakeStatusBar::set_item_title(item, std::move(title));
  }
  std::vector<std::string> item_titles() const {
    std::lock_guard lock(mutex_);
    return item_titles_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> item_titles_;
};

// Speech-like samples: loud enough for both silence thresholds.
inline std::vector<float> speech(double seconds = 1.0) { return tone(seconds); }

class FlowTest : public orlavo::testing::TempHomeTest {
 protected:
  FlowTest() {
    set_program_path(ORLAVO_DATA_DIR "/flow_tests");  // the shipped regional dictionary
    ::setenv("GROQ_API_KEY", KEY, 1);
    init_key_cache_from_environment();
  }

  ~FlowTest() override {
    // A recording still going would leave its auto-stop timer behind.
    if (app_ && app_->_recording) app_->_stop_rec();
    app_.reset();
  }

  static Timing fast_timing() {
    Timing timing;
    timing.ticker_period = 0.05s;
    timing.paste_settle = 0.01s;
    timing.paste_restore = 0.01s;
    return timing;
  }

  void write_config(const std::string& json) {
    fs::create_directories(temp_home.data_dir());
    write_file(paths().CONFIG_FILE, json);
  }

  // Builds the application and waits until it is ready to record and has
  // readied the audio system, whose log line would otherwise land in the
  // middle of a dictation's lines.
  OrlavoApp& start(Timing timing = fast_timing()) {
    app_ = std::make_unique<OrlavoApp>(desktop_, timing, microphone_);
    EXPECT_TRUE(bar_.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 10.0));
    EXPECT_TRUE(eventually([&] {
      const std::string text = log();
      return text.find("Audio system ready") != std::string::npos ||
             text.find("Cannot prepare the audio system") != std::string::npos;
    })) << log();
    return *app_;
  }

  void click_record() { bar_.click(*app_->record_item); }

  // One dictation through the record item: start, speak, stop.
  void record(const std::vector<float>& samples) {
    click_record();
    ASSERT_TRUE(app_->_recording) << log();
    if (!samples.empty()) {
      ASSERT_TRUE(microphone_->deliver(samples));
    }
    click_record();
  }

  // Waits until the run has ended: idle title, no run, the stop's end cue.
  void wait_until_idle() {
    ASSERT_TRUE(eventually([&] { return !app_->_processing && bar_.title() == ICON_READY; })) << log();
  }

  void dictate(const std::vector<float>& samples) {
    record(samples);
    wait_until_idle();
  }

  std::string status() const { return bar_.item_title(*app_->status_item); }
  std::string log() const { return fs::exists(paths().DEBUG_LOG) ? read_file(paths().DEBUG_LOG) : ""; }
  std::vector<std::string> pasted() const { return fake_.paste_keystroke.pasted(); }
  size_t cues() const { return fake_.system_sound.played().size(); }

  LocalService service_;
  ScopedEnv base_address_{"GROQ_BASE_URL", service_.base_address()};
  std::shared_ptr<ScriptedAudioInput> microphone_ = std::make_shared<ScriptedAudioInput>();
  fake::FakeDesktop fake_;
  RecordingStatusBar bar_;
  Desktop desktop_{bar_, fake_.key_listener, fake_.pasteboard, fake_.paste_keystroke,
                   fake_.clipboard_command, fake_.accessibility, fake_.system_sound, MAC_VOCABULARY};
  std::unique_ptr<OrlavoApp> app_;
};

}  // namespace orlavo::flow
