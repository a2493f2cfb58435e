#include "speech/wav_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "base/temporary_files.h"

namespace orlavo {
namespace {

void put_u16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void put_u32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot write WAV file");
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  const double scaled = std::trunc(static_cast<double>(sample) * 32767.0);
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<int16_t>(scaled);
}

std::string wav_bytes(std::span<const float> samples, int sample_rate) {
  constexpr uint16_t channels = 1, bytes_per_sample = 2;
  // Checked before anything is computed from the count: past the limit the
  // 32-bit sizes would wrap and describe a short file.
  if (samples.size() > MAX_WAV_SAMPLES)
    throw std::length_error("a recording of " + std::to_string(samples.size()) +
                            " samples is too long for a WAV file (at most " + std::to_string(MAX_WAV_SAMPLES) +
                            ")");
  const auto data_size = static_cast<uint32_t>(samples.size() * bytes_per_sample);
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);  // size of the fmt chunk
  put_u16(out, 1);   // PCM
  put_u16(out, channels);
  put_u32(out, static_cast<uint32_t>(sample_rate));
  put_u32(out, static_cast<uint32_t>(sample_rate) * channels * bytes_per_sample);
  put_u16(out, channels * bytes_per_sample);
  put_u16(out, 16);  // bits per sample
  out += "data";
  put_u32(out, data_size);
  out.resize(44 + data_size);
  char* at = out.data() + 44;
  for (float sample : samples) {
    const auto value = static_cast<uint16_t>(to_pcm16(sample));
    *at++ = static_cast<char>(value & 0xff);
    *at++ = static_cast<char>(value >> 8);
  }
  return out;
}

std::filesystem::path write_temp_wav(std::span<const float> samples, int sample_rate) {
  // temp_directory_path() follows TMPDIR, like the rest of the system.
  std::filesystem::path directory;
  try {
    directory = std::filesystem::temp_directory_path();
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::system_error(e.code(), "cannot create WAV file");
  }
  std::string name = (directory / "orlavo-XXXXXX.wav").string();
  // mkostemps creates the file with mode 0600 and O_EXCL, so no other user
  // can read the recording or plant a file under its name.
  const std::string bytes = wav_bytes(samples, sample_rate);
  // Close-on-exec too, so no child started meanwhile keeps the file open.
  int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create WAV file");
  track_temporary_file(name);  // from its first byte on, a quit removes it too
  try {
    write_all(fd, bytes);
    if (::close(fd) != 0) {
      fd = -1;
      throw std::system_error(errno, std::generic_category(), "cannot write WAV file");
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    remove_temporary_file(name);
    throw;
  }
  return name;
}

}  // namespace orlavo
