#pragma once
// The two audible cues: a generated tone when recording starts and the
// system's own short sound when it stops. Neither ever reports a failure.
#include <vector>

#include "platform/system_sound.h"

namespace orlavo {

constexpr int CUE_RATE = 16000;  // the tone's own rate, whatever the capture rate

// The start cue's samples: a 0.1-amplitude sine over `dur` seconds at
// CUE_RATE, with 40 ms linear fades when the tone is long enough for both.
std::vector<float> cue_tone(double freq, double dur);

// Plays cue_tone(freq, dur) on the default output device and returns at
// once, without waiting for the sound to end.
void play_beep(double freq, double dur);

// Plays the system sound "Tink" through the desktop's sound service.
void play_beep_system(SystemSound& sound);

}  // namespace orlavo
