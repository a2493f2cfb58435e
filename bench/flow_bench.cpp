// The dictation flow end to end on the fake desktop, against a local server
// that answers at once: from _stop_rec to the text on the fake pasteboard,
// the stages one by one, the time from the paste keystroke to the restore of
// the clipboard, and the peak memory of a run on a 300 s recording.
//   flow_bench                      all of it
//   flow_bench --benchmark_filter=Stage   the stages only
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/orlavo_app.h"
#include "app/processing_run.h"
#include "insert/paste.h"
#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "speech/condition_audio.h"
#include "text/cleanup.h"
#include "text/regional_dict.h"
#include "text/traditional.h"
#include "tests/support/local_service.h"
#include "tests/support/scripted_audio_input.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using namespace std::chrono_literals;

constexpr const char* TRANSCRIPT = "我们今天下午三点在会议室讨论软件开发的进度和接下来的安排";
constexpr const char* CLEANED = "我们今天下午三点在会议室讨论软件开发的进度和接下来的安排。";

std::vector<float> speech(double seconds) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * i / 16000) *
                                    (0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * i / 16000)));
  return samples;
}

// One process-wide setting: a fresh data directory, the key, the local
// server that answers transcription and chat requests at once.
struct World {
  World() {
    char home_template[] = "/tmp/flow-bench-XXXXXX";
    home = mkdtemp(home_template);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", home.c_str(), 1);
    ::setenv("GROQ_API_KEY", "gsk_bench_key_0123456789", 1);
    ::setenv("GROQ_BASE_URL", service.base_address().c_str(), 1);
    fix_paths();
    init_key_cache_from_environment();
    ensure_config_dir();
    set_program_path(ORLAVO_DATA_DIR "/flow_bench");
    service.set_fallback(Answer::json(200, ordered_json{{"text", TRANSCRIPT}}.dump()));
  }
  ~World() { fs::remove_all(home); }

  fs::path home;
  testing::LocalService service;
};

World& world() {
  static World instance;
  return instance;
}

// The application on the fake desktop with a scripted microphone.
struct Flow {
  Flow() {
    world();
    app = std::make_unique<OrlavoApp>(desktop, Timing{}, microphone);
    while (fake.status_bar.title() != ICON_READY) std::this_thread::sleep_for(1ms);
  }

  // Records `samples`, then times _stop_rec until the text is on the pasteboard.
  double stop_to_paste_seconds(const std::vector<float>& samples) {
    app->_start_rec();
    for (size_t at = 0; at < samples.size(); at += 1024)
      microphone->deliver(std::span(samples).subspan(at, std::min<size_t>(1024, samples.size() - at)));
    const size_t written = fake.pasteboard.strings_set().size();
    const auto started = std::chrono::steady_clock::now();
    app->_stop_rec();
    while (fake.pasteboard.strings_set().size() == written) std::this_thread::sleep_for(100us);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    while (app->_processing) std::this_thread::sleep_for(1ms);  // the restore ends the run
    return seconds;
  }

  fake::FakeDesktop fake;
  Desktop desktop = fake.desktop();
  std::shared_ptr<testing::ScriptedAudioInput> microphone = std::make_shared<testing::ScriptedAudioInput>();
  std::unique_ptr<OrlavoApp> app;
};

void set_cleanup(bool on) {
  world();
  save_config(ordered_json{{"smart_cleanup", on}});
  world().service.script({});
  world().service.set_fallback(Answer::json(200, ordered_json{{"text", TRANSCRIPT}}.dump()));
}

// Cleanup on sends two requests; the server answers by path through a script
// long enough for every iteration.
void answer_both(size_t runs) {
  std::vector<Answer> answers;
  for (size_t i = 0; i < runs; ++i) {
    answers.push_back(Answer::json(200, ordered_json{{"text", TRANSCRIPT}}.dump()));
    answers.push_back(Answer::json(200, ordered_json{{"choices", {{{"message", {{"content", CLEANED}}}}}}}.dump()));
  }
  world().service.script(std::move(answers));
}

