#include "audio/audio_recorder.h"

namespace orlavo {

AudioRecorder::AudioRecorder(int rate, std::shared_ptr<AudioInput> input)
    : sample_rate(rate), input_(std::move(input)) {}

AudioRecorder::~AudioRecorder() {
  recording = false;
  // Streams release themselves (abort and close) in their destructors.
  stream_.reset();
  abandoned_.clear();
}

void AudioRecorder::prepare() { input_->prepare(); }

void AudioRecorder::start() {
  std::uint64_t generation;
  {
    std::lock_guard lock(frames_mutex_);
    generation = ++generation_;
    frames_ = {};
    recording = true;
  }
  if (stream_) {
    // The previous stop failed. The generation above already keeps this
    // stream's blocks out of the new recording; closing it is a courtesy.
    try {
      stream_->close();
      stream_.reset();
    } catch (const AudioError&) {
      abandoned_.push_back(std::move(stream_));
    }
  }
  stream_ = input_->open(sample_rate, [this, generation](std::span<const float> block) {
    _cb(block, generation);
  });
  stream_->start();
}

std::optional<std::vector<float>> AudioRecorder::stop() {
  recording = false;
  if (stream_) {
    try {
      stream_->stop();
    } catch (const StreamIsStopped&) {
      // Its start failed: there is nothing to stop, only the stream to close.
    }
    stream_->close();
    stream_.reset();
  }
  std::lock_guard lock(frames_mutex_);
  if (frames_.empty()) return std::nullopt;
  size_t total = 0;
  for (const auto& block : frames_) total += block.size();
  std::vector<float> joined;
  joined.reserve(total);
  for (const auto& block : frames_) joined.insert(joined.end(), block.begin(), block.end());
  return joined;
}

void AudioRecorder::_cb(std::span<const float> indata, std::uint64_t stream_generation) {
  if (!recording) return;
  std::vector<float> copy(indata.begin(), indata.end());
  std::lock_guard lock(frames_mutex_);
  if (recording && stream_generation == generation_) frames_.push_back(std::move(copy));
}

}  // namespace orlavo
