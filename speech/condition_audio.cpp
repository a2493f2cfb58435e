#include "speech/condition_audio.h"

#include <bit>
#include <cstdint>
#include <stdexcept>

namespace orlavo {
namespace {

constexpr int BAND_PASS_ORDER = 5;
constexpr double BAND_LOW_HZ = 80.0;
constexpr double BAND_HIGH_HZ = 4000.0;
constexpr int NOISE_REDUCTION_LIMIT_S = 10;  // this long or longer: filtered only

// Infinity and NaN are the floats whose exponent bits are all set; testing
// the bits (instead of stopping at the first bad value) lets the loop run
// vectorised over a whole recording.
bool all_finite(const std::vector<float>& samples) {
  constexpr std::uint32_t EXPONENT = 0x7f800000u;
  std::uint32_t any_bad = 0;
  for (float x : samples) any_bad |= (std::bit_cast<std::uint32_t>(x) & EXPONENT) == EXPONENT;
  return any_bad == 0;
}

std::vector<float> band_pass(std::span<const float> audio, int sr) {
  auto sections = design_butterworth_band_pass(BAND_PASS_ORDER, BAND_LOW_HZ, BAND_HIGH_HZ, sr);
  std::vector<float> filtered = filter_sections(audio, sections);
  if (!all_finite(filtered)) throw std::range_error("band-pass output is not finite");
  return filtered;
}

}  // namespace

std::vector<float> condition_audio(std::span<const float> audio, int sr) {
  std::vector<float> filtered;
  try {
    filtered = band_pass(audio, sr);
  } catch (const std::exception&) {
    return {audio.begin(), audio.end()};
  }
  if (filtered.size() >= static_cast<size_t>(sr) * NOISE_REDUCTION_LIMIT_S) return filtered;
  try {
    return reduce_noise(filtered, sr);
  } catch (const std::exception&) {
    return filtered;
  }
}

}  // namespace orlavo
