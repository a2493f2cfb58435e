// How soon after the hotkey the recording begins: the application on the
// fake desktop records from the real PortAudio default device, a private
// PulseAudio server whose microphone is a pipe. The pipe carries a clock
// signal (each sample's value tells its position in the stream, and the time
// it went into the pipe is noted), so every recorded sample says when it was
// "said". For each press, in milliseconds after the key event:
//   first_block    the first block of samples reaches the recorder
//   start          when the first recorded sample was said (negative: before
//                  the press, positive: that much of what was said is lost)
//   press_sound    the sample said at the press reaches the recorder
// Medians over the presses; press_sound_lost counts presses whose recording
// does not hold the sample said at the press; first_press_start is the
// start of the first recording of the process, on its own. The presses come
// once the application says its audio system is ready (or after 3 s).
//   capture_latency_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "app/orlavo_app.h"
#include "platform/key_identity.h"
#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "tests/support/local_service.h"
#include "tests/support/pulse_microphone.h"

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int RATE = 16000;
constexpr std::size_t CHUNK = RATE / 100;  // what the clock feeds at a time
constexpr std::size_t PERIOD = 10 * RATE;  // the clock's values repeat every 10 s

// The clock signal: a ramp over [0.2, 0.8) that never gives zero (the pipe's
// own silence) and tells a sample's position within PERIOD.
float clock_value(std::size_t position) {
  return 0.2f + 0.6f * static_cast<float>(position % PERIOD) / static_cast<float>(PERIOD);
}

long position_of(float value) {
  if (value < 0.2f || value >= 0.8f) return -1;
  return std::lround((value - 0.2f) / 0.6f * static_cast<float>(PERIOD)) % static_cast<long>(PERIOD);
}

// Feeds the clock into the microphone and notes when each chunk went in.
class ClockFeeder {
 public:
  explicit ClockFeeder(testing::PulseMicrophone& microphone)
      : microphone_(microphone), thread_([this] { run(); }) {}
  ~ClockFeeder() {
    stop_ = true;
    thread_.join();
  }
  // The position being said now.
  std::size_t now() const { return fed_; }
  // When the sample at `position` (modulo PERIOD) went into the pipe, the
  // latest such time.
  std::optional<Clock::time_point> said_at(long position) const {
    std::lock_guard lock(mutex_);
    auto it = said_.find(static_cast<std::size_t>(position) / CHUNK);
    if (it == said_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void run() {
    std::vector<float> chunk(CHUNK);
    while (!stop_) {
      const std::size_t start = fed_;
      for (std::size_t i = 0; i < CHUNK; ++i) chunk[i] = clock_value(start + i);
      microphone_.speak(chunk);  // returns once the chunk is in the pipe
      {
        std::lock_guard lock(mutex_);
        said_[(start % PERIOD) / CHUNK] = Clock::now();
      }
      fed_ = start + CHUNK;
    }
  }
  testing::PulseMicrophone& microphone_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> fed_{0};
  mutable std::mutex mutex_;
  std::map<std::size_t, Clock::time_point> said_;
  std::thread thread_;
};

// The real microphone, with the arrival time of every block noted.
class ArrivalsInput : public AudioInput {
 public:
  struct Block {
    Clock::time_point arrived;
    std::vector<float> samples;
  };
  void prepare() override { real_->prepare(); }
  std::unique_ptr<InputStream> open(int sample_rate, BlockCallback on_block) override {
    {
      std::lock_guard lock(mutex_);
      blocks_.clear();
    }
    return real_->open(sample_rate, [this, on_block](std::span<const float> block) {
      {
        std::lock_guard lock(mutex_);
        blocks_.push_back({Clock::now(), {block.begin(), block.end()}});
      }
      on_block(block);
    });
  }
  std::vector<Block> blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
  }

 private:
  std::shared_ptr<AudioInput> real_ = portaudio_input();
  mutable std::mutex mutex_;
  std::vector<Block> blocks_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_HotkeyToRecording(benchmark::State& state) {
  char home_template[] = "/tmp/capture-bench-XXXXXX";
  const std::string home = mkdtemp(home_template);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", home.c_str(), 1);
  ::setenv("GROQ_API_KEY", "gsk_capture_bench", 1);
  fix_paths();
  init_key_cache_from_environment();
  testing::LocalService service;  // answers every run with an empty transcript
  service.set_fallback(testing::Answer::transcript(""));
  ::setenv("GROQ_BASE_URL", service.base_address().c_str(), 1);

  testing::PulseMicrophone microphone(RATE, testing::PulseMicrophone::Idle::gone);
  if (!microphone) {
    state.SkipWithError(("PulseAudio cannot run here: " + microphone.unavailable()).c_str());
    return;
  }
  ClockFeeder clock(microphone);
  auto input = std::make_shared<ArrivalsInput>();
  fake::FakeDesktop fake;
  Desktop desktop = fake.desktop();
  OrlavoApp app(desktop, Timing{}, input);
  fake.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 10.0);
  for (int waited = 0; waited < 300; ++waited) {
    std::ifstream log(paths().DEBUG_LOG);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    if (text.find("Audio system ready") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  const KeyIdentity hotkey = NamedKey{Key::RightOption};

  std::vector<double> first_block, start, press_sound;
  int lost = 0;
  const int presses = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int press = 0; press < presses; ++press) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + 37 * (press % 7)));
      const std::size_t said_at_press = clock.now() % PERIOD;
      const Clock::time_point pressed = Clock::now();
      fake.key_listener.press(hotkey);
      fake.key_listener.release(hotkey);
      std::this_thread::sleep_for(600ms);
      fake.key_listener.press(hotkey);
      fake.key_listener.release(hotkey);
      fake.status_bar.wait_for_title([&](const std::string& t) { return t == ICON_READY && !app._processing; }, 30.0);

      const std::vector<ArrivalsInput::Block> blocks = input->blocks();
      if (blocks.empty()) continue;
      first_block.push_back(ms(blocks.front().arrived - pressed));
      const long first_position = position_of(blocks.front().samples.front());
      if (auto said = clock.said_at(first_position)) start.push_back(ms(*said - pressed));
      bool found = false;
      for (const auto& block : blocks) {
        for (float sample : block.samples)
          if (position_of(sample) == static_cast<long>(said_at_press)) found = true;
        if (found) {
          press_sound.push_back(ms(block.arrived - pressed));
          break;
        }
      }
      if (!found) ++lost;
    }
  }
  state.counters["first_block_ms"] = median(first_block);
  state.counters["start_ms"] = median(start);
  state.counters["first_press_start_ms"] = start.empty() ? NAN : start.front();
  state.counters["start_min_ms"] = start.empty() ? NAN : *std::min_element(start.begin(), start.end());
  state.counters["start_max_ms"] = start.empty() ? NAN : *std::max_element(start.begin(), start.end());
  state.counters["press_sound_ms"] = median(press_sound);
  state.counters["press_sound_lost"] = lost;
  state.counters["presses"] = presses;
  app.quit();
  app.wind_down(5s);
}
BENCHMARK(BM_HotkeyToRecording)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orlavo

BENCHMARK_MAIN();
