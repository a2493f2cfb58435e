// Spectral gating in non-stationary mode. The recording is padded with
// silence, cut into Hann-windowed frames, and each time-frequency cell is
// compared with a noise floor that follows its frequency bin slowly through
// time. Cells well above their floor keep their level, the rest are reduced
// by the proportion; the gain mask is smoothed over 500 Hz and 50 ms so the
// gate does not chatter, and the frames are overlap-added back.
#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <stdexcept>

#include "speech/condition_audio.h"
#include "speech/wide_vectors.h"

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

// One spectrum value, laid out as FFTW writes it. Plain data: rows of them
// are not zeroed before being overwritten.
struct Cell {
  float re, im;
};

// The working parts of reduce_noise are inlined into it, so that each of its
// builds (see wide_vectors.h) vectorises them for its own instruction set.
#define INLINED [[gnu::always_inline]] inline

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
// the samples, and as many zeros again; frame t starts at t * HOP. Only the
// frames that overlap the recording ("sounding") carry anything, and only
// they and the few frames the mask smoothing reaches from them ("working")
// are stored; the silent rest is accounted for in closed form.
class Framing {
 public:
  static constexpr size_t OFFSET = SIGNAL_PAD + FRAME_PAD;  // where sample 0 sits

  Framing(size_t samples, size_t reach) : samples_(samples) {
    frames_ = 1 + (samples + 2 * SIGNAL_PAD) / HOP;
    first_sounding_ = (OFFSET + 1 - FFT_SIZE + HOP - 1) / HOP;  // OFFSET > FFT_SIZE
    last_sounding_ = std::min(frames_ - 1, (OFFSET + samples - 1) / HOP);
    first_working_ = first_sounding_ >= reach ? first_sounding_ - reach : 0;
    last_working_ = std::min(frames_ - 1, last_sounding_ + reach);
  }
  size_t samples() const { return samples_; }
  size_t frames() const { return frames_; }
  size_t first_sounding() const { return first_sounding_; }
  size_t last_sounding() const { return last_sounding_; }
  size_t first_working() const { return first_working_; }
  size_t last_working() const { return last_working_; }
  size_t working() const { return last_working_ - first_working_ + 1; }
  bool sounding(size_t t) const { return t >= first_sounding_ && t <= last_sounding_; }
  // Sample index of position `i` of frame `t` (may lie outside the recording).
  std::ptrdiff_t sample_at(size_t t, int i) const {
    return static_cast<std::ptrdiff_t>(t * HOP + i) - static_cast<std::ptrdiff_t>(OFFSET);
  }

 private:
  size_t samples_, frames_, first_sounding_, last_sounding_, first_working_, last_working_;
};

// Rows of BINS values, one per working frame, left uninitialised: whoever
// fills them writes every value.
template <typename T>
struct Rows {
  size_t first;
  std::unique_ptr<T[]> values;
  Rows(size_t first_frame, size_t count)
      : first(first_frame), values(std::make_unique_for_overwrite<T[]>(count * BINS)) {}
  T* row(size_t t) { return values.get() + (t - first) * BINS; }
  const T* row(size_t t) const { return values.get() + (t - first) * BINS; }
};

INLINED float magnitude(Cell c) { return std::sqrt(c.re * c.re + c.im * c.im); }

// Spectra of the working frames (silent ones are zero).
INLINED Rows<Cell> analyse(std::span<const float> samples, const Framing& framing,
                           const std::vector<float>& window) {
  const FftPlans& plans = fft_plans();
  Rows<Cell> spectra(framing.first_working(), framing.working());
  for (size_t t = framing.first_working(); t <= framing.last_working(); ++t)
    if (!framing.sounding(t)) std::fill_n(spectra.row(t), BINS, Cell{0.0f, 0.0f});
  auto time = real_buffer();
  auto spectrum = complex_buffer();
  for (size_t t = framing.first_sounding(); t <= framing.last_sounding(); ++t) {
    std::ptrdiff_t start = framing.sample_at(t, 0);
    bool whole = start >= 0 && static_cast<size_t>(start) + FFT_SIZE <= samples.size();
    for (int i = 0; i < FFT_SIZE; ++i) {
      std::ptrdiff_t s = start + i;
      bool inside = whole || (s >= 0 && static_cast<size_t>(s) < samples.size());
      time[i] = inside ? samples[s] * window[i] : 0.0f;
    }
    fftwf_execute_dft_r2c(plans.forward, time.get(), spectrum.get());
    static_assert(sizeof(Cell) == sizeof(fftwf_complex));
    std::memcpy(spectra.row(t), spectrum.get(), BINS * sizeof(Cell));
  }
  return spectra;
}