void BM_StopToPaste(benchmark::State& state) {
  const bool cleanup = state.range(1) != 0;
  set_cleanup(cleanup);
  Flow flow;
  const std::vector<float> samples = speech(static_cast<double>(state.range(0)));
  if (cleanup) answer_both(1000);
  for (auto _ : state) state.SetIterationTime(flow.stop_to_paste_seconds(samples));
  state.SetLabel(std::to_string(state.range(0)) + " s recording, cleanup " + (cleanup ? "on" : "off"));
}
BENCHMARK(BM_StopToPaste)->Args({3, 0})->Args({10, 0})->Args({3, 1})->Args({10, 1})
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// _stop_rec itself, on the caller's thread: the gates and the hand-off.
void BM_StageStopRecCall(benchmark::State& state) {
  set_cleanup(false);
  Flow flow;
  const std::vector<float> samples = speech(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    flow.app->_start_rec();
    flow.microphone->deliver(samples);
    const auto started = std::chrono::steady_clock::now();
    flow.app->_stop_rec();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    while (flow.app->_processing) std::this_thread::sleep_for(1ms);
  }
}
BENCHMARK(BM_StageStopRecCall)->Arg(3)->Arg(10)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StageCondition(benchmark::State& state) {
  const std::vector<float> samples = speech(static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(condition_audio(samples, 16000));
}
BENCHMARK(BM_StageCondition)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

// The whole request: conditioning, WAV, the ffmpeg child, the upload.
void BM_StageTranscribe(benchmark::State& state) {
  world().service.set_fallback(Answer::json(200, ordered_json{{"text", TRANSCRIPT}}.dump()));
  Transcriber transcriber("whisper-large-v3-turbo", "zh");
  const std::vector<float> samples = speech(static_cast<double>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(transcriber.transcribe(samples, 16000));
}
BENCHMARK(BM_StageTranscribe)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_StageScreenAndDictionaries(benchmark::State& state) {
  world();
  const Dictionary user{{"会议室", "會議室"}, {"软件", "軟體"}};
  apply_dictionaries(TRANSCRIPT, user);  // the pinyin table is built once per process
  for (auto _ : state) {
    benchmark::DoNotOptimize(is_hallucination(TRANSCRIPT));
    benchmark::DoNotOptimize(apply_dictionaries(TRANSCRIPT, user));
  }
}
BENCHMARK(BM_StageScreenAndDictionaries)->Unit(benchmark::kMicrosecond);

void BM_StageCleanupRequest(benchmark::State& state) {
  world().service.set_fallback(
      Answer::json(200, ordered_json{{"choices", {{{"message", {{"content", CLEANED}}}}}}}.dump()));
  for (auto _ : state) benchmark::DoNotOptimize(clean_transcript(TRANSCRIPT, get_groq_key()));
}
BENCHMARK(BM_StageCleanupRequest)->Unit(benchmark::kMillisecond);

void BM_StageToTraditional(benchmark::State& state) {
  to_traditional(TRANSCRIPT);
  for (auto _ : state) benchmark::DoNotOptimize(to_traditional(TRANSCRIPT));
}
BENCHMARK(BM_StageToTraditional)->Unit(benchmark::kMicrosecond);

// The fake pasteboard and keystroke, with the moments of the keystroke and
// of the restore noted.
struct TimedPasteboard : Pasteboard {
  explicit TimedPasteboard(fake::FakePasteboard& inner) : inner(inner) {}
  PasteboardSnapshot items(const SnapshotLimits& limits) override { return inner.items(limits); }
  void set_string(const std::string& utf8, ReadNotice on_read) override { inner.set_string(utf8, on_read); }
  bool holds_text() override { return inner.holds_text(); }
  bool restore(const std::vector<PasteboardItem>& items) override {
    restored_at = std::chrono::steady_clock::now();
    return inner.restore(items);
  }
  bool keep_text() override { return inner.keep_text(); }

  fake::FakePasteboard& inner;
  std::chrono::steady_clock::time_point restored_at;
};

struct TimedKeystroke : PasteKeystroke {
  explicit TimedKeystroke(fake::FakePasteKeystroke& inner) : inner(inner) {}
  std::string post_paste() override {
    posted_at = std::chrono::steady_clock::now();
    return inner.post_paste();
  }

  fake::FakePasteKeystroke& inner;
  std::chrono::steady_clock::time_point posted_at;
};

// paste_text with the product's waits, for a focused window that reads the
// clipboard at once, 0.4 s after the keystroke, or never.
void BM_KeystrokeToRestore(benchmark::State& state) {
  world();
  fake::FakeDesktop fake;
  TimedPasteboard pasteboard(fake.pasteboard);
  TimedKeystroke keystroke(fake.paste_keystroke);
  const long read_ms = state.range(0);
  if (read_ms < 0) fake.paste_keystroke.target_reads_after(std::nullopt);
  else fake.paste_keystroke.target_reads_after(std::chrono::milliseconds(read_ms));
  for (auto _ : state) {
    fake.pasteboard.set_content({{{"text/plain", "the user's copy"}}});
    paste_text(CLEANED, pasteboard, keystroke, fake.clipboard_command, Timing{});
    state.SetIterationTime(std::chrono::duration<double>(pasteboard.restored_at - keystroke.posted_at).count());
  }
  state.SetLabel(read_ms < 0 ? "target never reads" : "target reads after " + std::to_string(read_ms) + " ms");
}
BENCHMARK(BM_KeystrokeToRestore)->Arg(0)->Arg(400)->Arg(-1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Peak resident memory of one run on a 300 s recording, above the process
// as it stands once the samples are recorded. Cleanup off: the request's
// answer is the same size either way.
void BM_PeakMemoryOf300sRun(benchmark::State& state) {
  set_cleanup(false);
  Flow flow;
  flow.stop_to_paste_seconds(speech(1.0));  // libraries and tables loaded, as in a running app
  const std::vector<float> samples = speech(300.0);
  const double recording_mib = samples.size() * sizeof(float) / 1048576.0;
  for (auto _ : state) {
    flow.app->_start_rec();
    for (size_t at = 0; at < samples.size(); at += 1024)
      flow.microphone->deliver(std::span(samples).subspan(at, std::min<size_t>(1024, samples.size() - at)));
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const long idle = status_kib("VmRSS:");
    flow.app->_stop_rec();
    while (flow.app->_processing) std::this_thread::sleep_for(1ms);
    const double above_mib = (status_kib("VmHWM:") - idle) / 1024.0;
    state.counters["recording_MiB"] = recording_mib;
    state.counters["peak_above_idle_MiB"] = above_mib;
    state.counters["ratio"] = above_mib / recording_mib;
  }
}
BENCHMARK(BM_PeakMemoryOf300sRun)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orlavo

BENCHMARK_MAIN();
