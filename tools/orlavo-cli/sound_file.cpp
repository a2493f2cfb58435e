#include "tools/orlavo-cli/sound_file.h"

#include <sndfile.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace orlavo::cli {
namespace {

using SoundHandle = std::unique_ptr<SNDFILE, decltype(&sf_close)>;

std::runtime_error sound_error(const std::string& what, const std::filesystem::path& path, SNDFILE* file) {
  return std::runtime_error(what + " " + path.string() + ": " + sf_strerror(file));
}

}  // namespace

Sound read_sound(const std::filesystem::path& path) {
  SF_INFO info{};
  SoundHandle file(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
  if (!file) throw sound_error("cannot read", path, nullptr);
  if (info.channels < 1) throw std::runtime_error("cannot read " + path.string() + ": no channels");

  std::vector<float> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t frames = sf_readf_float(file.get(), interleaved.data(), info.frames);
  if (frames < 0) throw sound_error("cannot read", path, file.get());

  Sound sound;
  sound.sample_rate = info.samplerate;
  sound.samples.resize(static_cast<size_t>(frames));
  for (size_t frame = 0; frame < sound.samples.size(); ++frame) {
    double sum = 0.0;
    for (int channel = 0; channel < info.channels; ++channel) sum += interleaved[frame * info.channels + channel];
    sound.samples[frame] = static_cast<float>(sum / info.channels);
  }
  return sound;
}

void write_float_wav(const std::filesystem::path& path, const std::vector<float>& samples, int sample_rate) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SoundHandle file(sf_open(path.c_str(), SFM_WRITE, &info), &sf_close);
  if (!file) throw sound_error("cannot write", path, nullptr);
  const auto count = static_cast<sf_count_t>(samples.size());
  if (sf_writef_float(file.get(), samples.data(), count) != count) throw sound_error("cannot write", path, file.get());
  if (sf_close(file.release()) != 0) throw std::runtime_error("cannot write " + path.string() + ": closing failed");
}

}  // namespace orlavo::cli
