#pragma once
// Small helpers shared by the transcription tests.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orlavo::testing {

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A 440 Hz tone at a speaking level.
inline std::vector<float> tone(double seconds, int sample_rate = 16000) {
  std::vector<float> samples(static_cast<size_t>(seconds * sample_rate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440.0 * i / sample_rate));
  return samples;
}

}  // namespace orlavo::testing
