// Spectral gating in non-stationary mode. The recording is padded with
// silence, cut into Hann-windowed frames, and each time-frequency cell is
// compared with a noise floor that follows its frequency bin slowly through
// time. Cells well above their floor keep their level, the rest are reduced
// by the proportion; the gain mask is smoothed over 500 Hz and 50 ms so the
// gate does not chatter, and the frames are overlap-added back.
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "speech/condition_audio.h"

namespace orlavo {
namespace {

constexpr int FFT_SIZE = 1024;
constexpr int BINS = FFT_SIZE / 2 + 1;
constexpr int HOP = FFT_SIZE / 4;
constexpr int FRAME_PAD = FFT_SIZE / 2;  // silence before the first and after the last frame centre
constexpr int SIGNAL_PAD = 30000;        // silence around the recording, so the floor starts low
constexpr double TIME_CONSTANT_S = 2.0;  // how slowly the noise floor follows
constexpr double THRESHOLD = 2.0;        // cells this many floors above the floor pass
constexpr double SIGMOID_SLOPE = 10.0;
constexpr double PROPORTION = 0.85;      // share of the noise removed
constexpr double SMOOTH_HZ = 500.0;
constexpr double SMOOTH_MS = 50.0;

using Complex = std::complex<float>;

// FFTW's planner is not thread-safe but executing a finished plan is, so the
// two plans are made once under a lock and then shared by every call.
struct FftPlans {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

template <typename T>
struct FftwFree {
  void operator()(T* p) const { fftwf_free(p); }
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree<T>>;

FftwBuffer<float> real_buffer() { return FftwBuffer<float>(fftwf_alloc_real(FFT_SIZE)); }
FftwBuffer<fftwf_complex> complex_buffer() {
  return FftwBuffer<fftwf_complex>(fftwf_alloc_complex(BINS));
}

const FftPlans& fft_plans() {
  static std::mutex planner;
  static FftPlans plans;
  std::lock_guard lock(planner);
  if (!plans.forward) {
    auto time = real_buffer();
    auto spectrum = complex_buffer();
    plans.forward = fftwf_plan_dft_r2c_1d(FFT_SIZE, time.get(), spectrum.get(), FFTW_ESTIMATE);
    plans.inverse = fftwf_plan_dft_c2r_1d(FFT_SIZE, spectrum.get(), time.get(), FFTW_ESTIMATE);
    if (!plans.forward || !plans.inverse) throw std::runtime_error("FFT planning failed");
  }
  return plans;
}

std::vector<float> periodic_hann() {
  std::vector<float> window(FFT_SIZE);
  for (int i = 0; i < FFT_SIZE; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / FFT_SIZE));
  return window;
}

// Triangle of 2n+1 taps, (n+1-|i|)/(n+1), normalised to sum 1.
std::vector<float> triangle(int half_width) {
  std::vector<float> taps;
  double sum = 0;
  for (int i = -half_width; i <= half_width; ++i) sum += half_width + 1 - std::abs(i);
  for (int i = -half_width; i <= half_width; ++i)
    taps.push_back(static_cast<float>((half_width + 1 - std::abs(i)) / sum));
  return taps;
}

// The padded recording as the STFT sees it: SIGNAL_PAD + FRAME_PAD zeros,
// the samples, and as many zeros again. Frame t starts at t * HOP.
class Framing {
 public:
  Framing(size_t samples) : samples_(samples) {
    size_t padded = samples + 2 * SIGNAL_PAD;
    frames_ = 1 + padded / HOP;
    // Frames that overlap the recording; all others are pure silence.
    first_ = (OFFSET + 1 > FFT_SIZE) ? (OFFSET + 1 - FFT_SIZE + HOP - 1) / HOP : 0;
    last_ = std::min(frames_ - 1, (OFFSET + samples_ - 1) / HOP);
  }
  static constexpr size_t OFFSET = SIGNAL_PAD + FRAME_PAD;  // where sample 0 sits
  size_t frames() const { return frames_; }
  size_t first_sounding() const { return first_; }
  size_t last_sounding() const { return last_; }
  // Sample index of position `i` of frame `t` (may be outside the recording).
  std::ptrdiff_t sample_at(size_t t, int i) const {
    return static_cast<std::ptrdiff_t>(t * HOP + i) - static_cast<std::ptrdiff_t>(OFFSET);
  }
  size_t samples() const { return samples_; }