// The noise floor of every working frame: zero-phase one-pole smoothing of
// each bin's magnitude along time (forward, then backward), each pass
// starting in the steady state of its first value as a zero-phase filter
// does. Frames before the working ones are silent from frame 0 on, so the
// forward pass reaches them at zero; after the working frames the forward
// pass only decays, which the backward pass takes in as one scalar.
INLINED Rows<float> noise_floor(const Rows<Cell>& spectra, const Framing& framing, int sample_rate) {
  double t_frames = TIME_CONSTANT_S * sample_rate / HOP;
  double b = (std::sqrt(1 + 4 * t_frames * t_frames) - 1) / (2 * t_frames * t_frames);
  double c = 1 - b;
  float bf = static_cast<float>(b), cf = static_cast<float>(c);

  Rows<float> floor(framing.first_working(), framing.working());
  std::vector<float> previous(BINS, 0.0f);
  for (size_t t = framing.first_working(); t <= framing.last_working(); ++t) {
    const Cell* x = spectra.row(t);
    float* y = floor.row(t);
    for (int k = 0; k < BINS; ++k) y[k] = bf * magnitude(x[k]) + cf * previous[k];
    std::copy_n(y, BINS, previous.data());
  }

  // Silent tail: forward values g_t * F with F the last working row; the
  // backward pass over them leaves its state at g * F.
  size_t last = framing.last_working();
  float tail = 0.0f;
  if (last + 1 < framing.frames()) {
    double decay = std::pow(c, static_cast<double>(framing.frames() - 1 - last));
    double backward = decay;
    for (size_t t = framing.frames() - 1; t-- > last + 1;) {
      decay /= c;
      backward = b * decay + c * backward;
    }
    tail = static_cast<float>(backward);
  }
  float* y = floor.row(last);
  if (last + 1 < framing.frames())
    for (int k = 0; k < BINS; ++k) y[k] = bf * y[k] + cf * tail * y[k];
  for (size_t t = last; t-- > framing.first_working();) {
    const float* next = floor.row(t + 1);
    float* row = floor.row(t);
    for (int k = 0; k < BINS; ++k) row[k] = bf * row[k] + cf * next[k];
  }
  return floor;
}

// e^x to within a few parts in 10^7, in plain arithmetic so that a loop over
// many cells becomes vector code (a call to the library's exp would keep it
// one cell at a time): e^x = 2^n 2^f with n whole and |f| <= 1/2, 2^f from
// its Taylor series. Arguments below -87 count as -87, where e^x is below
// 2e-38, and NaN too; arguments above 88 count as 88.
INLINED float fast_exp(float x) {
  x = x > -87.0f ? x : -87.0f;
  x = x < 88.0f ? x : 88.0f;
  const float t = x * std::numbers::log2e_v<float>;
  constexpr float ROUNDING = 12582912.0f;  // 1.5 * 2^23: adding it rounds to a whole number
  const float n = (t + ROUNDING) - ROUNDING;
  const float y = (t - n) * std::numbers::ln2_v<float>;
  const float p =
      1.0f + y * (1.0f + y * (0.5f + y * (1.0f / 6 + y * (1.0f / 24 + y * (1.0f / 120 + y * (1.0f / 720))))));
  const auto exponent = static_cast<std::int32_t>(n) + 127;
  return p * std::bit_cast<float>(static_cast<std::uint32_t>(exponent) << 23);
}

