#include "speech/ogg_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/child_process.h"

namespace orlavo {

std::filesystem::path ogg_path_for(const std::filesystem::path& wav_path) {
  std::filesystem::path ogg = wav_path;
  return ogg.replace_extension(".ogg");
}

std::vector<std::string> ffmpeg_command(const std::filesystem::path& wav_path,
                                        const std::filesystem::path& ogg_path) {
  return {"ffmpeg", "-y",  "-i",  wav_path.string(), "-c:a", "libopus", "-b:a",
          "32k",    "-ar", "16000", ogg_path.string()};
}

bool encode_ogg_opus(const std::filesystem::path& wav_path, const std::filesystem::path& ogg_path,
                     std::chrono::duration<double> limit) {
  // ffmpeg would create the file with the umask's mode (0644 as a rule), so
  // anyone could listen to the recording; and the name is known from the WAV
  // file's, so a file or link put there first must not be written through.
  // The file is made here, new and owner-only; ffmpeg only fills it.
  const int fd = ::open(ogg_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ChildOptions options;
  options.limit = limit;
  options.keep_output = false;
  std::error_code ec;
  if (run_child(ffmpeg_command(wav_path, ogg_path), options).succeeded() &&
      std::filesystem::file_size(ogg_path, ec) > 0 && !ec)
    return true;
  std::filesystem::remove(ogg_path, ec);  // the WAV file goes up instead
  return false;
}

}  // namespace orlavo
