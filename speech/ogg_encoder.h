#pragma once
// Compression of the attempt's WAV file to Ogg Opus by the external ffmpeg.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace orlavo {

// The Ogg path beside a WAV path: its final ".wav" replaced by ".ogg".
std::filesystem::path ogg_path_for(const std::filesystem::path& wav_path);

// The exact command: ffmpeg, looked up through PATH, writing Opus at 32 kbit/s
// and 16000 Hz whatever the rate of the input.
std::vector<std::string> ffmpeg_command(const std::filesystem::path& wav_path,
                                        const std::filesystem::path& ogg_path);

// Creates the Ogg file new and owner-only (0600), then runs the command with
// its output drained and thrown away; the run is killed and reaped when
// `limit` passes. True only when ffmpeg exited with status 0 and the file
// holds something; every other outcome (a file already in the way, ffmpeg
// absent, failed or too slow) is false, and the file made here is removed
// again. After a success the caller removes it.
bool encode_ogg_opus(const std::filesystem::path& wav_path, const std::filesystem::path& ogg_path,
                     std::chrono::duration<double> limit);

}  // namespace orlavo
