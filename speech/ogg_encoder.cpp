#include "speech/ogg_encoder.h"

#include "settings/child_process.h"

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
  ChildOptions options;
  options.limit = limit;
  options.keep_output = false;
  return run_child(ffmpeg_command(wav_path, ogg_path), options).succeeded();
}

}  // namespace orlavo
