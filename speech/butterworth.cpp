// Digital Butterworth band-pass by the classic route: analog low-pass
// prototype, pre-warped band edges, low-pass to band-pass, bilinear
// transform, then poles and zeros paired into second-order sections.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "speech/condition_audio.h"
#include "speech/wide_vectors.h"

namespace orlavo {
namespace {

using Complex = std::complex<double>;

struct ZeroPoleGain {
  std::vector<Complex> zeros, poles;
  double gain = 1.0;
};

// Poles of the order-n analog Butterworth low-pass with unit cut-off.
std::vector<Complex> prototype_poles(int order) {
  std::vector<Complex> poles;
  for (int k = -order + 1; k < order; k += 2)
    poles.push_back(-std::exp(Complex(0.0, std::numbers::pi * k / (2.0 * order))));
  return poles;
}

// Moves a unit low-pass onto the band centred at `centre` with width `width`
// (rad/s); each pole splits in two and `order` zeros land at s = 0.
ZeroPoleGain low_pass_to_band_pass(const std::vector<Complex>& poles, double centre, double width) {
  ZeroPoleGain band;
  for (Complex p : poles) {
    Complex scaled = p * (width / 2.0);
    Complex offset = std::sqrt(scaled * scaled - centre * centre);
    band.poles.push_back(scaled + offset);
    band.poles.push_back(scaled - offset);
  }
  band.zeros.assign(poles.size(), Complex(0.0));
  band.gain = std::pow(width, static_cast<double>(poles.size()));
  return band;
}

// Bilinear transform s -> k (z - 1) / (z + 1); the zeros at infinity go to z = -1.
ZeroPoleGain bilinear(const ZeroPoleGain& analog, double k) {
  ZeroPoleGain digital;
  Complex numerator(1.0), denominator(1.0);
  for (Complex z : analog.zeros) {
    digital.zeros.push_back((k + z) / (k - z));
    numerator *= k - z;
  }
  for (Complex p : analog.poles) {
    digital.poles.push_back((k + p) / (k - p));
    denominator *= k - p;
  }
  digital.zeros.resize(digital.poles.size(), Complex(-1.0));
  digital.gain = analog.gain * (numerator / denominator).real();
  return digital;
}

bool is_real(Complex c) { return std::abs(c.imag()) <= 1e-12 * std::max(1.0, std::abs(c)); }

// Pairs of poles: each complex pole with its conjugate, real poles two by
// two; the pair nearest the unit circle first.
std::vector<std::pair<Complex, Complex>> pole_pairs(const std::vector<Complex>& poles) {
  std::vector<Complex> real_poles;
  std::vector<std::pair<Complex, Complex>> pairs;
  for (Complex p : poles) {
    if (is_real(p))
      real_poles.push_back(p.real());
    else if (p.imag() > 0)
      pairs.emplace_back(p, std::conj(p));
  }
  if (real_poles.size() % 2 != 0) throw std::invalid_argument("unpaired real pole");
  std::sort(real_poles.begin(), real_poles.end(),
            [](Complex a, Complex b) { return a.real() < b.real(); });
  for (size_t i = 0; i < real_poles.size(); i += 2) pairs.emplace_back(real_poles[i], real_poles[i + 1]);
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    double near_a = std::max(std::abs(a.first), std::abs(a.second));
    double near_b = std::max(std::abs(b.first), std::abs(b.second));
    return near_a > near_b;
  });
  return pairs;
}

// Takes the remaining zero nearest to `target` out of `zeros`.
Complex take_nearest(std::vector<Complex>& zeros, Complex target) {
  auto nearest = std::min_element(zeros.begin(), zeros.end(), [&](Complex a, Complex b) {
    return std::abs(a - target) < std::abs(b - target);
  });
  Complex zero = *nearest;
  zeros.erase(nearest);
  return zero;
}

// Each pole pair, nearest the unit circle first, takes the two zeros nearest
// to it; the sections are then listed farthest first with the gain in the
// first, which keeps intermediate levels moderate.
std::vector<BiquadSection> to_sections(const ZeroPoleGain& filter) {
  std::vector<Complex> zeros = filter.zeros;
  std::vector<BiquadSection> sections;
  for (auto [p1, p2] : pole_pairs(filter.poles)) {
    Complex nearer_pole = std::abs(p1) >= std::abs(p2) ? p1 : p2;
    Complex z1 = take_nearest(zeros, nearer_pole);
    Complex z2 = take_nearest(zeros, nearer_pole);
    sections.push_back({1.0, -(z1 + z2).real(), (z1 * z2).real(), -(p1 + p2).real(), (p1 * p2).real()});
  }
  std::reverse(sections.begin(), sections.end());
  BiquadSection& first = sections.front();
  first.b0 *= filter.gain;
  first.b1 *= filter.gain;
  first.b2 *= filter.gain;
  return sections;
}

}  // namespace

std::vector<BiquadSection> design_butterworth_band_pass(int order, double low_hz, double high_hz,
                                                        double sample_rate) {
  if (!(order > 0 && low_hz > 0 && low_hz < high_hz && high_hz < sample_rate / 2))
    throw std::invalid_argument("band-pass edges must satisfy 0 < low < high < rate / 2");
  // Frequencies in units of the bilinear constant k = 2: edges pre-warped so
  // that the digital filter has its half-power points exactly at the edges.
  const double k = 2.0;
  double low = k * std::tan(std::numbers::pi * low_hz / sample_rate);
  double high = k * std::tan(std::numbers::pi * high_hz / sample_rate);
  ZeroPoleGain analog = low_pass_to_band_pass(prototype_poles(order), std::sqrt(low * high), high - low);
  return to_sections(bilinear(analog, k));
}

