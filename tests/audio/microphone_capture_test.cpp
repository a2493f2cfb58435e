// A real capture: PortAudio's default input device is a private PulseAudio
// server's pipe source, fed with known samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/audio_recorder.h"
#include "tests/support/pulse_microphone.h"

namespace orlavo {
namespace {

TEST(MicrophoneCaptureTest, SamplesSpokenIntoTheMicrophoneArriveInOrder) {
  testing::PulseMicrophone microphone(16000);
  if (!microphone) GTEST_SKIP() << "PulseAudio cannot run here: " << microphone.unavailable();

  // 0.4 s of distinct values, none of them zero (the pipe gives silence when idle).
  std::vector<float> spoken(6400);
  for (size_t i = 0; i < spoken.size(); ++i) spoken[i] = 0.05f + 0.9f * float(i % 1600) / 1600.0f * (i % 2 ? 1 : -1);

  AudioRecorder recorder(16000);
  recorder.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  microphone.speak(spoken);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto recorded = recorder.stop();
  ASSERT_TRUE(recorded.has_value()) << microphone.server_log();

  auto first = std::find_if(recorded->begin(), recorded->end(), [](float x) { return x != 0.0f; });
  ASSERT_NE(first, recorded->end()) << "only silence arrived";
  ASSERT_GE(size_t(recorded->end() - first), spoken.size()) << "part of the samples is missing";
  for (size_t i = 0; i < spoken.size(); ++i) ASSERT_NEAR(first[i], spoken[i], 1e-6) << "sample " << i;
}

// Preparing readies the audio system and nothing more: no stream records
// until a recording starts, and none is left once it stops.
TEST(MicrophoneCaptureTest, PreparingOpensNothingThatRecords) {
  testing::PulseMicrophone microphone(16000);
  if (!microphone) GTEST_SKIP() << "PulseAudio cannot run here: " << microphone.unavailable();

  AudioRecorder recorder(16000);
  recorder.prepare();
  EXPECT_EQ(microphone.source_outputs(), 0);
  recorder.start();
  EXPECT_EQ(microphone.source_outputs(), 1);
  recorder.stop();
  EXPECT_EQ(microphone.source_outputs(), 0);
}

// The answer the recorder relies on when a start failed: PortAudio's stop of
// a stream that never ran says the stream is stopped, and it still closes.
TEST(MicrophoneCaptureTest, StoppingAStreamThatNeverStartedSaysItIsStopped) {
  testing::PulseMicrophone microphone(16000);
  if (!microphone) GTEST_SKIP() << "PulseAudio cannot run here: " << microphone.unavailable();

  auto stream = portaudio_input()->open(16000, [](std::span<const float>) {});
  EXPECT_THROW(stream->stop(), StreamIsStopped);
  EXPECT_NO_THROW(stream->close());
}

}  // namespace
}  // namespace orlavo
