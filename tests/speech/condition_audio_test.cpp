// Conditioning: the band-pass through its measured response, the length
// and rate rules, and the noise gate's effect on noise and on speech.
#include "speech/condition_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>

namespace orlavo {
namespace {

constexpr int RATE = 16000;
constexpr size_t TEN_SECONDS = 10 * RATE;

std::vector<float> sine(double hz, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / RATE));
  return x;
}

std::vector<float> white_noise(size_t n, double rms, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, static_cast<float>(rms));
  std::vector<float> x(n);
  for (float& v : x) v = normal(rng);
  return x;
}

// Amplitude of the `hz` component of x[from, to), by least squares on sin and cos.
double amplitude_at(const std::vector<float>& x, double hz, size_t from, size_t to) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < to; ++i) {
    double s = std::sin(2 * std::numbers::pi * hz * i / RATE), c = std::cos(2 * std::numbers::pi * hz * i / RATE);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  double det = ss * cc - sc * sc;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  return std::hypot(a, b);
}

double energy(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return sum;
}

double decibels(double ratio) { return 10 * std::log10(ratio); }

bool all_finite(const std::vector<float>& x) {
  for (float v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

TEST(ConditionAudioTest, BandPassHasTheButterworthResponseAt16kHz) {
  struct Case {
    double hz, expected_db, tolerance_db;
  };
  const Case cases[] = {
      {50, -20.9, 0.05},  {80, -3.0, 0.02},  {200, 0, 0.1},    {500, 0, 0.1},
      {1000, 0, 0.1},     {2000, 0, 0.1},    {4000, -3.0, 0.02}, {5000, -18.0, 0.05},
  };
  for (const Case& c : cases) {
    // Ten seconds, so the gate stays out of it; measured after the transient.
    auto out = condition_audio(sine(c.hz, TEN_SECONDS), RATE);
    double gain_db = 20 * std::log10(amplitude_at(out, c.hz, 2 * RATE, TEN_SECONDS) / 0.5);
    EXPECT_NEAR(gain_db, c.expected_db, c.tolerance_db) << c.hz << " Hz";
  }
}

TEST(ConditionAudioTest, ConstantInputDecaysToZero) {
  auto out = condition_audio(std::vector<float>(TEN_SECONDS, 0.5f), RATE);
  EXPECT_GT(std::abs(out[10]), 1e-3);  // it does respond to the step
  for (size_t i = TEN_SECONDS - RATE; i < TEN_SECONDS; ++i) ASSERT_LT(std::abs(out[i]), 1e-6) << i;
}

TEST(ConditionAudioTest, FilterIsCausalAndStartsFromRest) {
  std::vector<float> impulse(TEN_SECONDS, 0.0f);
  impulse[1000] = 1.0f;
  auto out = condition_audio(impulse, RATE);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_NE(out[1000], 0.0f);
}

// Where the processor has wide vectors, sections run side by side in vector
// lanes; elsewhere one after the other. Both must be the same filter, for any
// number of sections and any length, including shorter than the lanes' delay.
TEST(ConditionAudioTest, VectorAndScalarCascadesAgree) {
  const auto band = design_butterworth_band_pass(5, 80, 4000, RATE);
  const auto narrow = design_butterworth_band_pass(8, 300, 3400, RATE);
  const auto long_cascade = design_butterworth_band_pass(9, 100, 7000, RATE);
  for (const auto* sections : {&band, &narrow, &long_cascade}) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{6}, size_t{7}, size_t{8}, size_t{5000}}) {
      const auto input = white_noise(n, 0.3, static_cast<unsigned>(n + sections->size()));
      const auto vector = filter_sections(input, *sections);
      const auto scalar = filter_sections_scalar(input, *sections);
      ASSERT_EQ(vector.size(), n);
      ASSERT_EQ(scalar.size(), n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(vector[i], scalar[i], 1e-5) << sections->size() << " sections, sample " << i << " of " << n;
    }
  }
}

TEST(ConditionAudioTest, OutputKeepsTheInputLength) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{1024}, size_t{12345}, TEN_SECONDS - 1,
                   TEN_SECONDS, TEN_SECONDS + 7}) {
    auto out = condition_audio(white_noise(n, 0.1), RATE);
    EXPECT_EQ(out.size(), n);
    EXPECT_TRUE(all_finite(out)) << n;
  }
  EXPECT_EQ(condition_audio(white_noise(44100, 0.1), 44100).size(), 44100u);
}

// White noise loses about 3 dB to the band-pass alone (80 to 4000 Hz is
// half of the 8 kHz it spans); the noise gate takes well over 10 dB more.
TEST(ConditionAudioTest, OnlyBuffersShorterThanTenSecondsAreNoiseReduced) {
  struct Case {
    size_t samples;
    double min_db, max_db;
  };
  for (const Case& c : {Case{TEN_SECONDS - 1, 13.0, 30.0}, Case{TEN_SECONDS, 2.0, 4.5}}) {
    const auto input = white_noise(c.samples, 0.1);
    const auto out = condition_audio(input, RATE);
    // After the first second, where the gate's noise floor has caught up.
    const double loss = decibels(energy(input, RATE, c.samples) / energy(out, RATE, c.samples));
    EXPECT_GT(loss, c.min_db) << c.samples << " samples";
    EXPECT_LT(loss, c.max_db) << c.samples << " samples";
  }
}