// Soft gate per cell: near 1 well above the floor, near 0 at or below it.
// A cell whose floor is 0 belongs to a bin with nothing in it at all; it
// gets a closed gate instead of the 0/0 of the plain formula. Written
// without branches, for the same reason as fast_exp.
INLINED float gate(float level, float floor) {
  const bool empty = !(floor > 0.0f);
  const float divisor = empty ? 1.0f : floor;
  const float above = (level - divisor) / divisor;
  const float open =
      1.0f / (1.0f + fast_exp(-(above - static_cast<float>(THRESHOLD)) * static_cast<float>(SIGMOID_SLOPE)));
  return empty ? 0.0f : open;
}

// Sums of `width` neighbours: out[i] = in[i] + ... + in[i + width - 1] for
// every i < out.size(); `in` holds out.size() + width - 1 values. Built from
// sums of 1, 2, 4, ... neighbours, so the cost grows with log2(width), and
// every pass is a plain loop that becomes vector code.
INLINED void sliding_sums(std::span<const float> in, size_t width, std::vector<float>& partial, std::span<float> out) {
  partial.assign(in.begin(), in.end());  // sums of `span` neighbours from here on
  std::fill(out.begin(), out.end(), 0.0f);
  size_t span = 1, offset = 0;
  for (size_t left = width; left; left >>= 1) {
    if (left & 1) {
      const float* part = partial.data() + offset;
      for (size_t i = 0; i < out.size(); ++i) out[i] += part[i];
      offset += span;
    }
    if (left > 1) {
      float* sums = partial.data();
      for (size_t i = 0; i + 2 * span <= in.size(); ++i) sums[i] += sums[i + span];
      span *= 2;
    }
  }
}

// Half-widths of the mask smoothing: 500 Hz in bins, 50 ms in frames.
int smoothing_bins(int sample_rate) { return static_cast<int>(SMOOTH_HZ / (sample_rate / (FFT_SIZE / 2.0))); }
int smoothing_frames(int sample_rate) { return static_cast<int>(SMOOTH_MS / (1000.0 * HOP / sample_rate)); }

// The gate mask of one sounding frame after smoothing with the separable
// triangle (zeros beyond the spectrogram's edges) and scaling, so that noise
// is reduced by the proportion and never removed outright. Frames are asked
// for in order; rows smoothed across bins are kept for as long as the time
// smoothing needs them.
class MaskSmoother {
 public:
  MaskSmoother(const Rows<Cell>& spectra, const Rows<float>& floor, const Framing& framing,
               int sample_rate)
      : spectra_(spectra), floor_(floor), framing_(framing),
        bin_reach_(smoothing_bins(sample_rate)),
        across_frames_(triangle(smoothing_frames(sample_rate))),
        frame_reach_(smoothing_frames(sample_rate)),
        gated_(BINS + 2 * bin_reach_, 0.0f),
        box_(BINS + bin_reach_),
        ring_(across_frames_.size() * BINS) {}

  INLINED void mask(size_t t, float* out) {
    std::fill_n(out, BINS, 0.0f);
    for (int d = -frame_reach_; d <= frame_reach_; ++d) {
      std::ptrdiff_t source = static_cast<std::ptrdiff_t>(t) + d;
      if (source < static_cast<std::ptrdiff_t>(framing_.first_working()) ||
          source > static_cast<std::ptrdiff_t>(framing_.last_working()))
        continue;
      const float* in = smoothed_across_bins(source);
      float w = across_frames_[d + frame_reach_];
      for (int k = 0; k < BINS; ++k) out[k] += w * in[k];
    }
    const float keep = static_cast<float>(PROPORTION), floor = static_cast<float>(1 - PROPORTION);
    for (int k = 0; k < BINS; ++k) out[k] = out[k] * keep + floor;
  }

 private:
  float* ring_row(size_t t) { return ring_.data() + (t % across_frames_.size()) * BINS; }

  INLINED const float* smoothed_across_bins(size_t t) {
    while (computed_ <= t) compute(computed_++);
    return ring_row(t);
  }

