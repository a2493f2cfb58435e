// Event storms: OrlavoApp on the fake desktop driven by random interleavings
// of hotkey presses and releases (from a listener thread), record-item
// clicks and menu commands (from a main thread), with short recording limits
// and watchdogs and a service answering after random delays. Meant to run
// under ThreadSanitizer. After each round the controller must come back to
// idle when stopped; throughout, the binding must always be one that some
// hotkey spec the storm used parses to.
//   ORLAVO_STORM_ROUNDS (default 30) sets the number of rounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "app/orlavo_app.h"
#include "hotkey/hotkey_names.h"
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

constexpr int STEPS_PER_THREAD = 25;

int storm_rounds() {
  const char* value = std::getenv("ORLAVO_STORM_ROUNDS");
  return value ? std::max(1, std::atoi(value)) : 30;
}

// The keys the listener thread presses: the presets' triggers and
// modifiers, keys capture refuses, and Esc.
const std::vector<KeyIdentity>& storm_keys() {
  static const std::vector<KeyIdentity> keys = {
      NamedKey{Key::RightOption}, NamedKey{Key::RightCommand}, NamedKey{Key::RightControl},
      NamedKey{Key::RightShift},  NamedKey{Key::Option},       NamedKey{Key::Control},
      NamedKey{Key::Space},       NamedKey{Key::F5},           NamedKey{Key::F8},
      NamedKey{Key::Tab},         NamedKey{Key::Esc},          KeyCode{40, std::string("k")},
  };
  return keys;
}

// Every binding the storm can legitimately install: the presets' and what
// capture makes of the storm's keys.
std::vector<Binding> legitimate_bindings() {
  std::vector<Binding> bindings;
  for (const auto& option : HOTKEY_OPTIONS) bindings.push_back(parse_hotkey(option.spec));
  for (const auto& key : storm_keys()) {
    const CaptureStep step = capture_key(key);
    if (step.kind == CaptureStep::Kind::finish) bindings.push_back(parse_hotkey(step.spec));
  }
  return bindings;
}

// A service that answers every request after a random delay, mostly with a
// transcript (or a chat answer), sometimes with a rate limit or server error.
std::vector<Answer> random_answers(std::mt19937& random, int count) {
  std::vector<Answer> answers;
  std::uniform_int_distribution<int> delay_ms(0, 400), kind(0, 9);
  for (int i = 0; i < count; ++i) {
    const int k = kind(random);
    Answer answer = k < 5   ? Answer::json(200, R"({"text":"風暴中的一句話"})")
                    : k < 7 ? Answer::json(200, R"({"choices":[{"message":{"content":"整理後的一句話"}}]})")
                    : k < 8 ? Answer::json(429, "{}")
                    : k < 9 ? Answer::json(503, "{}")
                            : Answer::json(200, "{}");
    answer.delay = std::chrono::milliseconds(delay_ms(random));
    answers.push_back(std::move(answer));
  }
  return answers;
}

class EventStormTest : public orlavo::testing::TempHomeTest {
 protected:
  EventStormTest() {
    ::setenv("GROQ_API_KEY", "gsk_storm_key", 1);
    init_key_cache_from_environment();
    timing_.recording_limit = 0.4s;  // auto-stop fires within a round
    timing_.countdown_from = 0.2s;
    timing_.ticker_period = 0.02s;
    timing_.watchdog = 0.3s;         // shorter than many runs
    timing_.transcribe_uplink_bits_per_s = 1e12;  // ... whatever their recording's length
    timing_.capture_delay = 0.02s;
    timing_.cue_length = 0.01s;
    timing_.paste_settle = 0.001s;
    timing_.paste_restore = 0.001s;
    timing_.transcribe_read = 1s;
    timing_.transcribe_deadline = 2s;
    timing_.rate_limit_wait = 0.02s;
    timing_.server_error_wait = 0.02s;
    timing_.chat_read = 1s;
    timing_.chat_deadline = 2s;
    // No ffmpeg on PATH: every attempt uploads its WAV file, which keeps a
    // round's runs cheap; their length comes from the service's delays.
    fs::create_directories(temp_home.home() / "empty-bin");
  }
  ~EventStormTest() override {
    if (app_ && app_->_recording) app_->_stop_rec();
    app_.reset();  // waits for every thread it started, timers included
  }

  MenuItem* cleanup_item() {
    for (const char* title : {"● 智能整理（去廢話）", "  智能整理（去廢話）"})
      if (MenuItem* item = fake_.status_bar.find(nullptr, title)) return item;
    return nullptr;
  }

  // Stops whatever is going on and waits for the controller to be idle.
  ::testing::AssertionResult settle() {
    if (app_->_recording) app_->_stop_rec();
    if (app_->_recording) return ::testing::AssertionFailure() << "a stop left the recording running";
    // Capture timers are the application's threads too: once none is left,
    // every pending capture has switched on and one Esc ends it.
    if (!app_->wait_for_background_threads(60s))
      return ::testing::AssertionFailure() << "a run, cue, ticker, timer or watchdog never ended";
    if (fake_.status_bar.title() == "⌨️" || app_->_capturing_hotkey) {
      fake_.key_listener.press(NamedKey{Key::Esc});
      fake_.key_listener.release(NamedKey{Key::Esc});
    }
    if (app_->_processing) return ::testing::AssertionFailure() << "_processing set with no run or watchdog left";
    if (fake_.status_bar.title() != ICON_READY)
      return ::testing::AssertionFailure() << "title " << fake_.status_bar.title() << " after settling";
    return ::testing::AssertionSuccess();
  }

