// The start cue's samples, playback that never fails the caller, and the
// end cue through the system sound service.
#include "audio/cues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <numbers>

#include "platform/fake/fake_desktop.h"
#include "platform/x11/canberra_system_sound.h"
#include "tests/support/pulse_microphone.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

float unfaded(double freq, double dur, int n, int k) {
  return 0.1f * std::sin(2 * std::numbers::pi_v<float> * float(freq) * float(k * dur / (n - 1)));
}

TEST(CueToneTest, StartCueHas640SamplesOfFadeAtEachEnd) {
  auto tone = cue_tone(520, 0.12);
  ASSERT_EQ(tone.size(), 1920u);
  EXPECT_EQ(tone.front(), 0.0f);
  EXPECT_EQ(tone.back(), 0.0f);
  for (int k = 0; k < 1920; ++k) {
    ASSERT_LE(std::abs(tone[k]), 0.1f) << k;
    float pure = unfaded(520, 0.12, 1920, k);
    float expected = k < 640 ? pure * k / 639.0f              // rising ramp i / 639
                     : k < 1280 ? pure                          // full level
                                : pure * (1919 - k) / 639.0f;  // falling ramp
    ASSERT_NEAR(tone[k], expected, 1e-6) << k;
  }
}

TEST(CueToneTest, TimeAxisIncludesBothEnds) {
  // 1000 Hz over 0.12 s: the last instant is exactly 0.12 s, 120 whole periods.
  auto tone = cue_tone(1000, 0.12);
  ASSERT_EQ(tone.size(), 1920u);
  EXPECT_NEAR(tone[960], unfaded(1000, 0.12, 1920, 960), 1e-6);
  EXPECT_NEAR(tone[1000], 0.1f * std::sin(2 * std::numbers::pi_v<float> * 1000.0f * (1000 * 0.12f / 1919)), 1e-5);
}

TEST(CueToneTest, TonesOf80msOrLessHaveNoFades) {
  struct Case {
    double dur;
    size_t samples;
  };
  for (Case c : {Case{0.08, 1280}, Case{0.05, 800}, Case{0.001, 16}}) {
    auto tone = cue_tone(520, c.dur);
    ASSERT_EQ(tone.size(), c.samples) << c.dur;
    for (size_t k = 0; k < tone.size(); ++k)
      ASSERT_NEAR(tone[k], unfaded(520, c.dur, int(c.samples), int(k)), 1e-6) << c.dur << " s, sample " << k;
  }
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
  EXPECT_NO_THROW(play_beep(520, 0.12));
  CanberraSystemSound sound;
  EXPECT_NE(sound.play_event("Tink"), 0);
  EXPECT_NO_THROW(sound.play("Tink"));
  ::unsetenv("ALSA_CONFIG_PATH");
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace orlavo
