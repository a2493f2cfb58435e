#pragma once
// Sound files through libsndfile.
#include <filesystem>
#include <vector>

namespace orlavo::cli {

struct Sound {
  std::vector<float> samples;  // mono
  int sample_rate = 0;
};

// Any format libsndfile reads; several channels are averaged to one. Throws
// std::runtime_error naming the file and the reason.
Sound read_sound(const std::filesystem::path& path);

// A mono WAV file of 32-bit float samples. Throws std::runtime_error.
void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, int sample_rate);

}  // namespace orlavo::cli
