// condition_audio on speech-like buffers: 10 s (band-pass and noise gate)
// and 300 s (band-pass only), with a count of large allocations.
//
//   condition_bench [benchmark flags]     runs the benchmarks
//   condition_bench --write-buffers DIR   writes the buffers and our outputs
//                                         as raw float32 for the reference
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <numbers>
#include <random>
#include <string>

#include "speech/condition_audio.h"

namespace {

// Every allocation of at least `large_threshold` bytes is counted.
std::atomic<size_t> large_allocations{0};
std::atomic<size_t> large_threshold{SIZE_MAX};

constexpr int RATE = 16000;

// Syllables of a voiced sound (20 harmonics of a gliding pitch, vowel-like
// spectral tilt) four times a second, over steady background noise.
std::vector<float> speech_like(double seconds, unsigned seed) {
  size_t n = static_cast<size_t>(seconds * RATE);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> x(n);
  double phase = 0;
  for (size_t i = 0; i < n; ++i) {
    double t = double(i) / RATE;
    double pitch = 140 + 25 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * pitch / RATE;
    double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 4 * t));
    double voiced = 0;
    for (int k = 1; k <= 20; ++k) voiced += std::sin(k * phase) / k;
    x[i] = static_cast<float>(0.15 * syllable * voiced) + noise(rng);
  }
  return x;
}

const std::vector<float>& ten_seconds() {
  static const auto buffer = speech_like(10.0 - 1.0 / RATE, 1);  // just under the gate's limit
  return buffer;
}
const std::vector<float>& five_minutes() {
  static const auto buffer = speech_like(300.0, 2);
  return buffer;
}

void BM_Condition10s(benchmark::State& state) {
  const auto& input = ten_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(orlavo::condition_audio(input, RATE));
  state.SetItemsProcessed(state.iterations() * input.size());
}
// The machine may be shared: the fastest of several repetitions is the
// figure least disturbed by other work.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_Condition10s)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)
    ->ComputeStatistics("min", fastest);

void BM_Condition300s(benchmark::State& state) {
  const auto& input = five_minutes();
  size_t buffer_sized = 0;
  for (auto _ : state) {
    large_allocations = 0;
    large_threshold = input.size() * sizeof(float) / 2;
    auto out = orlavo::condition_audio(input, RATE);
    large_threshold = SIZE_MAX;
    buffer_sized = large_allocations;
    benchmark::DoNotOptimize(out);
  }
  state.counters["buffer_sized_allocations"] = double(buffer_sized);
  state.SetItemsProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_Condition300s)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(5)
    ->ComputeStatistics("min", fastest);

void write_raw(const std::string& path, const std::vector<float>& x) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(float));
}

}  // namespace

// The replaced global allocation functions pair malloc with free; GCC cannot
// see that through the replacement and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (size >= large_threshold.load(std::memory_order_relaxed)) ++large_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-buffers") == 0) {
    std::string dir = argv[2];
    write_raw(dir + "/speech_10s.f32", ten_seconds());
    write_raw(dir + "/speech_300s.f32", five_minutes());
    write_raw(dir + "/speech_10s.ours.f32", orlavo::condition_audio(ten_seconds(), RATE));
    write_raw(dir + "/speech_300s.ours.f32", orlavo::condition_audio(five_minutes(), RATE));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
