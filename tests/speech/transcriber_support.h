#pragma once
// Small helpers shared by the transcription tests.
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"

namespace orlavo::testing {

// A 440 Hz tone at a speaking level.
inline std::vector<float> tone(double seconds, int sample_rate = 16000) {
  std::vector<float> samples(static_cast<size_t>(seconds * sample_rate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * i / sample_rate));
  return samples;
}

}  // namespace orlavo::testing
