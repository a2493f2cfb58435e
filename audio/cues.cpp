#include "audio/cues.h"

#include <portaudio.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "audio/audio_input.h"
#include "audio/portaudio_session.h"

namespace orlavo {
namespace {

constexpr double CUE_AMPLITUDE = 0.1;
constexpr double FADE_S = 0.04;

// One tone being played: the samples and how far playback has got. Owned by
// the cue slot below until the next cue replaces it.
struct PlayingCue {
  std::vector<float> samples;
  size_t position = 0;
  PaStream* stream = nullptr;

  ~PlayingCue() {
    if (!stream) return;
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
  }

  static int callback(const void*, void* output, unsigned long frame_count,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    auto* cue = static_cast<PlayingCue*>(self);
    auto* out = static_cast<float*>(output);
    for (unsigned long i = 0; i < frame_count; ++i)
      out[i] = cue->position < cue->samples.size() ? cue->samples[cue->position++] : 0.0f;
    return cue->position < cue->samples.size() ? paContinue : paComplete;
  }
};

void check(PaError error) {
  if (error != paNoError) throw AudioError(Pa_GetErrorText(error));
}

// Playback does not wait for the sound to end, so the stream outlives the
// call; it is closed when the next cue starts (a cue is long over by then).
// Only touched with the PortAudio session lock held.
std::unique_ptr<PlayingCue> last_cue;

void play(std::vector<float> samples) {
  auto lock = portaudio_session();
  last_cue.reset();
  auto cue = std::make_unique<PlayingCue>();
  cue->samples = std::move(samples);
  check(Pa_OpenDefaultStream(&cue->stream, 0, 1, paFloat32, CUE_RATE, paFramesPerBufferUnspecified,
                             &PlayingCue::callback, cue.get()));
  check(Pa_StartStream(cue->stream));
  last_cue = std::move(cue);
}

}  // namespace

std::vector<float> cue_tone(double freq, double dur) {
  const int n = static_cast<int>(CUE_RATE * dur);
  if (n <= 0) return {};
  std::vector<float> tone(n);
  for (int k = 0; k < n; ++k) {
    // n instants spread over [0, dur] with both ends included.
    float t = n > 1 ? static_cast<float>(k * dur / (n - 1)) : 0.0f;
    tone[k] = static_cast<float>(CUE_AMPLITUDE) * std::sin(2 * std::numbers::pi_v<float> * static_cast<float>(freq) * t);
  }
  const int m = static_cast<int>(FADE_S * CUE_RATE);
  if (m > 1 && n > 2 * m) {
    for (int i = 0; i < m; ++i) {
      float ramp = static_cast<float>(i) / static_cast<float>(m - 1);
      tone[i] *= ramp;
      tone[n - 1 - i] *= ramp;
    }
  }
  return tone;
}

void play_beep(double freq, double dur) {
  try {
    play(cue_tone(freq, dur));
  } catch (...) {
    // A missing cue must never disturb recording; nothing is reported.
  }
}

void play_beep_system(SystemSound& sound) {
  try {
    sound.play("Tink");
  } catch (...) {
  }
}

}  // namespace orlavo
