// The dictation flow end to end on the fake desktop, against a local server
// that answers at once: from _stop_rec to the text on the fake pasteboard,
// the stages one by one, the time from the paste keystroke to the restore of
// the clipboard, and the peak memory of a run on a 300 s recording.
//   flow_bench                      all of it
//   flow_bench --benchmark_filter=Stage   the stages only
//   flow_bench --benchmark_filter=First   the first dictation of a fresh process
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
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
  to_traditional(TRANSCRIPT, DEFAULT_CONVERSION);
  for (auto _ : state) benchmark::DoNotOptimize(to_traditional(TRANSCRIPT, DEFAULT_CONVERSION));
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
  SentKeystroke post_paste() override {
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

// ---- The first dictation after start ----

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Processor time of the process and of the children it has waited for
// (ffmpeg), in seconds.
double processor_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// One dictation, from _stop_rec until the text is on the pasteboard: wall
// time; processor time; and the part after the service had the upload
// (answer, corrections, conversion, paste), which leaves out the encoder.
struct DictationCost {
  double wall_ms, processor_ms, after_upload_ms;
};

// `speaking` passes between the start and the stop, as it does for a user.
DictationCost measure_dictation(Flow& flow, const std::vector<float>& samples, std::chrono::duration<double> speaking) {
  flow.app->_start_rec();
  flow.microphone->deliver(samples);
  std::this_thread::sleep_for(speaking);
  const size_t written = flow.fake.pasteboard.strings_set().size();
  const double processor_before = processor_seconds();
  const auto started = std::chrono::steady_clock::now();
  flow.app->_stop_rec();
  while (flow.fake.pasteboard.strings_set().size() == written) std::this_thread::sleep_for(100us);
  const auto pasted = std::chrono::steady_clock::now();
  const double processor = processor_seconds() - processor_before;
  while (flow.app->_processing) std::this_thread::sleep_for(1ms);
  const auto uploaded = world().service.requests().back().received;
  auto ms = [](auto span) { return std::chrono::duration<double, std::milli>(span).count(); };
  return {ms(pasted - started), processor * 1e3, ms(pasted - uploaded)};
}

// Run in a fresh process (flow_bench --first-dictation): starts the
// application, lets its start-up work finish as a user's pause before the
// first dictation would, then dictates the same recording six times, each
// with a second of speaking (the start cue opens the sound system meanwhile,
// as it does while a user speaks). Prints the milliseconds of the start-up
// work, then wall, processor and after-upload time of the first dictation,
// then the medians of the same for the other five.
int first_dictation_probe() {
  set_cleanup(false);
  const auto constructed = std::chrono::steady_clock::now();
  Flow flow;
  if (!flow.app->wait_for_background_threads(30s)) return 1;
  const double prepared = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - constructed).count();
  const std::vector<float> samples = speech(3.0);
  const DictationCost first = measure_dictation(flow, samples, 1s);
  std::vector<double> wall, processor, after_upload;
  for (int i = 0; i < 5; ++i) {
    const DictationCost later = measure_dictation(flow, samples, 1s);
    wall.push_back(later.wall_ms);
    processor.push_back(later.processor_ms);
    after_upload.push_back(later.after_upload_ms);
  }
  std::printf("%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", prepared, first.wall_ms, first.processor_ms,
              first.after_upload_ms, median(wall), median(processor), median(after_upload));
  return 0;
}

// The first dictation of a process beside the steady state of the same
// process, medians over fresh processes. The server answers at once, so all
// of it is local work; the wall time is dominated by the ffmpeg child and
// swings with the machine's load, so processor time and the part after the
// upload are reported as well. The iteration time is the first dictation's.
void BM_FirstDictationAfterStart(benchmark::State& state) {
  constexpr int kProcesses = 7;
  const std::string command = fs::read_symlink("/proc/self/exe").string() + " --first-dictation 2>/dev/null";
  const char* names[] = {"startup_work_ms", "first_ms", "first_cpu_ms", "first_after_upload_ms",
                         "steady_ms", "steady_cpu_ms", "steady_after_upload_ms"};
  for (auto _ : state) {
    std::vector<std::vector<double>> figures(std::size(names));
    for (int i = 0; i < kProcesses; ++i) {
      FILE* probe = ::popen(command.c_str(), "r");
      double row[std::size(names)] = {};
      const bool read = probe && std::fscanf(probe, "%lf %lf %lf %lf %lf %lf %lf", &row[0], &row[1], &row[2],
                                             &row[3], &row[4], &row[5], &row[6]) == 7;
      if (probe) ::pclose(probe);
      if (!read) {
        state.SkipWithError("the probe process reported nothing");
        return;
      }
      for (size_t f = 0; f < std::size(names); ++f) figures[f].push_back(row[f]);
    }
    for (size_t f = 0; f < std::size(names); ++f) state.counters[names[f]] = median(figures[f]);
    state.SetIterationTime(median(figures[1]) / 1e3);
  }
  state.SetLabel("3 s recording, cleanup off, medians of 7 processes");
}
BENCHMARK(BM_FirstDictationAfterStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--first-dictation") return orlavo::first_dictation_probe();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
