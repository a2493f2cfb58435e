// Speed of the text corrections on a 2000-character dictated transcript.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "text/dictionary.h"
#include "text/pinyin.h"
#include "text/pinyin_source.h"
#include "text/regional_dict.h"
#include "text/traditional.h"
#include "base/unicode.h"

namespace orlavo {
namespace {

// Mixed Chinese and Latin as a user dictating about technology would say it,
// with a few misrecognitions of each kind among the sentences.
std::string transcript() {
  const char* sentences[] = {
      "今天我在 get hub 上面看到一个新的 repository，",
      "臧忠谋在演讲里提到 in video 的 GPU 供应问题。",
      "我们用 USB C 把 apple watch 接到 MacBook 上面充电，",
      "中华电星的网路今天有点慢，下载 Docker image 要等很久，",
      "这个演蒜法的时间复杂度是 O(n log n)，可以再优化一下。",
      "明天早上十点跟 PM 开会讨论 API 的设计和 deployment 的流程，",
      "记得把 Kubernetes 的 config 改好再 push 上去。",
  };
  std::string text;
  for (size_t i = 0; code_point_count(text) < 2000; ++i) text += sentences[i % std::size(sentences)];
  std::u32string points = to_code_points(text);
  points.resize(2000);
  return to_utf8(points);
}

// 1000 entries: Chinese words of two to four characters and Latin words of
// four to nine letters, a few of which occur in the transcript.
Dictionary thousand_entries() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> han(0x4E00, 0x9FA5), letter('a', 'z'), han_length(2, 4), latin_length(4, 9);
  Dictionary d;
  d["get hub"] = "GitHub";
  d["演蒜法"] = "演算法";
  d["config"] = "設定";
  while (d.size() < 1000) {
    std::u32string key;
    if (d.size() % 2) {
      for (int n = han_length(random); n > 0; --n) key.push_back(static_cast<char32_t>(han(random)));
    } else {
      for (int n = latin_length(random); n > 0; --n) key.push_back(static_cast<char32_t>(letter(random)));
    }
    d[to_utf8(key)] = "取代";
  }
  return d;
}

// What the build does once to make the reading table; the program does none of it.
void BM_PinyinReadingsFromIcu(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pinyin_readings_from_icu());
}
BENCHMARK(BM_PinyinReadingsFromIcu)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyPinyinFix(benchmark::State& state) {
  const std::string text = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(apply_pinyin_fix(text));
}
BENCHMARK(BM_ApplyPinyinFix)->Unit(benchmark::kMicrosecond);

void BM_ApplyDictDefault(benchmark::State& state) {
  const std::string text = transcript();
  for (auto _ : state) benchmark::DoNotOptimize(apply_dict(text, DEFAULT_DICT()));
}
BENCHMARK(BM_ApplyDictDefault)->Unit(benchmark::kMicrosecond);

void BM_ApplyDictThousandEntries(benchmark::State& state) {
  const std::string text = transcript();
  const Dictionary d = thousand_entries();
  for (auto _ : state) benchmark::DoNotOptimize(apply_dict(text, d));
}
BENCHMARK(BM_ApplyDictThousandEntries)->Unit(benchmark::kMicrosecond);

void BM_ToTraditional(benchmark::State& state) {
  const std::string text = transcript();
  to_traditional("", DEFAULT_CONVERSION);  // loads the configuration
  for (auto _ : state) benchmark::DoNotOptimize(to_traditional(text, DEFAULT_CONVERSION));
}
BENCHMARK(BM_ToTraditional)->Unit(benchmark::kMicrosecond);

// Pinyin fix, the project's regional dictionary read from its file, the user
// dictionary and the conversion to Traditional Chinese, as a processing run
// does them (the language-model cleanup, a network request, left out).
void BM_CorrectionChain(benchmark::State& state) {
  const std::string text = transcript();
  set_program_path((std::filesystem::path(ORLAVO_DATA_DIR) / "orlavo").string());
  to_traditional("", DEFAULT_CONVERSION);
  if (apply_regional_dict("软件") == "软件") state.SkipWithError("the regional dictionary was not applied");
  for (auto _ : state) {
    std::string t = apply_pinyin_fix(text);
    RegionalCorrection regional = apply_regional_dict_noting(t);
    t = apply_dict(regional.text, DEFAULT_DICT());
    benchmark::DoNotOptimize(to_traditional(t, DEFAULT_CONVERSION, regional.written));
  }
}
BENCHMARK(BM_CorrectionChain)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orlavo

BENCHMARK_MAIN();