 private:
  size_t samples_, frames_, first_, last_;
};

// Rows of BINS values, one row per frame.
struct Spectrogram {
  size_t rows = 0;
  std::vector<float> values;
  Spectrogram(size_t r) : rows(r), values(r * BINS, 0.0f) {}
  float* row(size_t t) { return values.data() + t * BINS; }
  const float* row(size_t t) const { return values.data() + t * BINS; }
};

// Complex spectra of the sounding frames, and the magnitudes of all frames.
struct Analysis {
  std::vector<Complex> spectra;  // sounding frames only
  Spectrogram magnitude;
};

Analysis analyse(std::span<const float> samples, const Framing& framing, const std::vector<float>& window) {
  const FftPlans& plans = fft_plans();
  size_t sounding = framing.last_sounding() - framing.first_sounding() + 1;
  Analysis a{std::vector<Complex>(sounding * BINS), Spectrogram(framing.frames())};
  auto time = real_buffer();
  auto spectrum = complex_buffer();
  for (size_t t = framing.first_sounding(); t <= framing.last_sounding(); ++t) {
    for (int i = 0; i < FFT_SIZE; ++i) {
      std::ptrdiff_t s = framing.sample_at(t, i);
      bool inside = s >= 0 && static_cast<size_t>(s) < samples.size();
      time[i] = inside ? samples[s] * window[i] : 0.0f;
    }
    fftwf_execute_dft_r2c(plans.forward, time.get(), spectrum.get());
    Complex* out = a.spectra.data() + (t - framing.first_sounding()) * BINS;
    float* magnitude = a.magnitude.row(t);
    for (int k = 0; k < BINS; ++k) {
      out[k] = Complex(spectrum[k][0], spectrum[k][1]);
      magnitude[k] = std::abs(out[k]);
    }
  }
  return a;
}

// Zero-phase one-pole smoothing of every bin along time (forward, then
// backward), each pass starting in the steady state of its first value.
Spectrogram noise_floor(const Spectrogram& magnitude, int sample_rate) {
  double t_frames = TIME_CONSTANT_S * sample_rate / HOP;
  float b = static_cast<float>((std::sqrt(1 + 4 * t_frames * t_frames) - 1) / (2 * t_frames * t_frames));
  Spectrogram floor(magnitude.rows);
  std::copy_n(magnitude.row(0), BINS, floor.row(0));
  for (size_t t = 1; t < magnitude.rows; ++t) {
    const float* x = magnitude.row(t);
    const float* prev = floor.row(t - 1);
    float* y = floor.row(t);
    for (int k = 0; k < BINS; ++k) y[k] = b * x[k] + (1 - b) * prev[k];
  }
  for (size_t t = magnitude.rows - 1; t-- > 0;) {
    const float* next = floor.row(t + 1);
    float* y = floor.row(t);
    for (int k = 0; k < BINS; ++k) y[k] = b * y[k] + (1 - b) * next[k];
  }
  return floor;
}

// Soft gate per cell: near 1 well above the floor, near 0 at or below it.
// A bin whose floor is 0 has nothing in it at all; it gets a closed gate
// rather than the 0/0 of the plain formula.
float gate(float magnitude, float floor) {
  if (!(floor > 0.0f)) return 0.0f;
  float above = (magnitude - floor) / floor;
  return 1.0f / (1.0f + std::exp(-(above - static_cast<float>(THRESHOLD)) * static_cast<float>(SIGMOID_SLOPE)));
}

// Gate mask for frames [first, last], smoothed with the separable triangle
// (zeros beyond the edges of the spectrogram), then scaled so that noise is
// reduced by the proportion and never removed outright.
Spectrogram smoothed_mask(const Spectrogram& magnitude, const Spectrogram& floor, size_t first,
                          size_t last, int sample_rate) {
  auto across_bins = triangle(static_cast<int>(SMOOTH_HZ / (sample_rate / (FFT_SIZE / 2.0))));
  auto across_frames = triangle(static_cast<int>(SMOOTH_MS / (1000.0 * HOP / sample_rate)));
  int bin_reach = static_cast<int>(across_bins.size() / 2);
  int frame_reach = static_cast<int>(across_frames.size() / 2);

  // Raw gate, smoothed across bins, for every frame the time smoothing reaches.
  size_t from = first >= static_cast<size_t>(frame_reach) ? first - frame_reach : 0;
  size_t to = std::min(magnitude.rows - 1, last + frame_reach);
  Spectrogram by_bin(to - from + 1);
  std::vector<float> raw(BINS);
  for (size_t t = from; t <= to; ++t) {
    for (int k = 0; k < BINS; ++k) raw[k] = gate(magnitude.row(t)[k], floor.row(t)[k]);
    float* out = by_bin.row(t - from);
    for (int k = 0; k < BINS; ++k) {
      int lo = std::max(0, k - bin_reach), hi = std::min(BINS - 1, k + bin_reach);
      float sum = 0;
      for (int j = lo; j <= hi; ++j) sum += raw[j] * across_bins[j - k + bin_reach];
      out[k] = sum;
    }
  }

  Spectrogram mask(last - first + 1);
  for (size_t t = first; t <= last; ++t) {
    float* out = mask.row(t - first);
    for (int d = -frame_reach; d <= frame_reach; ++d) {
      std::ptrdiff_t source = static_cast<std::ptrdiff_t>(t) + d;
      if (source < static_cast<std::ptrdiff_t>(from) || source > static_cast<std::ptrdiff_t>(to)) continue;
      const float* in = by_bin.row(source - from);
      float w = across_frames[d + frame_reach];
      for (int k = 0; k < BINS; ++k) out[k] += w * in[k];
    }
    for (int k = 0; k < BINS; ++k) out[k] = out[k] * static_cast<float>(PROPORTION) + static_cast<float>(1 - PROPORTION);
  }
  return mask;
}

// Weighted overlap-add of the masked frames, divided by the sum of the
// squared windows; only the recording's own span is produced.
std::vector<float> synthesise(const Analysis& a, const Spectrogram& mask, const Framing& framing,
                              const std::vector<float>& window) {
  const FftPlans& plans = fft_plans();
  std::vector<float> out(framing.samples(), 0.0f);
  std::vector<float> window_power(framing.samples(), 0.0f);
  auto time = real_buffer();
  auto spectrum = complex_buffer();
  for (size_t t = framing.first_sounding(); t <= framing.last_sounding(); ++t) {
    size_t row = t - framing.first_sounding();
    const Complex* in = a.spectra.data() + row * BINS;
    const float* gain = mask.row(row);
    for (int k = 0; k < BINS; ++k) {
      spectrum[k][0] = in[k].real() * gain[k];
      spectrum[k][1] = in[k].imag() * gain[k];
    }
    fftwf_execute_dft_c2r(plans.inverse, spectrum.get(), time.get());
    for (int i = 0; i < FFT_SIZE; ++i) {
      std::ptrdiff_t s = framing.sample_at(t, i);
      if (s < 0 || static_cast<size_t>(s) >= out.size()) continue;
      out[s] += time[i] * (1.0f / FFT_SIZE) * window[i];
      window_power[s] += window[i] * window[i];
    }
  }
  for (size_t s = 0; s < out.size(); ++s)
    if (window_power[s] > 1e-10f) out[s] /= window_power[s];
  return out;
}

}  // namespace

std::vector<float> reduce_noise(std::span<const float> samples, int sample_rate) {
  if (samples.empty()) return {};
  if (sample_rate <= 0) throw std::invalid_argument("sample rate must be positive");
  Framing framing(samples.size());
  std::vector<float> window = periodic_hann();
  Analysis analysis = analyse(samples, framing, window);
  Spectrogram floor = noise_floor(analysis.magnitude, sample_rate);
  Spectrogram mask = smoothed_mask(analysis.magnitude, floor, framing.first_sounding(),
                                   framing.last_sounding(), sample_rate);
  std::vector<float> out = synthesise(analysis, mask, framing, window);
  for (float x : out)
    if (!std::isfinite(x)) throw std::range_error("noise reduction produced a non-finite sample");
  return out;
}

}  // namespace orlavo