TEST(ConditionAudioTest, RatesOf8000HzOrLessComeBackUnchanged) {
  for (int sr : {8000, 4000, 0, -16000}) {
    auto input = white_noise(5000, 0.3);
    EXPECT_EQ(condition_audio(input, sr), input) << sr << " Hz";
  }
  EXPECT_THROW(design_butterworth_band_pass(5, 80, 4000, 8000), std::invalid_argument);
}

// Nothing is carried from one call to the next: a tone at the lower corner
// loses its 3 dB again on the second pass.
TEST(ConditionAudioTest, ConditioningTwiceFiltersTwice) {
  const auto once = condition_audio(sine(80, TEN_SECONDS), RATE);
  const auto twice = condition_audio(once, RATE);
  const double once_db = 20 * std::log10(amplitude_at(once, 80, 2 * RATE, TEN_SECONDS) / 0.5);
  const double twice_db = 20 * std::log10(amplitude_at(twice, 80, 2 * RATE, TEN_SECONDS) / 0.5);
  EXPECT_NEAR(once_db, -3.0, 0.05);
  EXPECT_NEAR(twice_db, -6.0, 0.1);
}

TEST(SpectralGateTest, StationaryNoiseIsReducedByAbout14dB) {
  // Judged after the first second, where the floor has caught up with the
  // noise; the mask's lower bound of 0.15 alone would give 16.5 dB.
  auto noise = white_noise(8 * RATE, 0.05);
  auto out = reduce_noise(noise, RATE);
  double reduction = decibels(energy(noise, RATE, 7 * RATE) / energy(out, RATE, 7 * RATE));
  EXPECT_GT(reduction, 14.0);
  EXPECT_LT(reduction, 16.5);
}

TEST(SpectralGateTest, SpeechLikeBurstPassesWithFarLessReduction) {
  // Half a second of a voiced sound (20 harmonics of a gliding 150 Hz pitch)
  // about 16 dB above steady noise.
  auto input = white_noise(8 * RATE, 0.01);
  size_t from = 4 * RATE, to = from + RATE / 2;
  double phase = 0;
  for (size_t i = from; i < to; ++i) {
    double pitch = 150 + 10 * std::sin(2 * std::numbers::pi * 3 * i / RATE);
    phase += 2 * std::numbers::pi * pitch / RATE;
    for (int k = 1; k <= 20; ++k) input[i] += static_cast<float>(0.02 * std::sin(k * phase));
  }
  auto out = reduce_noise(input, RATE);
  double burst_loss = decibels(energy(input, from + 1600, to - 1600) / energy(out, from + 1600, to - 1600));
  double noise_loss = decibels(energy(input, RATE, 3 * RATE) / energy(out, RATE, 3 * RATE));
  EXPECT_LT(burst_loss, 6.0);
  EXPECT_GT(noise_loss - burst_loss, 9.0);
}

TEST(SpectralGateTest, SilentAndDegenerateInputsGiveFiniteOutput) {
  // All zeros is the 0/0 case of the gate; a constant is silent after the band-pass.
  struct Case {
    const char* name;
    std::vector<float> input;
  };
  const Case cases[] = {
      {"silence", std::vector<float>(RATE, 0.0f)},
      {"constant", std::vector<float>(RATE, 0.25f)},
      {"single sample", std::vector<float>{0.5f}},
      {"huge values", std::vector<float>(RATE, 1e30f)},
  };
  for (const Case& c : cases) {
    std::vector<float> gated;
    try {
      gated = reduce_noise(c.input, RATE);
    } catch (const std::range_error&) {
      continue;  // refusing is fine; handing out NaN or infinity is not
    }
    EXPECT_EQ(gated.size(), c.input.size()) << c.name;
    EXPECT_TRUE(all_finite(gated)) << c.name;
  }
  for (const Case& c : cases) {
    auto out = condition_audio(c.input, RATE);
    EXPECT_EQ(out.size(), c.input.size()) << c.name;
    EXPECT_TRUE(all_finite(out)) << c.name;
  }
  auto silence = condition_audio(std::vector<float>(RATE, 0.0f), RATE);
  EXPECT_EQ(silence, std::vector<float>(RATE, 0.0f));
}

TEST(ConditionAudioTest, ConcurrentCallsAgreeWithASingleCall) {
  auto input = white_noise(3 * RATE, 0.1);
  auto expected = condition_audio(input, RATE);
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = condition_audio(input, RATE); });
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace orlavo
