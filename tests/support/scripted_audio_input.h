#pragma once
// A sample source for tests in place of the microphone: streams behave like
// PortAudio's (blocks arrive only between a successful start and a
// successful stop; stop returns only when no block is being delivered, and
// answers StreamIsStopped for a stream that is not running), the test
// delivers the blocks, and any operation can be made to fail.
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_input.h"

namespace orlavo::testing {

class ScriptedAudioInput : public AudioInput {
 public:
  std::unique_ptr<InputStream> open(int sample_rate, BlockCallback on_block) override;

  // Delivers a block from the newest stream (or from stream `index`, in the
  // order of opening), as its audio thread would. Returns false, delivering
  // nothing, when that stream is not running. Safe from any thread.
  bool deliver(std::span<const float> block);
  bool deliver_from(size_t index, std::span<const float> block);

  // The next call of `operation` ("open", "start", "stop", "close") throws AudioError.
  void fail_next(const std::string& operation);
  // Runs inside the next successful stop, before it returns: the moment a
  // real stream delivers its last blocks while winding down.
  void while_stopping(std::function<void()> action);

  // "open:<rate>", "start", "stop", "close" in order, failed ones with
  // " failed", a stop of a stream not running as "stop: stream is stopped".
  std::vector<std::string> calls() const;
  size_t streams_opened() const;
  bool running(size_t index) const;

 private:
  struct StreamState;
  class Stream;
  std::shared_ptr<StreamState> stream_at(size_t index) const;
  bool take_failure(const std::string& operation);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<StreamState>> streams_;
  std::vector<std::string> calls_;
  std::vector<std::string> failures_;
  std::function<void()> while_stopping_;
};

}  // namespace orlavo::testing
