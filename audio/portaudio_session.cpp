#include "audio/portaudio_session.h"

#include <portaudio.h>

#include <string>

#include "audio/audio_input.h"

namespace orlavo {

std::unique_lock<std::mutex> portaudio_session() {
  static std::mutex api;
  static bool initialised = false;
  std::unique_lock lock(api);
  if (!initialised) {
    PaError error = Pa_Initialize();
    if (error != paNoError) throw AudioError(std::string("PortAudio: ") + Pa_GetErrorText(error));
    initialised = true;
  }
  return lock;
}

}  // namespace orlavo
