// AudioRecorder's block handling, driven by a scripted sample source.
#include "audio/audio_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "tests/support/scripted_audio_input.h"

namespace orlavo {
namespace {

using ::testing::ElementsAre;
using testing::ScriptedAudioInput;

std::vector<float> block(size_t length, float first) {
  std::vector<float> b(length);
  std::iota(b.begin(), b.end(), first);
  return b;
}

class AudioRecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedAudioInput> input = std::make_shared<ScriptedAudioInput>();
  AudioRecorder recorder{16000, input};
};

TEST_F(AudioRecorderTest, BlocksOfDifferentLengthsAreJoinedInOrderWithoutGaps) {
  recorder.start();
  EXPECT_TRUE(recorder.recording);
  float next = 0;
  for (size_t length : {1, 512, 3, 1024, 77}) {
    ASSERT_TRUE(input->deliver(block(length, next)));
    next += length;
  }
  auto samples = recorder.stop();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(*samples, block(1 + 512 + 3 + 1024 + 77, 0));
  EXPECT_FALSE(recorder.recording);
  EXPECT_THAT(input->calls(), ElementsAre("open:16000", "start", "stop", "close"));
}

TEST_F(AudioRecorderTest, StopWithoutAnyBlockGivesNothing) {
  recorder.start();
  EXPECT_EQ(recorder.stop(), std::nullopt);
}

TEST_F(AudioRecorderTest, BlocksArrivingWhileTheStreamWindsDownAreDropped) {
  recorder.start();
  input->deliver(block(4, 0));
  bool delivered_late = false;
  input->while_stopping([&] { delivered_late = input->deliver(block(4, 100)); });
  auto samples = recorder.stop();
  EXPECT_TRUE(delivered_late);  // the stream did call back after `recording` was cleared
  EXPECT_EQ(samples, block(4, 0));
}

TEST_F(AudioRecorderTest, SecondStartDiscardsThePreviousRecording) {
  recorder.start();
  input->deliver(block(8, 0));
  ASSERT_TRUE(recorder.stop().has_value());
  recorder.start();
  EXPECT_EQ(recorder.stop(), std::nullopt);
  recorder.start();
  input->deliver(block(3, 50));
  EXPECT_EQ(recorder.stop(), block(3, 50));
}

TEST_F(AudioRecorderTest, StopReturnsTheSameRecordingUntilTheNextStart) {
  recorder.start();
  input->deliver(block(5, 1));
  EXPECT_EQ(recorder.stop(), block(5, 1));
  EXPECT_EQ(recorder.stop(), block(5, 1));
}

TEST_F(AudioRecorderTest, OpenFailurePassesToTheCallerWithRecordingAlreadyTrue) {
  input->fail_next("open");
  EXPECT_THROW(recorder.start(), AudioError);
  EXPECT_TRUE(recorder.recording);
  EXPECT_EQ(recorder.stop(), std::nullopt);
  EXPECT_THAT(input->calls(), ElementsAre("open:16000 failed"));
}

TEST_F(AudioRecorderTest, StartFailureLeavesTheStreamForStopToClose) {
  input->fail_next("start");
  EXPECT_THROW(recorder.start(), AudioError);
  EXPECT_EQ(recorder.stop(), std::nullopt);
  EXPECT_THAT(input->calls(), ElementsAre("open:16000", "start failed", "stop: stream is stopped", "close"));
  EXPECT_FALSE(recorder.recording);
}

TEST_F(AudioRecorderTest, StreamThatFailedToStopNeverFeedsALaterRecording) {
  recorder.start();
  input->deliver(block(2, 0));
  input->fail_next("stop");
  EXPECT_THROW(recorder.stop(), AudioError);
  ASSERT_TRUE(input->running(0));  // still calling back

  input->fail_next("close");  // and it cannot even be closed
  recorder.start();
  EXPECT_TRUE(input->deliver_from(0, block(4, 100)));  // the old stream, fenced out
  EXPECT_TRUE(input->deliver_from(1, block(3, 7)));
  EXPECT_TRUE(input->deliver_from(0, block(4, 200)));
  EXPECT_EQ(recorder.stop(), block(3, 7));
}

TEST_F(AudioRecorderTest, StreamThatFailedToStopIsClosedByTheNextStart) {
  recorder.start();
  input->fail_next("stop");
  EXPECT_THROW(recorder.stop(), AudioError);
  recorder.start();
  EXPECT_FALSE(input->running(0));
  EXPECT_THAT(input->calls(),
              ElementsAre("open:16000", "start", "stop failed", "close", "open:16000", "start"));
}

TEST_F(AudioRecorderTest, BlocksFromTheAudioThreadRaceSafelyWithStop) {
  // Delivery from another thread while stop runs: whatever made it in is a
  // prefix of what was sent, in order.
  recorder.start();
  std::atomic<int> delivered{0};
  std::thread audio([&] {
    for (float i = 0; input->deliver(block(16, i * 16)); ++i) ++delivered;
  });
  // Stop once some blocks are in, while the thread is still sending.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (delivered < 3 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  auto samples = recorder.stop();
  audio.join();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(*samples, block(samples->size(), 0));
}

}  // namespace
}  // namespace orlavo