  // The triangle of 2n + 1 bins with weights n + 1 - |i| is two sliding sums
  // of n + 1 bins, one after the other, divided by (n + 1)^2.
  INLINED void compute(size_t t) {
    const Cell* x = spectra_.row(t);
    const float* f = floor_.row(t);
    float* gated = gated_.data() + bin_reach_;
    for (int k = 0; k < BINS; ++k) gated[k] = gate(magnitude(x[k]), f[k]);
    const size_t width = bin_reach_ + 1;
    std::span<float> out(ring_row(t), BINS);
    sliding_sums(gated_, width, partial_, box_);
    sliding_sums(box_, width, partial_, out);
    const float scale = 1.0f / static_cast<float>(width * width);
    for (float& value : out) value *= scale;
  }

  const Rows<Cell>& spectra_;
  const Rows<float>& floor_;
  const Framing& framing_;
  int bin_reach_;
  std::vector<float> across_frames_;
  int frame_reach_;
  std::vector<float> gated_;  // with zeros beyond both ends
  std::vector<float> box_, partial_;
  std::vector<float> ring_;
  size_t computed_ = framing_.first_working();
};

// Weighted overlap-add of the masked frames, divided by the sum of the
// squared windows; only the recording's own span is produced. Every sample
// of it is covered by all FFT_SIZE / HOP frames, so that sum depends only on
// the position within a hop.
INLINED std::vector<float> synthesise(const Rows<Cell>& spectra, MaskSmoother& smoother,
                              const Framing& framing, const std::vector<float>& window) {
  const FftPlans& plans = fft_plans();
  std::vector<float> window_power(HOP, 0.0f);
  for (int i = 0; i < FFT_SIZE; ++i) window_power[i % HOP] += window[i] * window[i];
  std::vector<float> synthesis(FFT_SIZE);
  for (int i = 0; i < FFT_SIZE; ++i)
    synthesis[i] = window[i] / (FFT_SIZE * window_power[i % HOP]);

  std::vector<float> out(framing.samples(), 0.0f);
  std::vector<float> gain(BINS);
  auto time = real_buffer();
  auto spectrum = complex_buffer();
  for (size_t t = framing.first_sounding(); t <= framing.last_sounding(); ++t) {
    smoother.mask(t, gain.data());
    const Cell* in = spectra.row(t);
    for (int k = 0; k < BINS; ++k) {
      spectrum[k][0] = in[k].re * gain[k];
      spectrum[k][1] = in[k].im * gain[k];
    }
    fftwf_execute_dft_c2r(plans.inverse, spectrum.get(), time.get());
    std::ptrdiff_t start = framing.sample_at(t, 0);
    int from = static_cast<int>(std::max<std::ptrdiff_t>(0, -start));
    int to = static_cast<int>(std::min<std::ptrdiff_t>(FFT_SIZE, static_cast<std::ptrdiff_t>(out.size()) - start));
    float* target = out.data() + start;
    for (int i = from; i < to; ++i) target[i] += time[i] * synthesis[i];
  }
  return out;
}

}  // namespace

WITH_WIDE_VECTORS
std::vector<float> reduce_noise(std::span<const float> samples, int sample_rate) {
  if (samples.empty()) return {};
  if (sample_rate <= 0) throw std::invalid_argument("sample rate must be positive");
  Framing framing(samples.size(), smoothing_frames(sample_rate));
  std::vector<float> window = periodic_hann();
  Rows<Cell> spectra = analyse(samples, framing, window);
  Rows<float> floor = noise_floor(spectra, framing, sample_rate);
  MaskSmoother smoother(spectra, floor, framing, sample_rate);
  std::vector<float> out = synthesise(spectra, smoother, framing, window);
  // Infinity and NaN are the floats whose exponent bits are all set; testing
  // the bits of every sample, instead of stopping at the first bad one, lets
  // the check run as vector code.
  constexpr std::uint32_t EXPONENT = 0x7f800000u;
  std::uint32_t any_bad = 0;
  for (float x : out) any_bad |= (std::bit_cast<std::uint32_t>(x) & EXPONENT) == EXPONENT;
  if (any_bad) throw std::range_error("noise reduction produced a non-finite sample");
  return out;
}

}  // namespace orlavo
