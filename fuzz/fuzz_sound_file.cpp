// The sound files orlavo-cli reads (transcribe, process, condition): any
// bytes, in whatever format libsndfile takes them for.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "tools/orlavo-cli/sound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  static const std::filesystem::path file = fuzz::private_home() / "input.sound";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const cli::Sound sound = cli::read_sound(file);
    FUZZ_EXPECT(sound.sample_rate != 0 || sound.samples.empty());
  } catch (const std::runtime_error&) {
    // The documented refusal of a file that cannot be read.
  }
  return 0;
}