namespace {

// A section in transposed direct form II with y = b0 x + z1 substituted
// into the state updates:
//   z1' = (b1 - a1 b0) x + z2 - a1 z1,   z2' = (b2 - a2 b0) x - a2 z1.
// Same states, same filter; but each state now follows from the previous
// one by one multiply and one add instead of waiting for y as well, which
// shortens the chain that bounds the speed of a recursive filter.
struct PreparedSection {
  double b0, c1, c2, a1, a2;
  explicit PreparedSection(const BiquadSection& s = {})
      : b0(s.b0), c1(s.b1 - s.a1 * s.b0), c2(s.b2 - s.a2 * s.b0), a1(s.a1), a2(s.a2) {}
};

// The cascade with its length known at compile time: fully unrolled, the
// section states stay in registers instead of making a round trip through
// memory on every sample.
template <size_t N>
void run_cascade(std::span<const float> in, std::span<float> out, const BiquadSection* sections) {
  PreparedSection c[N];
  for (size_t s = 0; s < N; ++s) c[s] = PreparedSection(sections[s]);
  double z1[N] = {}, z2[N] = {};
  for (size_t i = 0; i < in.size(); ++i) {
    double x = in[i];
#pragma GCC unroll 16
    for (size_t s = 0; s < N; ++s) {
      double y = c[s].b0 * x + z1[s];
      double z1_next = (c[s].c1 * x + z2[s]) - c[s].a1 * z1[s];
      z2[s] = c[s].c2 * x - c[s].a2 * z1[s];
      z1[s] = z1_next;
      x = y;
    }
    out[i] = static_cast<float>(x);
  }
}

// Up to eight sections in the lanes of one vector, staggered in time: lane
// s works on the sample that lane s - 1 finished one step earlier. Every
// step then advances all sections at once with a few vector operations and
// one lane shift, instead of running them one after the other. The cascade
// sits in the top lanes; the lanes below it pass samples through unchanged
// (b0 = 1, everything else 0: exactly y = x), so the finished sample always
// leaves from lane 7, seven steps after it entered lane 0.
constexpr size_t LANES = 8;
using Lanes = double __attribute__((vector_size(LANES * sizeof(double))));

struct LaneCoefficients {
  Lanes b0, c1, c2, a1, a2;
};

LaneCoefficients lane_coefficients(std::span<const BiquadSection> sections) {
  LaneCoefficients lanes{};
  const size_t first = LANES - sections.size();
  for (size_t lane = 0; lane < LANES; ++lane) {
    PreparedSection c = lane < first ? PreparedSection(BiquadSection{1, 0, 0, 0, 0})
                                     : PreparedSection(sections[lane - first]);
    lanes.b0[lane] = c.b0;
    lanes.c1[lane] = c.c1;
    lanes.c2[lane] = c.c2;
    lanes.a1[lane] = c.a1;
    lanes.a2[lane] = c.a2;
  }
  return lanes;
}

// Only called where the processor has wide vectors (see has_wide_vectors):
// on the baseline build, eight lanes of doubles would be four pairs.
WITH_WIDE_VECTORS_AND_FMA
void run_staggered(std::span<const float> in, std::span<float> out, const LaneCoefficients& c) {
  Lanes y = {}, z1 = {}, z2 = {};
  const size_t delay = LANES - 1;
  const size_t steps = in.size() + delay;
  for (size_t t = 0; t < steps; ++t) {
    const Lanes fresh = Lanes{} + (t < in.size() ? static_cast<double>(in[t]) : 0.0);
    // Lane 0 takes the new sample, lane s the result of lane s - 1.
    const Lanes x = __builtin_shufflevector(y, fresh, 8, 0, 1, 2, 3, 4, 5, 6);
    y = c.b0 * x + z1;
    const Lanes z1_next = (c.c1 * x + z2) - c.a1 * z1;
    z2 = c.c2 * x - c.a2 * z1;
    z1 = z1_next;
    if (t >= delay) out[t - delay] = static_cast<float>(y[LANES - 1]);
  }
}

bool has_wide_vectors() {
#if ORLAVO_WIDE_VECTOR_BUILDS
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return wide;
#else
  return false;
#endif
}

template <size_t... N>
void run_any_cascade(std::span<const float> in, std::span<float> out,
                     std::span<const BiquadSection> sections, std::index_sequence<N...>) {
  bool ran = ((sections.size() == N ? (run_cascade<N>(in, out, sections.data()), true) : false) || ...);
  if (!ran) throw std::invalid_argument("unsupported number of filter sections");
}

}  // namespace

std::vector<float> filter_sections(std::span<const float> samples,
                                   std::span<const BiquadSection> sections) {
  if (!has_wide_vectors() || sections.empty() || sections.size() > LANES)
    return filter_sections_scalar(samples, sections);
  std::vector<float> out(samples.size());
  run_staggered(samples, out, lane_coefficients(sections));
  return out;
}

std::vector<float> filter_sections_scalar(std::span<const float> samples,
                                          std::span<const BiquadSection> sections) {
  std::vector<float> out(samples.size());
  run_any_cascade(samples, out, sections, std::make_index_sequence<17>{});
  return out;
}

}  // namespace orlavo
