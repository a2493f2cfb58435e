#pragma once
// The temporary WAV file of one transcription attempt.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace orlavo {

// x * 32767 truncated toward zero, saturated to the 16-bit range; NaN is
// silence.
int16_t to_pcm16(float sample);

// The most samples a WAV file can hold: its RIFF size field (32 bits) counts
// the data's two bytes per sample plus 36 bytes of header.
inline constexpr size_t MAX_WAV_SAMPLES = (0xFFFFFFFFu - 36u) / 2u;

// A complete PCM WAV file in memory: the canonical 44-byte header (one
// channel, 16-bit little-endian) followed by the samples. Throws
// std::length_error for more than MAX_WAV_SAMPLES samples.
std::string wav_bytes(std::span<const float> samples, int sample_rate);

// Creates a new, uniquely named "<tmp>/orlavo-XXXXXX.wav" in the system
// temporary directory (TMPDIR), owner read and write only, and writes the
// samples into it. The file is listed as a live temporary file from its
// creation on; the caller ends it with remove_temporary_file. Throws
// std::system_error when the file cannot be created or written (a
// half-written file is removed before the throw), and std::length_error,
// before creating anything, for more samples than a WAV file can hold.
std::filesystem::path write_temp_wav(std::span<const float> samples, int sample_rate);

}  // namespace orlavo
