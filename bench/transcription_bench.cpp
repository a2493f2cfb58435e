// The local cost of one transcription attempt for a 10 s recording, step by
// step, against a LocalService on 127.0.0.1 that answers at once:
//   conditioning, WAV writing, ffmpeg encoding (the child process), the
//   request (building the multipart body, sending it, reading the answer),
//   and the whole attempt through Transcriber::transcribe.
// bench/compare_transcription.sh runs it beside a Python reference.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "settings/api_key.h"
#include "settings/paths.h"
#include "speech/condition_audio.h"
#include "speech/http_client.h"
#include "speech/ogg_encoder.h"
#include "speech/transcriber.h"
#include "speech/wav_file.h"
#include "tests/support/local_service.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
constexpr int RATE = 16000;

// Ten seconds of a voiced-like signal: a few harmonics under steady noise.
const std::vector<float>& recording() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(10 * RATE);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (size_t i = 0; i < out.size(); ++i) {
      const double t = static_cast<double>(i) / RATE;
      out[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 360 * t) +
                                  0.05 * std::sin(2 * M_PI * 1100 * t)) +
               noise(random);
    }
    return out;
  }();
  return samples;
}

testing::LocalService& service() {
  static testing::LocalService local;
  return local;
}

void BM_Condition10s(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(condition_audio(recording(), RATE));
}
BENCHMARK(BM_Condition10s)->Unit(benchmark::kMillisecond);

void BM_WavWrite10s(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path wav = write_temp_wav(recording(), RATE);
    state.PauseTiming();
    fs::remove(wav);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WavWrite10s)->Unit(benchmark::kMillisecond);

// Wall time: the work happens in the child.
void BM_FfmpegEncode10s(benchmark::State& state) {
  const fs::path wav = write_temp_wav(recording(), RATE);
  const fs::path ogg = ogg_path_for(wav);
  for (auto _ : state)
    if (!encode_ogg_opus(wav, ogg, std::chrono::seconds(10))) state.SkipWithError("ffmpeg failed");
  fs::remove(wav);
  fs::remove(ogg);
}
BENCHMARK(BM_FfmpegEncode10s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Wall time, so the server's side of the loopback transfer counts too.
void BM_Request10s(benchmark::State& state) {
  const fs::path wav = write_temp_wav(recording(), RATE);
  const fs::path ogg = ogg_path_for(wav);
  encode_ogg_opus(wav, ogg, std::chrono::seconds(10));
  service().set_fallback(testing::Answer::json(200, R"({"text":"你好"})"));
  const std::string url = service().base_address() + std::string(Transcriber::ENDPOINT);
  for (auto _ : state) {
    const HttpResponse answer = http_post_form(
        url, {{"Authorization", "Bearer gsk_bench"}},
        {FormPart::file_upload("file", ogg, "audio.ogg", "audio/ogg"), FormPart::text("model", "whisper-large-v3-turbo"),
         FormPart::text("language", "zh"), FormPart::text("prompt", std::string(Transcriber::PROMPT))},
        HttpOptions{});
    if (answer.status != 200) state.SkipWithError("unexpected status");
  }
  state.counters["upload_bytes"] = static_cast<double>(fs::file_size(ogg));
  fs::remove(wav);
  fs::remove(ogg);
}
BENCHMARK(BM_Request10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeAttempt10s(benchmark::State& state) {
  service().set_fallback(testing::Answer::json(200, R"({"text":"你好"})"));
  ::setenv("GROQ_BASE_URL", service().base_address().c_str(), 1);
  Transcriber transcriber("whisper-large-v3-turbo", "zh");
  for (auto _ : state)
    if (transcriber.transcribe(recording(), RATE) != "你好") state.SkipWithError("unexpected result");
}
BENCHMARK(BM_WholeAttempt10s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orlavo

int main(int argc, char** argv) {
  ::setenv("GROQ_API_KEY", "gsk_bench", 1);
  orlavo::fix_paths();
  orlavo::init_key_cache_from_environment();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
