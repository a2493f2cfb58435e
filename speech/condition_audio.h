#pragma once
// Conditioning of a recording before upload: a Butterworth band-pass that
// keeps the speech band, then spectral-gating noise reduction for short
// recordings. Each piece is a free function that takes samples and returns
// new samples; the input is never modified.
#include <span>
#include <vector>

namespace orlavo {

// One second-order section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadSection {
  double b0, b1, b2, a1, a2;
};

// The digital Butterworth band-pass of the given order (2 x order poles) with
// half-power edges at low_hz and high_hz, as a cascade of `order` sections.
// Throws std::invalid_argument unless 0 < low_hz < high_hz < sample_rate / 2.
std::vector<BiquadSection> design_butterworth_band_pass(int order, double low_hz, double high_hz,
                                                        double sample_rate);

// One causal pass through the cascade from zero state, transposed direct
// form II in double precision; each result rounded to float.
std::vector<float> filter_sections(std::span<const float> samples,
                                   std::span<const BiquadSection> sections);

// The same filter computed with plain scalar arithmetic, one sample at a time:
// what filter_sections runs where the processor lacks wide vector units, and
// what tests compare its vector build with.
std::vector<float> filter_sections_scalar(std::span<const float> samples,
                                          std::span<const BiquadSection> sections);

// Spectral-gating noise reduction in non-stationary mode (the noise floor is
// followed through the recording itself). Same length as the input. Throws
// when the result would not be finite.
std::vector<float> reduce_noise(std::span<const float> samples, int sample_rate);

// Band-pass 80-4000 Hz, then noise reduction when the buffer is shorter than
// ten seconds. Never fails: a failed step leaves the samples as they stood
// after the last step that worked (so at 8000 Hz or less the input comes
// back unchanged). Safe to call from several threads at once.
std::vector<float> condition_audio(std::span<const float> audio, int sr);

}  // namespace orlavo
