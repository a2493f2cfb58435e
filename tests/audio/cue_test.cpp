// The start cue's samples, playback that never fails the caller, and the
// end cue through the system sound service.
#include "audio/cues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>

#include "platform/fake/fake_desktop.h"
#include "platform/x11/canberra_system_sound.h"
#include "tests/support/pulse_microphone.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using Samples = std::vector<float>;

float peak_of(const Samples& tone, size_t from = 0, size_t to = SIZE_MAX) {
  float peak = 0.0f;
  for (size_t k = from; k < std::min(to, tone.size()); ++k) peak = std::max(peak, std::abs(tone[k]));
  return peak;
}

// The level around sample `at`: the peak over the period of `hz` centred there.
float level_at(const Samples& tone, double hz, size_t at) {
  const auto half = static_cast<size_t>(CUE_RATE / hz / 2);
  return peak_of(tone, at > half ? at - half : 0, at + half + 1);
}

// The frequency, in whole hertz from 50 to 4000, with the most energy.
int dominant_frequency(const Samples& tone) {
  int best = 0;
  double best_power = -1;
  for (int hz = 50; hz <= 4000; ++hz) {
    double re = 0, im = 0;
    for (size_t k = 0; k < tone.size(); ++k) {
      const double phase = 2 * std::numbers::pi * hz * static_cast<double>(k) / CUE_RATE;
      re += tone[k] * std::cos(phase);
      im += tone[k] * std::sin(phase);
    }
    if (re * re + im * im > best_power) best_power = re * re + im * im, best = hz;
  }
  return best;
}

constexpr float FULL = 0.1f;

TEST(CueToneTest, StartCueIsA520HzToneWithA40msLinearFadeAtEachEnd) {
  const Samples tone = cue_tone(520, 0.12);
  ASSERT_EQ(tone.size(), 1920u);
  EXPECT_EQ(tone.front(), 0.0f);
  EXPECT_EQ(tone.back(), 0.0f);
  EXPECT_LE(peak_of(tone), FULL);
  EXPECT_GE(peak_of(tone), 0.999f * FULL);
  EXPECT_NEAR(dominant_frequency(tone), 520, 3);
  // 1 ms is 16 samples. The fade in rises in a straight line for 40 ms, the
  // fade out is its mirror image, and the 40 ms between them are at full level.
  for (const auto& [ms, share] : {std::pair{10, 0.25}, {20, 0.5}, {30, 0.75}}) {
    SCOPED_TRACE(std::to_string(ms) + " ms from an end");
    EXPECT_NEAR(level_at(tone, 520, ms * 16), share * FULL, 0.04 * FULL);
    EXPECT_NEAR(level_at(tone, 520, 1919 - ms * 16), share * FULL, 0.04 * FULL);
  }
  for (size_t at = 640 + 16; at < 1280 - 16; at += 16) ASSERT_GE(level_at(tone, 520, at), 0.99f * FULL) << at;
  EXPECT_LT(level_at(tone, 520, 640 - 48), 0.97f * FULL) << "the fade in lasts 40 ms";
  EXPECT_LT(level_at(tone, 520, 1280 + 48), 0.97f * FULL) << "the fade out lasts 40 ms";
}

TEST(CueToneTest, TheFrequencyIsTheOneAskedFor) {
  for (int hz : {300, 1000, 2500}) EXPECT_NEAR(dominant_frequency(cue_tone(hz, 0.12)), hz, 3) << hz << " Hz";
}

TEST(CueToneTest, TheTimeAxisRunsFromTheStartToExactlyTheEnd) {
  // Fifty whole periods of 1000 Hz in 50 ms (no fades this short): the last
  // sample falls on the end of the last period, a zero of the sine.
  const Samples tone = cue_tone(1000, 0.05);
  ASSERT_EQ(tone.size(), 800u);
  EXPECT_EQ(tone.front(), 0.0f);
  EXPECT_NEAR(tone.back(), 0.0f, 1e-4f) << "the last instant is 0.05 s itself";
  EXPECT_GE(peak_of(tone), 0.999f * FULL);
}

TEST(CueToneTest, TonesOf80msOrLessHaveNoFades) {
  struct Case {
    double dur;
    size_t samples;
  };
  for (Case c : {Case{0.08, 1280}, Case{0.05, 800}}) {
    SCOPED_TRACE(std::to_string(c.dur) + " s");
    const Samples tone = cue_tone(520, c.dur);
    ASSERT_EQ(tone.size(), c.samples);
    EXPECT_LE(peak_of(tone), FULL);
    EXPECT_NEAR(dominant_frequency(tone), 520, 3);
    // Full level from the first period to the last.
    EXPECT_GE(level_at(tone, 520, 16), 0.99f * FULL);
    EXPECT_GE(level_at(tone, 520, tone.size() - 17), 0.99f * FULL);
  }
  // Half a period of 520 Hz: still its full height.
  const Samples blip = cue_tone(520, 0.001);
  ASSERT_EQ(blip.size(), 16u);
  EXPECT_EQ(blip.front(), 0.0f);
  EXPECT_GE(peak_of(blip), 0.99f * FULL);
  EXPECT_LE(peak_of(blip), FULL);
  EXPECT_TRUE(cue_tone(520, 0.0).empty());
}

TEST(CueTest, EndCueAsksTheSystemForTink) {
  fake::FakeSystemSound sound;
  play_beep_system(sound);
  EXPECT_EQ(sound.played(), std::vector<std::string>{"Tink"});
}

TEST(CueTest, EndCueSwallowsAFailingSoundService) {
  struct Failing : SystemSound {
    void play(const std::string&) override { throw std::runtime_error("no sound service"); }
  } failing;
  EXPECT_NO_THROW(play_beep_system(failing));
}

TEST(CueTest, CanberraMapsTinkToTheThemesMessageSound) {
  EXPECT_EQ(CanberraSystemSound::theme_event_for("Tink"), "message");
}

// With a real sound server: the cue is handed over and plays on after the
// call has returned; the system sound is found in the sound theme.
TEST(CuePlaybackTest, CuesPlayThroughTheSoundServer) {
  testing::PulseMicrophone pulse;
  if (!pulse) GTEST_SKIP() << "PulseAudio cannot run here: " << pulse.unavailable();

  play_beep(520, 3.0);  // long enough to still be playing when checked
  EXPECT_TRUE(pulse.sink_has_input()) << pulse.server_log();
  play_beep(520, 0.12);  // replaces the previous cue without trouble

  CanberraSystemSound sound;
  EXPECT_EQ(sound.play_event("Tink"), 0) << pulse.server_log();
  // The cue stream stays open after playing. Let the short cue run out before
  // the fixture takes its sound server away, so ALSA's pulse plugin is not
  // left polling a dead connection while the process tears down.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

TEST(CuePlaybackTest, CuesWithoutASoundServerAreSilentAndHarmless) {
  // ALSA's default device and libcanberra point at a sound server that is not there.
  testing::TempHome home;
  auto config = home.tmp() / "asound.conf";
  testing::write_file(config, "</usr/share/alsa/alsa.conf>\npcm.!default { type pulse }\nctl.!default { type pulse }\n");
  ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (home.tmp() / "no-server").string()).c_str(), 1);
  // No stream can be opened: the call returns as usual and says nothing.
  play_beep(520, 0.12);
  CanberraSystemSound sound;
  EXPECT_NE(sound.play_event("Tink"), 0) << "libcanberra met no server either";
  ::unsetenv("ALSA_CONFIG_PATH");
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace orlavo