  Timing timing_;
  LocalService service_;
  ScopedEnv base_address_{"GROQ_BASE_URL", service_.base_address()};
  std::shared_ptr<ScriptedAudioInput> microphone_ = std::make_shared<ScriptedAudioInput>();
  fake::FakeDesktop fake_;
  Desktop desktop_{fake_.status_bar, fake_.key_listener, fake_.pasteboard, fake_.paste_keystroke,
                   fake_.clipboard_command, fake_.accessibility, fake_.system_sound, MAC_VOCABULARY};
  std::unique_ptr<OrlavoApp> app_;
};

TEST_F(EventStormTest, RandomInterleavingsAlwaysComeBackToIdle) {
  ScopedEnv path("PATH", (temp_home.home() / "empty-bin").string());
  app_ = std::make_unique<OrlavoApp>(desktop_, timing_, microphone_);
  ASSERT_TRUE(fake_.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 10.0));
  MenuItem* cleanup = cleanup_item();
  ASSERT_NE(cleanup, nullptr);

  std::mt19937 seeds(20261216);
  service_.set_fallback(Answer::json(200, R"({"text":"後備的一句話"})"));
  const std::vector<Binding> allowed = legitimate_bindings();
  std::atomic<bool> storming{true};
  std::atomic<long> binding_reads{0}, foreign_bindings{0};

  // Reads the binding as the listener does, all the time.
  std::thread binding_watcher([&] {
    while (storming) {
      const auto binding = app_->binding.load();
      ++binding_reads;
      if (std::find(allowed.begin(), allowed.end(), *binding) == allowed.end()) ++foreign_bindings;
      std::this_thread::sleep_for(50us);
    }
  });

  const int rounds = storm_rounds();
  long steps = 0;
  for (int round = 0; round < rounds; ++round) {
    service_.script(random_answers(seeds, 40));
    const unsigned main_seed = seeds(), listener_seed = seeds();

    // The main thread: record item, menus, and the microphone's blocks.
    std::thread main_thread([&, main_seed] {
      std::mt19937 random(main_seed);
      std::uniform_int_distribution<int> action(0, 9), pause_ms(0, 15), block_ms(50, 500);
      for (int i = 0; i < STEPS_PER_THREAD; ++i) {
        switch (action(random)) {
          case 0: case 1: fake_.status_bar.click(*app_->record_item); break;
          case 2: app_->_set_mode(std::array{"typing", "meeting", "summary"}[random() % 3]); break;
          case 3: app_->_toggle_cleanup(*cleanup); break;
          case 4: app_->_set_hotkey(std::string(HOTKEY_OPTIONS[random() % HOTKEY_OPTIONS.size()].spec)); break;
          case 5: app_->_custom_hotkey(*app_->record_item); break;
          case 6: case 7: case 9: {
            // Speech or near silence, of a random length.
            auto block = orlavo::testing::tone(block_ms(random) / 1000.0);
            if (random() % 3 == 0)
              for (float& s : block) s *= 0.001f;
            microphone_->deliver(block);
            break;
          }
          case 8: app_->_auto_stop(); break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      }
    });
    // The listener thread: presses and releases, in random order.
    std::thread listener_thread([&, listener_seed] {
      std::mt19937 random(listener_seed);
      std::uniform_int_distribution<int> pause_ms(0, 15);
      std::vector<KeyIdentity> held;
      for (int i = 0; i < STEPS_PER_THREAD; ++i) {
        if (!held.empty() && random() % 2 == 0) {
          const size_t which = random() % held.size();
          fake_.key_listener.release(held[which]);
          held.erase(held.begin() + static_cast<long>(which));
        } else {
          const KeyIdentity& key = storm_keys()[random() % storm_keys().size()];
          fake_.key_listener.press(key);
          held.push_back(key);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      }
      for (const auto& key : held) fake_.key_listener.release(key);
    });
    main_thread.join();
    listener_thread.join();
    steps += 2 * STEPS_PER_THREAD;

    ASSERT_TRUE(settle()) << "round " << round;
  }
  storming = false;
  binding_watcher.join();

  std::printf("[ storm    ] %d interleavings (%ld steps), %zu requests served, %ld binding reads\n", rounds, steps,
              service_.request_count(), binding_reads.load());
  EXPECT_EQ(foreign_bindings.load(), 0) << "a binding no spec parses to was seen";
  EXPECT_GT(service_.request_count(), 0u) << "the storm never reached a processing run";
  // The controller still works after the storm: one clean dictation.
  service_.script({Answer::json(200, R"({"text":"風暴過後"})")});
  app_->_set_hotkey("right_option");
  fake_.status_bar.click(*app_->record_item);
  ASSERT_TRUE(app_->_recording);
  ASSERT_TRUE(microphone_->deliver(orlavo::testing::tone(0.35)));
  fake_.status_bar.click(*app_->record_item);
  EXPECT_TRUE(eventually([&] { return !fake_.paste_keystroke.pasted().empty() &&
                                      fake_.paste_keystroke.pasted().back() == "風暴過後"; }, 10s));
  EXPECT_TRUE(settle());
}

}  // namespace
}  // namespace orlavo
