#include "tests/support/scripted_audio_input.h"

#include <algorithm>

namespace orlavo::testing {

struct ScriptedAudioInput::StreamState {
  BlockCallback on_block;
  std::mutex delivering;  // held while a block is being delivered
  bool running = false;   // guarded by the input's mutex
};

class ScriptedAudioInput::Stream : public InputStream {
 public:
  Stream(ScriptedAudioInput& input, std::shared_ptr<StreamState> state)
      : input_(input), state_(std::move(state)) {}

  void start() override {
    if (input_.take_failure("start")) throw AudioError("scripted start failure");
    std::lock_guard lock(input_.mutex_);
    state_->running = true;
  }

  void stop() override {
    if (input_.take_failure("stop")) throw AudioError("scripted stop failure");
    {
      std::lock_guard lock(input_.mutex_);
      if (!state_->running) {
        input_.calls_.back() = "stop: stream is stopped";
        throw StreamIsStopped("Stream is stopped");
      }
    }
    std::function<void()> last_blocks;
    {
      std::lock_guard lock(input_.mutex_);
      std::swap(last_blocks, input_.while_stopping_);
    }
    if (last_blocks) last_blocks();
    std::lock_guard delivery(state_->delivering);  // waits out a block in flight
    std::lock_guard lock(input_.mutex_);
    state_->running = false;
  }

  void close() override {
    if (input_.take_failure("close")) throw AudioError("scripted close failure");
    std::lock_guard lock(input_.mutex_);
    state_->running = false;
  }

 private:
  ScriptedAudioInput& input_;
  std::shared_ptr<StreamState> state_;
};

std::unique_ptr<InputStream> ScriptedAudioInput::open(int sample_rate, BlockCallback on_block) {
  if (take_failure("open:" + std::to_string(sample_rate))) throw AudioError("scripted open failure");
  auto state = std::make_shared<StreamState>();
  state->on_block = std::move(on_block);
  std::lock_guard lock(mutex_);
  streams_.push_back(state);
  return std::make_unique<Stream>(*this, state);
}

bool ScriptedAudioInput::deliver(std::span<const float> block) {
  size_t count = streams_opened();
  return count > 0 && deliver_from(count - 1, block);
}

bool ScriptedAudioInput::deliver_from(size_t index, std::span<const float> block) {
  auto state = stream_at(index);
  if (!state) return false;
  std::lock_guard delivery(state->delivering);
  {
    std::lock_guard lock(mutex_);
    if (!state->running) return false;
  }
  state->on_block(block);
  return true;
}

void ScriptedAudioInput::fail_next(const std::string& operation) {
  std::lock_guard lock(mutex_);
  failures_.push_back(operation);
}

void ScriptedAudioInput::while_stopping(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  while_stopping_ = std::move(action);
}

std::vector<std::string> ScriptedAudioInput::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t ScriptedAudioInput::streams_opened() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

bool ScriptedAudioInput::running(size_t index) const {
  std::lock_guard lock(mutex_);
  return index < streams_.size() && streams_[index]->running;
}

std::shared_ptr<ScriptedAudioInput::StreamState> ScriptedAudioInput::stream_at(size_t index) const {
  std::lock_guard lock(mutex_);
  return index < streams_.size() ? streams_[index] : nullptr;
}

// Records the call; true when it was scripted to fail ("open" matches "open:<rate>").
bool ScriptedAudioInput::take_failure(const std::string& call) {
  std::lock_guard lock(mutex_);
  std::string operation = call.substr(0, call.find(':'));
  auto it = std::find(failures_.begin(), failures_.end(), operation);
  bool fails = it != failures_.end();
  if (fails) failures_.erase(it);
  calls_.push_back(fails ? call + " failed" : call);
  return fails;
}

}  // namespace orlavo::testing
